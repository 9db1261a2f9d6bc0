#include "CraftedPackages.h"

namespace
{
// The texts "N0000001" ... of one length, so that one suffix table serves all.
FString Stem(const TCHAR* Prefix, INT i)
{
	return FString::Printf(TEXT("%s%07i"), Prefix, i);
}

INT ChainOf(const FString& Text)
{
	return (INT)(appStrHashNoCase(*Text) & (ARRAY_COUNT(FName::NameBuckets) - 1));
}
} // namespace

TArray<FString> MakeChainNames(INT Count, UBOOL Crafted)
{
	// For texts of one length the hash is linear in their bits, so the chain
	// of Stem + Suffix is the chain of Stem + "AAA" xor a part that depends
	// on the suffix alone. One table of that part for every suffix of three
	// capitals and digits then finds each name's suffix at once.
	static const TCHAR Alphabet[] = TEXT("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
	const INT Letters = (INT)ARRAY_COUNT(Alphabet) - 1;
	const INT Chains = (INT)ARRAY_COUNT(FName::NameBuckets);
	TArray<FString> SuffixFor;
	SuffixFor.AddZeroFilled(Chains);
	if (Crafted)
	{
		const INT Base = ChainOf(Stem(TEXT("N"), 0) + TEXT("AAA"));
		for (INT a = 0; a < Letters; a++)
			for (INT b = 0; b < Letters; b++)
				for (INT c = 0; c < Letters; c++)
				{
					const TCHAR Suffix[4] = { Alphabet[a], Alphabet[b], Alphabet[c], 0 };
					const INT Part = ChainOf(Stem(TEXT("N"), 0) + Suffix) ^ Base;
					if (SuffixFor[Part].IsEmpty())
						SuffixFor[Part] = Suffix;
				}
	}
	TArray<FString> Names;
	for (INT i = 1; i <= Count; i++)
	{
		const FString Text = Stem(TEXT("N"), i);
		if (!Crafted)
		{
			Names.AddItem(Text + TEXT("AAA"));
			continue;
		}
		const FString& Suffix = SuffixFor(ChainOf(Text + TEXT("AAA")));
		checkAt(!Suffix.IsEmpty(), "tools\\CraftedPackages", 1);
		Names.AddItem(Text + Suffix);
	}
	return Names;
}

TArray<INT> MakeExportOrder(INT Count, UBOOL Crafted)
{
	TArray<INT> Order;
	Order.AddZeroFilled(Count);
	if (!Crafted)
	{
		for (INT i = 0; i < Count; i++)
			Order[i] = i;
		QWORD State = 0x9E3779B97F4A7C15ull;
		for (INT i = Count - 1; i > 0; i--)
		{
			State = State * 6364136223846793005ull + 1442695040888963407ull;
			const INT j = (INT)((State >> 33) % (QWORD)(i + 1));
			const INT Temp = Order[i];
			Order[i] = Order[j];
			Order[j] = Temp;
		}
		return Order;
	}
	// Follow the sort's steps on the positions: each range of more than eight
	// swaps its middle to the front; that element is made the greatest left,
	// so the partition only swaps it with the last one and goes on without
	// it. Slot[k] is the original position now at k.
	TArray<INT> Slot;
	Slot.AddZeroFilled(Count);
	for (INT i = 0; i < Count; i++)
	{
		Slot[i] = i;
		Order[i] = -1;
	}
	INT First = 0, Last = Count - 1;
	while (Last - First + 1 > 8)
	{
		const INT Middle = First + (Last - First + 1) / 2;
		INT Temp = Slot[First];
		Slot[First] = Slot[Middle];
		Slot[Middle] = Temp;
		Order[Slot[First]] = Last;
		Temp = Slot[First];
		Slot[First] = Slot[Last];
		Slot[Last] = Temp;
		Last--;
	}
	INT Rank = 0;
	for (INT i = 0; i < Count; i++)
		if (Order[i] < 0)
			Order[i] = Rank++;
	return Order;
}

FPackageImage BuildChainNamesPackage(INT Count, UBOOL Crafted)
{
	FPackageWriter Writer(128, 29);
	Writer.AddMesh(MakeCubeMesh(TEXT("Cube")));
	for (const FString& Name : MakeChainNames(Count, Crafted))
		Writer.AddRawName(*Name);
	return Writer.Build();
}

FPackageImage BuildExportOrderPackage(INT Count, UBOOL Crafted)
{
	// The writer looks every export's name up in its name list, which would
	// take quadratic time for this many names: the exports are written with
	// one placeholder name, and the export table is then written again with
	// the real names (it is the last part of the package).
	FPackageWriter Writer(128, 29);
	Writer.AddMesh(MakeCubeMesh(TEXT("Cube")));
	const INT Placeholder = Writer.AddName(TEXT("Placeholder"));
	const INT FirstName = Writer.Names.Num();
	for (INT i = 0; i < Count; i++)
		Writer.AddRawName(*Stem(TEXT("E"), i));
	FExportDesc Export;
	Export.ObjectName = TEXT("Placeholder");
	for (INT i = 0; i < Count; i++)
		Writer.Exports.AddItem(Export);
	Writer.DataLast = 0;
	const FPackageImage Built = Writer.Build();

	const TArray<INT> Order = MakeExportOrder(Count, Crafted);
	FPackageImage Image;
	Image.Bytes.Add(Built.ExportRecordOffsets[1]);
	appMemcpy(Image.Bytes.GetData(), Built.Bytes.GetTypedData(), Image.Bytes.Num());
	Image.ExportRecordOffsets.AddItem(Built.ExportRecordOffsets[0]);
	FBufferWriter Table;
	for (INT i = 0; i < Count; i++)
	{
		Image.ExportRecordOffsets.AddItem(Image.Bytes.Num() + Table.Tell());
		// ClassIndex 0, SuperIndex 0, PackageIndex, then the name.
		const INT Record = Built.ExportRecordOffsets[i + 1];
		const INT End = i + 2 < Built.ExportRecordOffsets.Num() ? Built.ExportRecordOffsets[i + 2]
		                                                        : Built.Bytes.Num();
		checkAt(Built.Bytes[Record + 6] == Placeholder, "tools\\CraftedPackages", 2);
		Table.Serialize(const_cast<BYTE*>(&Built.Bytes[Record]), 6);
		INT Name = FirstName + Order[i];
		SerializeCompactIndex(Table, Name);
		Table.Serialize(const_cast<BYTE*>(&Built.Bytes[Record + 7]), End - Record - 7);
	}
	const INT At = Image.Bytes.Add(Table.Bytes.Num());
	appMemcpy(&Image.Bytes[At], Table.Bytes.GetData(), Table.Bytes.Num());
	Image.NameOffset = Built.NameOffset;
	Image.ImportOffset = Built.ImportOffset;
	Image.ExportOffset = Built.ExportOffset;
	return Image;
}
