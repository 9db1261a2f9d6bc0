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

namespace
{
// The package written again with the export records from From on named by
// Names (indices into its name table): the writer looks every export's name
// up in its name list, which would take quadratic time for many names, so
// the exports are written with one placeholder name first. Needs the export
// table last in the package, as DataLast = 0 writes it.
FPackageImage RenameExports(const FPackageImage& Built, INT Placeholder, INT From,
                            const TArray<INT>& Names)
{
	FPackageImage Image;
	Image.Bytes.Add(Built.ExportRecordOffsets[From]);
	appMemcpy(Image.Bytes.GetData(), Built.Bytes.GetTypedData(), Image.Bytes.Num());
	for (INT i = 0; i < From; i++)
		Image.ExportRecordOffsets.AddItem(Built.ExportRecordOffsets[i]);
	FBufferWriter Table;
	for (INT i = From; i < Built.ExportRecordOffsets.Num(); i++)
	{
		Image.ExportRecordOffsets.AddItem(Image.Bytes.Num() + Table.Tell());
		// ClassIndex, SuperIndex and PackageIndex (small: one byte each in
		// these packages), then the name.
		const INT Record = Built.ExportRecordOffsets[i];
		const INT End = i + 1 < Built.ExportRecordOffsets.Num() ? Built.ExportRecordOffsets[i + 1]
		                                                        : Built.Bytes.Num();
		checkAt(Built.Bytes[Record + 6] == Placeholder, "tools\\CraftedPackages", 2);
		Table.Serialize(const_cast<BYTE*>(&Built.Bytes[Record]), 6);
		INT Name = Names[i - From];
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
} // namespace

FPackageImage BuildExportOrderPackage(INT Count, UBOOL Crafted)
{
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
	TArray<INT> Names;
	for (INT i = 0; i < Count; i++)
		Names.AddItem(FirstName + Order[i]);
	return RenameExports(Built, Placeholder, 1, Names);
}

TArray<FString> MakeFileNameChainNames(INT Count, UBOOL Crafted)
{
	// As for the name table: for texts of one length the hash is linear, so
	// the low bits of Stem + Suffix + ".obj" are those of Stem + "AAAA.obj"
	// xor a part of the suffix alone. Four characters reach every value of
	// the low 16 bits; the buckets of a map of 50 k names are fewer.
	static const TCHAR Alphabet[] = TEXT("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
	const INT Letters = (INT)ARRAY_COUNT(Alphabet) - 1;
	const DWORD Mask = 0xFFFF;
	const FString Zero = Stem(TEXT("M"), 0);
	auto Low = [](const FString& Text) { return appStrHashNoCase(*Text) & Mask; };
	TArray<FString> SuffixFor;
	SuffixFor.AddZeroFilled((INT)Mask + 1);
	if (Crafted)
	{
		const DWORD Base = Low(Zero + TEXT("AAAA.obj"));
		TCHAR Suffix[5] = { 0, 0, 0, 0, 0 };
		INT Found = 0;
		for (INT a = 0; a < Letters && Found <= (INT)Mask; a++)
			for (INT b = 0; b < Letters; b++)
				for (INT c = 0; c < Letters; c++)
					for (INT d = 0; d < Letters; d++)
					{
						Suffix[0] = Alphabet[a];
						Suffix[1] = Alphabet[b];
						Suffix[2] = Alphabet[c];
						Suffix[3] = Alphabet[d];
						const DWORD Part = Low(Zero + Suffix + TEXT(".obj")) ^ Base;
						if (SuffixFor[(INT)Part].IsEmpty())
						{
							SuffixFor[(INT)Part] = Suffix;
							Found++;
						}
					}
	}
	TArray<FString> Names;
	for (INT i = 1; i <= Count; i++)
	{
		const FString Text = Stem(TEXT("M"), i);
		if (!Crafted)
		{
			Names.AddItem(Text + TEXT("AAAA"));
			continue;
		}
		const FString& Suffix = SuffixFor((INT)Low(Text + TEXT("AAAA.obj")));
		checkAt(!Suffix.IsEmpty(), "tools\\CraftedPackages", 3);
		Names.AddItem(Text + Suffix);
	}
	return Names;
}

FPackageImage BuildFileNameChainPackage(INT Count, UBOOL Crafted)
{
	// One triangle of the cube: the smallest mesh that writes a file.
	FMeshDesc Mesh = MakeCubeMesh(TEXT("Placeholder"));
	Mesh.VertexStream.Vertices.Remove(3, Mesh.VertexStream.Vertices.Num() - 3);
	Mesh.ColorStream.Colors.Remove(3, Mesh.ColorStream.Colors.Num() - 3);
	Mesh.SecondColorStream.Colors.Remove(3, Mesh.SecondColorStream.Colors.Num() - 3);
	for (FMeshUVStream& Stream : Mesh.UVStreams)
		Stream.UVs.Remove(3, Stream.UVs.Num() - 3);
	Mesh.IndexBuffer.Indices.Remove(3, Mesh.IndexBuffer.Indices.Num() - 3);
	Mesh.Sections[0].NumTriangles = 1;

	FPackageWriter Writer(128, 29);
	FExportDesc Export;
	Export.ClassIndex = Writer.StaticMeshClass();
	Export.ObjectName = TEXT("Placeholder");
	const INT Placeholder = Writer.AddName(TEXT("Placeholder"));
	Export.Data = Writer.EncodeMesh(Mesh);
	const INT FirstName = Writer.Names.Num();
	TArray<INT> Names;
	for (const FString& Name : MakeFileNameChainNames(Count, Crafted))
		Names.AddItem(Writer.AddRawName(*Name));
	checkAt(Names.Num() == 0 || Names[0] == FirstName, "tools\\CraftedPackages", 4);
	for (INT i = 0; i < Count; i++)
		Writer.Exports.AddItem(Export);
	Writer.DataLast = 0;
	return RenameExports(Writer.Build(), Placeholder, 0, Names);
}
