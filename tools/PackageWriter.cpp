// The package writer.
#include "PackageWriter.h"

#include <cmath>
#include <initializer_list>

/*-----------------------------------------------------------------------------
	Archives over memory.
-----------------------------------------------------------------------------*/

void FBufferWriter::Serialize(void* Data, INT Length)
{
	// A length of zero or less returns before memcpy, so an empty write neither grows the buffer
	// nor moves Pos.
	if (Length <= 0)
		return;
	const INT End = Pos + Length;
	// Only the part beyond the current end is added; bytes before it are overwritten in place.
	// With 10 bytes held, Pos 8 and Length 4, End is 12 and two bytes are appended.
	if (End > Bytes.Num())
		Bytes.AddZeroFilled(End - Bytes.Num());
	memcpy(Bytes.GetTypedData() + Pos, Data, Length);
	Pos = End;
}

// The reader keeps the pointer and does not copy the data, so InData must stay alive for as long
// as anything is read through it.
FBufferReader::FBufferReader(const BYTE* InData, INT InSize, INT InFileVersion,
                             INT InLicenseeVersion)
    : Data(InData), Size(InSize)
{
	FileVersion = InFileVersion;
	LicenseeVersion = InLicenseeVersion;
	SetWindow(0, Size, TEXT("reading runs past the end of its data"));
}

void FBufferReader::SourceRead(void* Out, INT Length)
{
	// Copies without testing the range itself: Pos + Length must already lie within Size when this
	// is called.
	memcpy(Out, Data + Pos, Length);
	Pos += Length;
}

// The reader has no object table to look a reference up in. It still consumes the compact index,
// because otherwise every field after the reference would be read from the wrong place.
FSerObjectBase* FBufferReader::ReadObject()
{
	INT Reference = 0;
	SerializeCompactIndex(*this, Reference);
	return nullptr;
}

FArchive& FBufferReader::SerializeName(FName& Name)
{
	INT Index = 0;
	SerializeCompactIndex(*this, Index);
	// Set before the checks so that a failed read and an index outside the table both leave a
	// defined name behind.
	Name = NAME_None;
	// After a failed read Index may still be its initial 0, which would pass the range test below
	// and return the first name as if it had been read.
	if (IsError)
		return *this;
	// A compact index is signed, so the lower bound needs a test of its own.
	if (Index < 0 || Index >= Names.Num())
		FailRead(TEXT("a name index is outside the name table"));
	else
		Name = Names[Index];
	return *this;
}

/*-----------------------------------------------------------------------------
	Small writers.
-----------------------------------------------------------------------------*/

namespace
{
void Put8(FArchive& Ar, BYTE Value)
{
	Ar.Serialize(&Value, 1);
}
// The helpers hand over the value's own memory, so an FBufferWriter receives the bytes in the
// order the host keeps them.
void Put16(FArchive& Ar, _WORD Value)
{
	Ar.Serialize(&Value, 2);
}
void Put32(FArchive& Ar, DWORD Value)
{
	Ar.Serialize(&Value, 4);
}
void PutFloat(FArchive& Ar, FLOAT Value)
{
	Ar.Serialize(&Value, 4);
}
void PutIndex(FArchive& Ar, INT Value)
{
	SerializeCompactIndex(Ar, Value);
}

// Bytes that the reader drops. Not zero, and different at every position, so
// that a reader that loses its place reads nonsense instead of plausible zeros.
void PutFiller(FArchive& Ar, INT Count)
{
	// The value depends on the archive position and not on i, so fillers of 8 and 4 bytes in a row
	// equal one filler of 12. Position 0 gives 0xA5, position 1 gives 0xA5 ^ 29 = 0xB8.
	for (INT i = 0; i < Count; i++)
		Put8(Ar, (BYTE)(0xA5 ^ (Ar.Tell() * 29)));
}

// Takes 25 bytes: six floats and the flag byte.
void PutBox(FArchive& Ar, const FMeshBox& Box)
{
	PutFloat(Ar, Box.Min.X);
	PutFloat(Ar, Box.Min.Y);
	PutFloat(Ar, Box.Min.Z);
	PutFloat(Ar, Box.Max.X);
	PutFloat(Ar, Box.Max.Y);
	PutFloat(Ar, Box.Max.Z);
	Put8(Ar, Box.Flag);
}

// Sizes 1, 2, 4, 12 and 16 have codes of their own and need no size field; 0x50, 0x60 and 0x70
// announce a field of one, two or four bytes. So 3 gives 0x50, 300 gives 0x60 and 70000 gives
// 0x70. A negative size, possible when the size is overridden, fails both range tests and also
// gets 0x70.
INT SmallestSizeCode(INT Size)
{
	switch (Size)
	{
	case 1:
		return 0x00;
	case 2:
		return 0x10;
	case 4:
		return 0x20;
	case 12:
		return 0x30;
	case 16:
		return 0x40;
	default:
		break;
	}
	if (Size >= 0 && Size <= 0xFF)
		return 0x50;
	if (Size >= 0 && Size <= 0xFFFF)
		return 0x60;
	return 0x70;
}

FString Label(const TCHAR* Fmt, INT Index)
{
	return FString::Printf(Fmt, Index);
}
} // namespace

/*-----------------------------------------------------------------------------
	Descriptions.
-----------------------------------------------------------------------------*/

FPropertyDesc::FPropertyDesc(const TCHAR* InName, BYTE InType, const void* InValue,
                             INT InValueBytes)
    : Name(InName), Type(InType)
{
	// Value must have its room before the copy; with zero bytes it stays empty, which stands for a
	// property without a value.
	if (InValueBytes > 0)
	{
		Value.Add(InValueBytes);
		memcpy(Value.GetData(), InValue, InValueBytes);
	}
}

FPropertyDesc IntPropertyDesc(const TCHAR* Name, INT Value)
{
	// Passing the address of a parameter is fine because the constructor copies the four bytes
	// before it returns.
	return FPropertyDesc(Name, NAME_IntProperty, &Value, 4);
}

// The count written and the entries written are independent: all of Materials follows whatever
// StatedCount says. FMeshEncoder::Encode uses this to state a false count in front of real
// entries.
static TArray<BYTE> EncodeMaterialsCounted(const TArray<FMaterialDesc>& Materials, INT StatedCount)
{
	FBufferWriter Ar;
	PutIndex(Ar, StatedCount);
	for (const FMaterialDesc& Material : Materials)
	{
		Put8(Ar, Material.Flag);
		PutIndex(Ar, Material.Reference);
	}
	return Ar.Bytes;
}

TArray<BYTE> EncodeMaterials(const TArray<FMaterialDesc>& Materials)
{
	return EncodeMaterialsCounted(Materials, Materials.Num());
}

// Always states the true count. Count overrides reach only the property that FMeshEncoder::Encode
// builds itself from Mesh.Materials.
FPropertyDesc MaterialsPropertyDesc(const TArray<FMaterialDesc>& Materials)
{
	FPropertyDesc Property;
	Property.Name = TEXT("Materials");
	Property.Type = NAME_ArrayProperty;
	Property.Value = EncodeMaterials(Materials);
	return Property;
}

/*-----------------------------------------------------------------------------
	The package image.
-----------------------------------------------------------------------------*/

const FFieldMark* FPackageImage::Find(const TCHAR* Label) const
{
	// The first match wins. Mesh labels start with the mesh name, so with two meshes of one name
	// only the marks of the earlier one can be found.
	for (const FFieldMark& Mark : Marks)
		if (Mark.Label == Label)
			return &Mark;
	return nullptr;
}

INT FPackageImage::Offset(const TCHAR* Label) const
{
	const FFieldMark* Mark = Find(Label);
	// Relies on appErrorf not returning, since Mark is null past this point.
	if (!Mark)
		appErrorf(TEXT("The package image has no field %s"), Label);
	return Mark->Offset;
}

void FPackageImage::Patch(INT At, const void* Data, INT Count)
{
	// A patch overwrites existing bytes and never extends the image, so every recorded offset
	// stays valid. It may end exactly at the last byte.
	checkAt(At >= 0 && At + Count <= Bytes.Num(), "tools\\PackageWriter", 1);
	memcpy(Bytes.GetTypedData() + At, Data, Count);
}

UBOOL FPackageImage::Save(const TCHAR* Filename) const
{
	FArchive* Writer = GFileManager->CreateFileWriter(Filename, 0, GNull);
	if (!Writer)
		return 0;
	// The const_cast is needed because archives use one Serialize for loading and saving, which
	// takes a writable pointer; a file writer only reads from it.
	Writer->Serialize(const_cast<BYTE*>(Bytes.GetTypedData()), Bytes.Num());
	// The result comes from Close, and the writer is deleted whether or not that succeeded.
	const UBOOL Ok = Writer->Close();
	delete Writer;
	return Ok;
}

/*-----------------------------------------------------------------------------
	Mesh data.
-----------------------------------------------------------------------------*/

namespace
{
// Turns one mesh description into the bytes of its export data. Fields are written strictly in
// file order, with V and L choosing which of them exist, and their places are logged as marks
// counted from the start of this mesh's data. Ar collects the output, so one encoder serves one
// Encode call; the writer and the mesh are held by reference and must outlive it.
class FMeshEncoder
{
public:
	FMeshEncoder(FPackageWriter& InWriter, const FMeshDesc& InMesh, TArray<FFieldMark>* InMarks)
	    : Writer(InWriter), Mesh(InMesh), Marks(InMarks), V(InWriter.FileVersion),
	      L(InWriter.LicenseeVersion), Prefix(InMesh.Name + TEXT("/"))
	{
	}

	TArray<BYTE> Encode()
	{
		// The same object flags go into the export record in AddMesh, so a reader knows from there
		// whether this header precedes the properties.
		if (Mesh.ObjectFlags & RF_HasStreamHeader)
		{
			const INT Start = Ar.Tell();
			PutIndex(Ar, Mesh.StreamHeader[0]);
			PutIndex(Ar, Mesh.StreamHeader[1]);
			PutFiller(Ar, 8);
			PutFiller(Ar, 4);
			// The third index exists only when the first is not zero.
			if (Mesh.StreamHeader[0] != 0)
				PutIndex(Ar, Mesh.StreamHeader[2]);
			Mark(TEXT("StreamHeader"), Start);
		}
		for (INT i = 0; i < Mesh.Properties.Num(); i++)
			Property(Mesh.Properties[i], Label(TEXT("Property[%i]"), i));
		if (Mesh.HasMaterials)
		{
			FPropertyDesc Materials;
			Materials.Name = TEXT("Materials");
			Materials.Type = NAME_ArrayProperty;
			// An override of "Materials.Count" changes only the count inside the value. The size
			// declared for the property is governed separately by the override fields copied
			// below, so either can be wrong without the other.
			Materials.Value = EncodeMaterialsCounted(
			    Mesh.Materials, Stated(TEXT("Materials.Count"), Mesh.Materials.Num()));
			Materials.SizeCode = Mesh.MaterialsSizeCode;
			Materials.OverrideSize = Mesh.MaterialsOverrideSize;
			Materials.DeclaredSize = Mesh.MaterialsDeclaredSize;
			Property(Materials, FString(TEXT("Materials")));
		}
		for (INT i = 0; i < Mesh.PropertiesAfter.Num(); i++)
			Property(Mesh.PropertiesAfter[i], Label(TEXT("PropertyAfter[%i]"), i));
		INT Start = Ar.Tell();
		// The name None ends the property list. It has index 0, because the writer's constructor
		// adds it first.
		PutName(TEXT("None"));
		Mark(TEXT("None"), Start);

		// From here the file version decides the layout. Version 91 with licensee 29, for example,
		// gets the box and sphere, two dropped references, old-style sections, the second box, the
		// chunks with 48 filler bytes, 4 more filler bytes and then the streams.
		if (V >= 85)
		{
			Start = Ar.Tell();
			PutBox(Ar, Mesh.BoundingBox);
			Mark(TEXT("Box"), Start);
			for (FLOAT Value : Mesh.BoundingSphere)
				PutFloat(Ar, Value);
		}
		if (V < 92)
		{
			PutIndex(Ar, Mesh.DroppedRefs[0]);
			PutIndex(Ar, Mesh.DroppedRefs[1]);
		}
		// The loop writes the real sections even when the stated count is overridden, so a false
		// count leaves the bytes after it unchanged.
		Count(TEXT("Sections.Count"), Mesh.Sections.Num());
		for (INT i = 0; i < Mesh.Sections.Num(); i++)
			Section(Mesh.Sections[i], i);
		Start = Ar.Tell();
		PutBox(Ar, Mesh.SecondBox);
		Mark(TEXT("Box2"), Start);
		// The third dropped reference belongs to versions below 74 only and stands after the
		// second box, apart from the first two.
		if (V < 74)
			PutIndex(Ar, Mesh.DroppedRefs[2]);
		if (V < 92)
		{
			Count(TEXT("Chunks.Count"), Mesh.Chunks.Num());
			for (INT i = 0; i < Mesh.Chunks.Num(); i++)
			{
				PutIndex(Ar, Mesh.Chunks[i].Reference);
				Count(*Label(TEXT("Chunk[%i].Count"), i), Mesh.Chunks[i].NumBytes);
				PutFiller(Ar, Mesh.Chunks[i].NumBytes);
				PutFiller(Ar, 4);
			}
			PutFiller(Ar, 48);
		}
		if (V >= 74)
		{
			// Nodes and streams exclude each other: below licensee 13 the mesh has nodes, from 13
			// on it has the streams written further down.
			if (L < 13)
			{
				Count(TEXT("Nodes.Count"), Mesh.Nodes.Num());
				for (INT i = 0; i < Mesh.Nodes.Num(); i++)
				{
					const FLegacyNodeDesc& Node = Mesh.Nodes[i];
					Count(*Label(TEXT("Node[%i].Count"), i), Node.NumValues);
					PutFiller(Ar, 4 * Node.NumValues);
					PutFiller(Ar, 25);
					// Only a node without values has this tail, and its length depends on the
					// version: 16 + 48 = 64 bytes for 74 to 79, 16 + 48 + 36 = 100 for 80 to 82,
					// 16 + 36 = 52 for 83 to 94, and 52 plus a reference from 95 on.
					if (Node.NumValues == 0)
					{
						PutFiller(Ar, 16);
						if (V < 83)
							PutFiller(Ar, 48);
						if (V >= 80)
							PutFiller(Ar, 36);
						if (V >= 95)
							PutIndex(Ar, Node.Reference);
					}
				}
			}
			// Tied to the file version alone, so it is written whether nodes came before it or
			// streams come after it.
			if (V < 92)
				PutFiller(Ar, 4);
		}
		if (L >= 13)
			Streams();
		Start = Ar.Tell();
		for (BYTE Byte : Mesh.TrailingBytes)
			Put8(Ar, Byte);
		Mark(TEXT("Trailing"), Start);
		// A mark of size 0 that gives the length of the whole mesh data as its offset.
		Mark(TEXT("End"), Ar.Tell());
		return Ar.Bytes;
	}

private:
	void Mark(const TCHAR* What, INT Start)
	{
		if (Marks)
		{
			FFieldMark Field;
			Field.Label = Prefix + What;
			Field.Offset = Start;
			Field.Size = Ar.Tell() - Start;
			Marks->AddItem(Field);
		}
	}
	void Mark(const FString& What, INT Start) { Mark(*What, Start); }

	// Overrides are matched against the label without the mesh name, unlike the marks, whose
	// labels carry the prefix. The first matching override wins.
	INT Stated(const TCHAR* What, INT Real) const
	{
		for (const FCountOverride& Override : Mesh.CountOverrides)
			if (Override.Label == What)
				return Override.Value;
		return Real;
	}

	// Writes the stated count, not necessarily Real. The caller then writes Real entries, which is
	// how a description can contradict itself on purpose.
	void Count(const TCHAR* What, INT Real)
	{
		const INT Start = Ar.Tell();
		PutIndex(Ar, Stated(What, Real));
		Mark(What, Start);
	}

	// Encoding can add names to the writer, so it has to be done before Build writes the name
	// table.
	void PutName(const TCHAR* Text) { PutIndex(Ar, Writer.AddName(Text)); }

	void Property(const FPropertyDesc& P, const FString& What)
	{
		INT Start = Ar.Tell();
		PutName(*P.Name);
		Mark(What + TEXT(".Name"), Start);

		// The declared size may differ from the value, but the value is always written whole. An
		// override therefore shifts where a reader thinks the next property begins, not where it
		// does.
		const INT Stated = P.OverrideSize ? P.DeclaredSize : P.Value.Num();
		// A forced code is used even if it does not fit the size. Forcing 0x20 on a 12-byte value
		// declares 4 bytes and writes no size field.
		const INT SizeCode = P.SizeCode >= 0 ? (P.SizeCode & 0x70) : SmallestSizeCode(Stated);
		const UBOOL HasIndex = P.ArrayIndex >= 0;
		// Bits 0 to 3 hold the type, bits 4 to 6 the size code and bit 7 announces an array index.
		// HighBit sets bit 7 without any index bytes following. A four-byte int property without
		// an index gives its type | 0x20.
		const BYTE Info = (BYTE)((P.Type & 0x0F) | SizeCode | ((HasIndex || P.HighBit) ? 0x80 : 0));
		Start = Ar.Tell();
		Put8(Ar, Info);
		Mark(What + TEXT(".Info"), Start);
		if ((P.Type & 0x0F) == NAME_StructProperty)
			PutName(P.StructName.IsEmpty() ? TEXT("None") : *P.StructName);

		// Codes 0x00 to 0x40 write nothing here; the mark is still added, with size 0, so the
		// label can be looked up for every property.
		Start = Ar.Tell();
		if (SizeCode == 0x50)
			Put8(Ar, (BYTE)Stated);
		else if (SizeCode == 0x60)
			Put16(Ar, (_WORD)Stated);
		else if (SizeCode == 0x70)
			Put32(Ar, (DWORD)Stated);
		Mark(What + TEXT(".Size"), Start);

		if (HasIndex)
		{
			const INT Index = P.ArrayIndex;
			INT Bytes = P.ArrayIndexBytes;
			// The top bits of the first byte tell the length: 0 for one byte, 10 for two, 11 for
			// four, with the high byte first. Index 300 (0x012C) takes two bytes, 0x81 0x2C. A
			// forced length keeps only the bits that fit: 200 forced into one byte becomes 72.
			if (Bytes == 0)
				Bytes = Index < 0x80 ? 1 : Index < 0x4000 ? 2 : 4;
			if (Bytes == 1)
				Put8(Ar, (BYTE)(Index & 0x7F));
			else if (Bytes == 2)
			{
				Put8(Ar, (BYTE)(0x80 | ((Index >> 8) & 0x3F)));
				Put8(Ar, (BYTE)Index);
			}
			else
			{
				Put8(Ar, (BYTE)(0xC0 | ((Index >> 24) & 0x3F)));
				Put8(Ar, (BYTE)(Index >> 16));
				Put8(Ar, (BYTE)(Index >> 8));
				Put8(Ar, (BYTE)Index);
			}
		}
		Start = Ar.Tell();
		if (P.Value.Num())
			Ar.Serialize(const_cast<BYTE*>(P.Value.GetTypedData()), P.Value.Num());
		Mark(What + TEXT(".Value"), Start);
	}

	void Section(const FSectionDesc& S, INT Index)
	{
		const INT Start = Ar.Tell();
		const FString What = Label(TEXT("Section[%i]"), Index);
		// Versions from 92 on end a section with a fixed 14 bytes: the flags and five words. Older
		// versions use another order, have no first index and write the flags only from version
		// 74.
		if (V >= 92)
		{
			// Below licensee 13 the geometry sits inside the section in counted blocks. Each
			// filler is sized by the real number, so an overridden count does not change the bytes
			// that follow it.
			if (L < 13)
			{
				PutIndex(Ar, S.MaterialRef);
				PutFiller(Ar, 4);
				Count(*(What + TEXT(".BlockVertices")), S.BlockVertices);
				PutFiller(Ar, 32 * S.BlockVertices);
				PutFiller(Ar, 4);
				Count(*(What + TEXT(".BlockIndices")), S.BlockIndices);
				PutFiller(Ar, 2 * S.BlockIndices);
				PutFiller(Ar, 4);
				Count(*(What + TEXT(".BlockIndices2")), S.BlockIndices2);
				PutFiller(Ar, 2 * S.BlockIndices2);
				PutFiller(Ar, 4);
				if (V >= 111)
				{
					Count(*(What + TEXT(".BlockUVStreams")), S.BlockUVStreams.Num());
					for (INT Coordinates : S.BlockUVStreams)
					{
						// Written directly and not through Count, so the per-stream number cannot
						// be overridden or found by label.
						PutIndex(Ar, Coordinates);
						PutFiller(Ar, 8 * Coordinates);
						PutFiller(Ar, 8);
					}
				}
			}
			Put32(Ar, S.Flags);
			Put16(Ar, S.FirstIndex);
			Put16(Ar, S.AuxA);
			Put16(Ar, S.AuxB);
			Put16(Ar, S.NumTriangles);
			Put16(Ar, S.AuxC);
		}
		else
		{
			if (V >= 74)
				Put32(Ar, S.Flags);
			PutIndex(Ar, S.MaterialRef);
			PutFiller(Ar, 4);
			Put16(Ar, S.AuxD);
			Put16(Ar, S.NumTriangles);
			PutFiller(Ar, 4);
			Put16(Ar, S.AuxC);
		}
		Mark(What, Start);
	}

	// The vertices, both colour streams, the UV streams and the indices follow each other without
	// any offsets, so a reader finds each one only by having read the one before it correctly.
	// Their counts need not agree. An empty stream still writes its count, and a colour stream its
	// trailer as well.
	void Streams()
	{
		const TArray<FMeshVertex>& Vertices = Mesh.VertexStream.Vertices;
		Count(TEXT("Vertices.Count"), Vertices.Num());
		for (const FMeshVertex& Vertex : Vertices)
		{
			PutFloat(Ar, Vertex.Position.X);
			PutFloat(Ar, Vertex.Position.Y);
			PutFloat(Ar, Vertex.Position.Z);
			for (DWORD Attribute : Vertex.Attribute)
				Put32(Ar, Attribute);
		}
		INT Start = Ar.Tell();
		Put32(Ar, Mesh.VertexStream.Trailer);
		Mark(TEXT("Vertices.Trailer"), Start);

		ColorStream(Mesh.ColorStream, TEXT("Colors.Count"));
		ColorStream(Mesh.SecondColorStream, TEXT("Colors2.Count"));

		Count(TEXT("UVStreams.Count"), Mesh.UVStreams.Num());
		for (INT i = 0; i < Mesh.UVStreams.Num(); i++)
		{
			const FMeshUVStream& Stream = Mesh.UVStreams[i];
			Count(*Label(TEXT("UVStream[%i].Count"), i), Stream.UVs.Num());
			for (const FMeshUV& UV : Stream.UVs)
			{
				PutFloat(Ar, UV.U);
				PutFloat(Ar, UV.V);
			}
			Put32(Ar, Stream.ValueA);
			Put32(Ar, Stream.ValueB);
		}

		Count(TEXT("Indices.Count"), Mesh.IndexBuffer.Indices.Num());
		for (_WORD Index : Mesh.IndexBuffer.Indices)
			Put16(Ar, Index);
		Start = Ar.Tell();
		Put32(Ar, Mesh.IndexBuffer.Trailer);
		Mark(TEXT("Indices.Trailer"), Start);
	}

	void ColorStream(const FMeshColorStream& Stream, const TCHAR* What)
	{
		Count(What, Stream.Colors.Num());
		// The file holds R, G, B, A.
		for (const FMeshColor& Color : Stream.Colors)
		{
			// Written one by one, so the order of the members in FMeshColor does not matter.
			Put8(Ar, Color.R);
			Put8(Ar, Color.G);
			Put8(Ar, Color.B);
			Put8(Ar, Color.A);
		}
		Put32(Ar, Stream.Trailer);
	}

	FPackageWriter& Writer;
	const FMeshDesc& Mesh;
	TArray<FFieldMark>* Marks;
	INT V;
	INT L;
	FString Prefix;
	FBufferWriter Ar;
};
} // namespace

/*-----------------------------------------------------------------------------
	The writer.
-----------------------------------------------------------------------------*/

FPackageWriter::FPackageWriter(INT InFileVersion, INT InLicenseeVersion)
    : FileVersion(InFileVersion), LicenseeVersion(InLicenseeVersion)
{
	// Made from constants and the versions, not from a clock or chance, so building the same
	// description twice gives the same bytes.
	Guid[0] = 0x6D657368;
	Guid[1] = 0x746F6F6C;
	Guid[2] = (DWORD)InFileVersion;
	Guid[3] = (DWORD)InLicenseeVersion;
	AddName(TEXT("None"));
}

INT FPackageWriter::AddName(const TCHAR* Text)
{
	// A linear search that returns the first match, so a package that adds n distinct names this
	// way costs about n * n / 2 comparisons.
	for (INT i = 0; i < Names.Num(); i++)
		if (Names[i] == Text)
			return i;
	return AddRawName(Text);
}

// Adds without searching, which permits duplicates and avoids the cost of the search. Names and
// NameFlags must grow together, because WriteNames reads both with one index.
INT FPackageWriter::AddRawName(const TCHAR* Text, DWORD Flags)
{
	NameFlags.AddItem(Flags);
	return Names.AddItem(FString(Text));
}

INT FPackageWriter::AddImport(const TCHAR* ClassPackage, const TCHAR* ClassName, INT PackageIndex,
                              const TCHAR* ObjectName)
{
	FImportDesc Import;
	Import.ClassPackage = ClassPackage;
	Import.ClassName = ClassName;
	Import.PackageIndex = PackageIndex;
	Import.ObjectName = ObjectName;
	AddName(ClassPackage);
	AddName(ClassName);
	AddName(ObjectName);
	// Object references are signed: imports count down from -1, exports up from 1, and 0 means
	// none. The first import is at position 0 and returns -(0 + 1) = -1. These values are what
	// PackageIndex and the class and material references take.
	return -(Imports.AddItem(Import) + 1);
}

INT FPackageWriter::AddExport(const FExportDesc& Export)
{
	AddName(*Export.ObjectName);
	return Exports.AddItem(Export) + 1;
}

INT FPackageWriter::StaticMeshClass()
{
	// Both imports are made on the first call and reused after that. Zero can mean "not made yet"
	// because an import reference is never 0. In a writer without imports, Engine becomes -1 and
	// StaticMesh -2.
	if (!MeshClassRef)
	{
		const INT Engine = AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("Engine"));
		MeshClassRef = AddImport(TEXT("Core"), TEXT("Class"), Engine, TEXT("StaticMesh"));
	}
	return MeshClassRef;
}

// The marks count from the start of the mesh data; AppendExportData moves them once the place of
// the data in the file is known. Pass null to go without marks.
TArray<BYTE> FPackageWriter::EncodeMesh(const FMeshDesc& Mesh, TArray<FFieldMark>* Marks)
{
	AddName(*Mesh.Name);
	FMeshEncoder Encoder(*this, Mesh, Marks);
	return Encoder.Encode();
}

// The mesh is encoded at once with the writer's current versions, so changing the description or
// the versions afterwards has no effect on its bytes. A ClassRef of 0 selects the StaticMesh
// import; any other value gives the export that class.
INT FPackageWriter::AddMesh(const FMeshDesc& Mesh, INT ClassRef)
{
	FExportDesc Export;
	Export.ClassIndex = ClassRef ? ClassRef : StaticMeshClass();
	Export.ObjectName = Mesh.Name;
	Export.ObjectFlags = Mesh.ObjectFlags;
	Export.Data = EncodeMesh(Mesh, &Export.DataMarks);
	return AddExport(Export);
}

namespace
{
// The export table for the given data offsets, with the marks of its fields.
void WriteExportTable(FArchive& Ar, FPackageWriter& Writer, const TArray<INT>& DataOffsets,
                      TArray<INT>* RecordOffsets, TArray<FFieldMark>* Marks)
{
	// Offsets recorded here count from the start of the table, because callers write it into a
	// buffer of its own; AppendExportTable adds the table's file offset.
	auto Mark = [&](INT i, const TCHAR* Field, INT Start)
	{
		if (Marks)
		{
			FFieldMark M;
			M.Label = FString::Printf(TEXT("Export[%i].%s"), i, Field);
			M.Offset = Start;
			M.Size = Ar.Tell() - Start;
			Marks->AddItem(M);
		}
	};
	for (INT i = 0; i < Writer.Exports.Num(); i++)
	{
		const FExportDesc& Export = Writer.Exports[i];
		if (RecordOffsets)
			RecordOffsets->AddItem(Ar.Tell());
		INT Start = Ar.Tell();
		PutIndex(Ar, Export.ClassIndex);
		Mark(i, TEXT("ClassIndex"), Start);
		Start = Ar.Tell();
		PutIndex(Ar, Export.SuperIndex);
		Mark(i, TEXT("SuperIndex"), Start);
		Start = Ar.Tell();
		Put32(Ar, (DWORD)Export.PackageIndex);
		Mark(i, TEXT("PackageIndex"), Start);
		Start = Ar.Tell();
		// Must find the name, not add it: the name table is already written by now, and a new name
		// would get an index beyond its end. Build makes sure of that.
		PutIndex(Ar, Writer.AddName(*Export.ObjectName));
		Mark(i, TEXT("ObjectName"), Start);
		Start = Ar.Tell();
		Put32(Ar, Export.ObjectFlags);
		Mark(i, TEXT("ObjectFlags"), Start);
		const INT SerialSize = Export.OverrideSerialSize ? Export.SerialSize : Export.Data.Num();
		Start = Ar.Tell();
		PutIndex(Ar, SerialSize);
		Mark(i, TEXT("SerialSize"), Start);
		// Without a positive size the record has no offset field and no mark for one, so records
		// differ in length. A size overridden to a positive number on an export without data does
		// write an offset, the place where its data would have been.
		if (SerialSize > 0)
		{
			Start = Ar.Tell();
			PutIndex(Ar, Export.OverrideSerialOffset ? Export.SerialOffset : DataOffsets[i]);
			Mark(i, TEXT("SerialOffset"), Start);
		}
	}
}
} // namespace

namespace
{
// The image of one package, written in file order: the summary (its counts
// and offsets patched in last), the names, the imports, and the export table
// and data in the order the writer asks for.
class FImageBuilder
{
public:
	explicit FImageBuilder(FPackageWriter& InWriter) : Writer(InWriter) {}

	void WriteSummary()
	{
		// These nine 32-bit fields fill bytes 0 to 35 as zeros. Finish patches field i at 4 * i,
		// so this list and SummaryValues must keep the same order.
		static const TCHAR* const Fields[9] = {
			TEXT("Summary.Tag"),          TEXT("Summary.Version"),     TEXT("Summary.Flags"),
			TEXT("Summary.NameCount"),    TEXT("Summary.NameOffset"),  TEXT("Summary.ExportCount"),
			TEXT("Summary.ExportOffset"), TEXT("Summary.ImportCount"), TEXT("Summary.ImportOffset"),
		};
		for (const TCHAR* Field : Fields)
		{
			const INT Start = Ar.Tell();
			Put32(Ar, 0);
			Mark(Field, Start);
		}
		for (DWORD Word : Writer.Guid)
			Put32(Ar, Word);

		// A copy, so that the default entry added below goes into the file and not into the
		// writer. Its counts are right only because Build has added every name before.
		TArray<FGenerationEntry> Generations = Writer.Generations;
		if (Generations.Num() == 0)
		{
			FGenerationEntry Generation;
			Generation.ExportCount = Writer.Exports.Num();
			Generation.NameCount = Writer.Names.Num();
			Generations.AddItem(Generation);
		}
		const INT Start = Ar.Tell();
		Put32(Ar, (DWORD)Generations.Num());
		Mark(TEXT("Summary.GenerationCount"), Start);
		for (const FGenerationEntry& Generation : Generations)
		{
			Put32(Ar, (DWORD)Generation.ExportCount);
			Put32(Ar, (DWORD)Generation.NameCount);
		}
	}

	void WriteNames()
	{
		Image.NameOffset = Ar.Tell();
		for (INT i = 0; i < Writer.Names.Num(); i++)
		{
			const FString& Name = Writer.Names[i];
			Image.NameEntryOffsets.AddItem(Ar.Tell());
			const INT Start = Ar.Tell();
			// The length includes the closing zero: "None" is written as 5, four characters, 0 and
			// four bytes of flags, 10 bytes in all. A name must stay within 254 characters for its
			// length to fit the byte, and each character is cut to its low 8 bits.
			Put8(Ar, (BYTE)(Name.Len() + 1));
			Mark(*FString::Printf(TEXT("Name[%i]"), i), Start);
			for (INT c = 0; c < Name.Len(); c++)
				Put8(Ar, (BYTE)Name[c]);
			Put8(Ar, 0);
			Put32(Ar, Writer.NameFlags[i]);
		}
	}

	void WriteImports()
	{
		Image.ImportOffset = Ar.Tell();
		for (INT i = 0; i < Writer.Imports.Num(); i++)
		{
			const FImportDesc& Import = Writer.Imports[i];
			Image.ImportRecordOffsets.AddItem(Ar.Tell());
			PutIndex(Ar, Writer.AddName(*Import.ClassPackage));
			PutIndex(Ar, Writer.AddName(*Import.ClassName));
			INT Start = Ar.Tell();
			Put32(Ar, (DWORD)Import.PackageIndex);
			Mark(*FString::Printf(TEXT("Import[%i].PackageIndex"), i), Start);
			Start = Ar.Tell();
			PutIndex(Ar, Writer.AddName(*Import.ObjectName));
			Mark(*FString::Printf(TEXT("Import[%i].ObjectName"), i), Start);
		}
	}

	void WriteExports()
	{
		// PlaceData assigns by index, so the array needs its full size first.
		DataOffsets.AddZeroFilled(Writer.Exports.Num());
		// With DataLast the table comes first and its size must be settled before the data has a
		// place. Otherwise the data starts right here, its end is where the table begins, and
		// nothing is circular. In both cases ExportOffset must be set before the table is
		// appended, because the marks are moved by it.
		if (Writer.DataLast)
		{
			Image.ExportOffset = Ar.Tell();
			SettleDataAfterTable();
			AppendExportTable();
			AppendExportData();
		}
		else
		{
			Image.ExportOffset = PlaceData(Ar.Tell());
			AppendExportData();
			AppendExportTable();
		}
	}

	FPackageImage Finish()
	{
		// No offset or count in the summary covers these bytes; they simply follow the last part.
		if (Writer.TrailingBytes.Num())
			Ar.Serialize(Writer.TrailingBytes.GetData(), Writer.TrailingBytes.Num());
		// The second value packs both versions into one word: licensee 29 and file version 128
		// give 0x001D0080.
		const DWORD SummaryValues[9] = {
			Writer.PackageTag,
			((DWORD)Writer.LicenseeVersion << 16) | ((DWORD)Writer.FileVersion & 0xFFFF),
			Writer.PackageFlags,
			(DWORD)Writer.Names.Num(),
			(DWORD)Image.NameOffset,
			(DWORD)Writer.Exports.Num(),
			(DWORD)Image.ExportOffset,
			(DWORD)Writer.Imports.Num(),
			(DWORD)Image.ImportOffset,
		};
		// Has to come before the patches, which check their range against Image.Bytes.
		Image.Bytes = Ar.Bytes;
		for (INT i = 0; i < 9; i++)
			Image.Patch32(4 * i, SummaryValues[i]);
		return Image;
	}

private:
	void Mark(const TCHAR* What, INT Start)
	{
		FFieldMark M;
		M.Label = What;
		M.Offset = Start;
		M.Size = Ar.Tell() - Start;
		Image.Marks.AddItem(M);
	}

	// The data of every export one after the other from DataStart; returns
	// where it ends.
	INT PlaceData(INT DataStart)
	{
		// Works with the real data sizes, not with overridden ones. An export without data gets
		// the offset at which the next one starts.
		INT At = DataStart;
		for (INT i = 0; i < Writer.Exports.Num(); i++)
		{
			DataOffsets[i] = At;
			At += Writer.Exports[i].Data.Num();
		}
		return At;
	}

	// Data offsets depend on the export table's size when the data follows
	// it, and that size depends on the offsets' compact lengths: settle both.
	void SettleDataAfterTable()
	{
		// Starts from a table of no length and repeats with the size it turned out to have. A
		// compact index takes two bytes up to 8191 and three from 8192, so moving the data can
		// lengthen the table and move the data again. The offsets only rise from round to round
		// and an index has at most five bytes, so the loop comes to rest.
		INT DataStart = Image.ExportOffset;
		for (;;)
		{
			PlaceData(DataStart);
			FBufferWriter Table;
			WriteExportTable(Table, Writer, DataOffsets, nullptr, nullptr);
			const INT Settled = Image.ExportOffset + Table.Bytes.Num();
			// When the sizes agree, DataOffsets already holds the offsets this table was written
			// with, so nothing needs to be placed again.
			if (Settled == DataStart)
				break;
			DataStart = Settled;
		}
	}

	void AppendExportTable()
	{
		FBufferWriter Table;
		TArray<FFieldMark> TableMarks;
		TArray<INT> RecordOffsets;
		// The same offsets as in the last trial give a table of the same size, so the data that
		// follows lands where it was placed.
		WriteExportTable(Table, Writer, DataOffsets, &RecordOffsets, &TableMarks);
		Ar.Serialize(Table.Bytes.GetData(), Table.Bytes.Num());
		for (FFieldMark& M : TableMarks)
		{
			M.Offset += Image.ExportOffset;
			Image.Marks.AddItem(M);
		}
		for (INT Offset : RecordOffsets)
			Image.ExportRecordOffsets.AddItem(Offset + Image.ExportOffset);
	}

	void AppendExportData()
	{
		for (INT i = 0; i < Writer.Exports.Num(); i++)
		{
			const FExportDesc& Export = Writer.Exports[i];
			// Catches any disagreement between the planned and the actual position. It is tested
			// for exports without data too, since they also have a planned offset.
			checkAt(Ar.Tell() == DataOffsets[i], "tools\\PackageWriter", 2);
			// An export without data reports -1 and not the position it shares with its neighbour.
			Image.ExportDataOffsets.AddItem(Export.Data.Num() ? DataOffsets[i] : -1);
			Image.ExportDataSizes.AddItem(Export.Data.Num());
			if (Export.Data.Num())
				Ar.Serialize(const_cast<BYTE*>(Export.Data.GetTypedData()), Export.Data.Num());
			for (const FFieldMark& DataMark : Export.DataMarks)
			{
				FFieldMark M = DataMark;
				M.Offset += DataOffsets[i];
				Image.Marks.AddItem(M);
			}
		}
	}

	FPackageWriter& Writer;
	FPackageImage Image;
	FBufferWriter Ar;
	TArray<INT> DataOffsets;
};
} // namespace

// Completes the name table first and then writes the parts in file order. The builder changes
// nothing in the writer except through AddName, which finds each name already there, so a second
// call gives the same image.
FPackageImage FPackageWriter::Build()
{
	// Every name the tables use must be in the name table before it is written.
	for (const FImportDesc& Import : Imports)
	{
		AddName(*Import.ClassPackage);
		AddName(*Import.ClassName);
		AddName(*Import.ObjectName);
	}
	for (const FExportDesc& Export : Exports)
		AddName(*Export.ObjectName);

	FImageBuilder Builder(*this);
	// The order is the file order, and each step records its offset from where the previous one
	// ended. The names must be complete before the summary as well, because its default generation
	// entry states their number.
	Builder.WriteSummary();
	Builder.WriteNames();
	Builder.WriteImports();
	Builder.WriteExports();
	return Builder.Finish();
}

/*-----------------------------------------------------------------------------
	Ready-made meshes.
-----------------------------------------------------------------------------*/

namespace
{
FMeshVertex MakeVertex(FLOAT X, FLOAT Y, FLOAT Z, DWORD Seed)
{
	FMeshVertex Vertex;
	Vertex.Position.X = X;
	Vertex.Position.Y = Y;
	Vertex.Position.Z = Z;
	// The top byte tells the attribute slot and the lower bits the seed: seed 5 gives 0x11000005,
	// 0x22000005 and 0x33000005. This holds for seeds below 0x01000000.
	Vertex.Attribute[0] = 0x11000000 + Seed;
	Vertex.Attribute[1] = 0x22000000 + Seed;
	Vertex.Attribute[2] = 0x33000000 + Seed;
	return Vertex;
}

void AddTriangle(FMeshDesc& Mesh, _WORD A, _WORD B, _WORD C)
{
	Mesh.IndexBuffer.Indices.AddItem(A);
	Mesh.IndexBuffer.Indices.AddItem(B);
	Mesh.IndexBuffer.Indices.AddItem(C);
}

FMeshColor MakeColor(BYTE R, BYTE G, BYTE B, BYTE A)
{
	FMeshColor Color;
	Color.R = R;
	Color.G = G;
	Color.B = B;
	Color.A = A;
	return Color;
}

// Colours, one UV stream and the bounds, all derived from the vertices.
void FinishMesh(FMeshDesc& Mesh, UBOOL WithUVs)
{
	// Call this once the vertices and indices are complete, because the bounds, colours and
	// trailers are taken from them. Colours and UV streams are appended, not replaced, so a mesh
	// that has been through here must have them emptied before a second call.
	const TArray<FMeshVertex>& Vertices = Mesh.VertexStream.Vertices;
	FMeshBox Box;
	// Starting from the first vertex, not from zero, keeps the origin out of the box when the mesh
	// does not reach it. A mesh without vertices gets a box of zeros.
	Box.Min = Box.Max = Vertices.Num() ? Vertices[0].Position : FMeshVector{ 0, 0, 0 };
	FMeshUVStream Stream;
	Stream.ValueA = 2;
	Stream.ValueB = 0x5EED0000 + Vertices.Num();
	for (INT i = 0; i < Vertices.Num(); i++)
	{
		const FMeshVector& P = Vertices[i].Position;
		Box.Min.X = P.X < Box.Min.X ? P.X : Box.Min.X;
		Box.Min.Y = P.Y < Box.Min.Y ? P.Y : Box.Min.Y;
		Box.Min.Z = P.Z < Box.Min.Z ? P.Z : Box.Min.Z;
		Box.Max.X = P.X > Box.Max.X ? P.X : Box.Max.X;
		Box.Max.Y = P.Y > Box.Max.Y ? P.Y : Box.Max.Y;
		Box.Max.Z = P.Z > Box.Max.Z ? P.Z : Box.Max.Z;
		// The colours count up with the vertex and wrap at a byte: vertex 246 has red 0 again.
		Mesh.ColorStream.Colors.AddItem(
		    MakeColor((BYTE)(10 + i), (BYTE)(20 + i), (BYTE)(30 + i), 255));
		Mesh.SecondColorStream.Colors.AddItem(
		    MakeColor((BYTE)(110 + i), (BYTE)(120 + i), (BYTE)(130 + i), 128));
		FMeshUV UV;
		// Lays the vertices out four to a row. Vertex 5 gets U = 0.25 and V = 0.125 + 0.0625 =
		// 0.1875; V passes 1 from vertex 32 on.
		UV.U = (FLOAT)(i % 4) * 0.25f;
		UV.V = (FLOAT)(i / 4) * 0.125f + 0.0625f;
		Stream.UVs.AddItem(UV);
	}
	if (WithUVs)
		Mesh.UVStreams.AddItem(Stream);
	Box.Flag = 1;
	Mesh.BoundingBox = Box;
	Mesh.SecondBox = Box;
	// The two boxes differ only in the flag, which tells them apart in the file.
	Mesh.SecondBox.Flag = 2;
	Mesh.BoundingSphere[0] = (Box.Min.X + Box.Max.X) * 0.5f;
	Mesh.BoundingSphere[1] = (Box.Min.Y + Box.Max.Y) * 0.5f;
	Mesh.BoundingSphere[2] = (Box.Min.Z + Box.Max.Z) * 0.5f;
	// The centre follows from the box; this fourth value is the same constant for every mesh.
	Mesh.BoundingSphere[3] = 1.5f;
	Mesh.VertexStream.Trailer = 0x7E000000 + Vertices.Num();
	Mesh.ColorStream.Trailer = 0x7C000001;
	Mesh.SecondColorStream.Trailer = 0x7C000002;
	Mesh.IndexBuffer.Trailer = 0x7A000000 + Mesh.IndexBuffer.Indices.Num();
}

// FirstIndex counts indices while NumTriangles counts triangles, so the next section starts at
// FirstIndex + 3 * NumTriangles. The seed goes into the flags and the Aux fields, so sections made
// with different seeds can be told apart.
FSectionDesc MakeSection(_WORD FirstIndex, _WORD NumTriangles, INT Seed)
{
	FSectionDesc Section;
	Section.Flags = 0x00F00000 + Seed;
	Section.FirstIndex = FirstIndex;
	Section.AuxA = (_WORD)(0x0A00 + Seed);
	Section.AuxB = (_WORD)(0x0B00 + Seed);
	Section.NumTriangles = NumTriangles;
	Section.AuxC = (_WORD)(0x0C00 + Seed);
	Section.AuxD = (_WORD)(0x0D00 + Seed);
	return Section;
}
} // namespace

FMeshDesc MakeCubeMesh(const TCHAR* Name)
{
	FMeshDesc Mesh;
	Mesh.Name = Name;
	// The bits of i choose the corner: bit 0 for X, bit 1 for Y, bit 2 for Z. Corner 5 (binary
	// 101) is at X = 1, Y = -1, Z = 1.
	for (INT i = 0; i < 8; i++)
		Mesh.VertexStream.Vertices.AddItem(
		    MakeVertex((i & 1) ? 1.f : -1.f, (i & 2) ? 1.f : -1.f, (i & 4) ? 1.f : -1.f, i));
	// Two triangles to a side, in the order Z-, Z+, Y-, Y+, X-, X+. They are wound so that the
	// cross product of (second - first) and (third - first) corner points outwards; keep that when
	// editing the table.
	static const _WORD Faces[12][3] = {
		{ 0, 2, 1 }, { 1, 2, 3 }, { 4, 5, 6 }, { 5, 7, 6 }, { 0, 1, 4 }, { 1, 5, 4 },
		{ 2, 6, 3 }, { 3, 6, 7 }, { 0, 4, 2 }, { 2, 4, 6 }, { 1, 3, 5 }, { 3, 7, 5 },
	};
	for (const auto& Face : Faces)
		AddTriangle(Mesh, Face[0], Face[1], Face[2]);
	Mesh.Sections.AddItem(MakeSection(0, 12, 1));
	FinishMesh(Mesh, 1);
	return Mesh;
}

FMeshDesc MakeWedgeMesh(const TCHAR* Name)
{
	FMeshDesc Mesh;
	Mesh.Name = Name;
	// A triangular prism lying on its side: two triangle ends, three quads.
	static const FLOAT Corners[6][3] = {
		{ 0, 0, 0 }, { 2, 0, 0 }, { 0, 0, 1 }, { 0, 3, 0 }, { 2, 3, 0 }, { 0, 3, 1 },
	};
	for (INT i = 0; i < 6; i++)
		Mesh.VertexStream.Vertices.AddItem(
		    MakeVertex(Corners[i][0], Corners[i][1], Corners[i][2], 0x40 + i));
	static const _WORD Faces[8][3] = {
		{ 0, 1, 2 }, { 3, 5, 4 }, { 0, 3, 1 }, { 1, 3, 4 },
		{ 1, 4, 2 }, { 2, 4, 5 }, { 0, 2, 3 }, { 2, 5, 3 },
	};
	for (const auto& Face : Faces)
		AddTriangle(Mesh, Face[0], Face[1], Face[2]);
	// The two ends and three quads of two triangles make 2 + 3 * 2 = 8.
	Mesh.Sections.AddItem(MakeSection(0, 8, 2));
	FinishMesh(Mesh, 1);
	return Mesh;
}

FMeshDesc MakeTwoSectionMesh(const TCHAR* Name)
{
	FMeshDesc Mesh;
	Mesh.Name = Name;
	// A square panel and a triangular cap above it.
	static const FLOAT Corners[7][3] = {
		{ 0, 0, 0 },    { 1, 0, 0 },    { 1, 0, 1 },       { 0, 0, 1 },
		{ 0, 0, 1.5f }, { 1, 0, 1.5f }, { 0.5f, 0, 2.5f },
	};
	for (INT i = 0; i < 7; i++)
		Mesh.VertexStream.Vertices.AddItem(
		    MakeVertex(Corners[i][0], Corners[i][1], Corners[i][2], 0x70 + i));
	AddTriangle(Mesh, 0, 1, 2);
	AddTriangle(Mesh, 0, 2, 3);
	AddTriangle(Mesh, 4, 5, 6);
	Mesh.Sections.AddItem(MakeSection(0, 2, 3));
	// Starts at index 6, after the two triangles of the panel. Together the sections cover all
	// nine indices.
	Mesh.Sections.AddItem(MakeSection(6, 1, 4));
	FinishMesh(Mesh, 1);
	return Mesh;
}

FPackageImage BuildSamplePackage()
{
	FPackageWriter Writer(128, 29);
	// Imports nest through the returned references: these five get -1 to -5, and Granite lies in
	// Stone, which lies in SampleTextures, while Moss and Brass lie directly in the package.
	const INT Textures = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("SampleTextures"));
	const INT Stone = Writer.AddImport(TEXT("Core"), TEXT("Package"), Textures, TEXT("Stone"));
	const INT Granite = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Stone, TEXT("Granite"));
	const INT Moss = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Textures, TEXT("Moss"));
	const INT Brass = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Textures, TEXT("Brass"));

	FMeshDesc Cube = MakeCubeMesh(TEXT("Cube"));
	Cube.Materials.AddItem(FMaterialDesc(Granite));
	Cube.Properties.AddItem(IntPropertyDesc(TEXT("LightMapResolution"), 64));
	Writer.AddMesh(Cube);

	FMeshDesc Wedge = MakeWedgeMesh(TEXT("Wedge"));
	Wedge.Materials.AddItem(FMaterialDesc(Moss));
	Writer.AddMesh(Wedge);

	FMeshDesc Pillar = MakeTwoSectionMesh(TEXT("Pillar"));
	Pillar.Materials.AddItem(FMaterialDesc(Granite));
	Pillar.Materials.AddItem(FMaterialDesc(Brass, 0));
	Writer.AddMesh(Pillar);

	FMeshDesc Plate = MakeTwoSectionMesh(TEXT("Plate"));
	// Only the section goes: the index buffer keeps nine indices, of which the last three now
	// belong to no section, and the bounds and colours still cover all seven vertices.
	Plate.Sections.Remove(1);
	Plate.UVStreams.Empty();
	Plate.Materials.AddItem(FMaterialDesc(Moss));
	Writer.AddMesh(Plate);

	// An export of another class, with data, which the tool passes over.
	FExportDesc Decal;
	// This import is made after the mesh class was imported by the first AddMesh, so it gets -8.
	Decal.ClassIndex = Writer.AddImport(TEXT("Core"), TEXT("Class"), 0, TEXT("Texture"));
	Decal.ObjectName = TEXT("Decal");
	Decal.ObjectFlags = 0x00070004;
	{
		FBufferWriter Data;
		// An empty property list, the name None alone. AddName is called now so that the index is
		// valid in the finished table.
		PutIndex(Data, Writer.AddName(TEXT("None")));
		PutFiller(Data, 32);
		Decal.Data = Data.Bytes;
	}
	Writer.AddExport(Decal);
	return Writer.Build();
}

FPackageImage BuildLegacySamplePackage()
{
	// File version 91 selects the section layout and the chunks used below 92, while licensee 29
	// still puts the geometry into streams.
	FPackageWriter Writer(91, 29);
	const INT Textures = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("SampleTextures"));
	const INT Wood = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Textures, TEXT("Wood"));
	const INT Iron = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Textures, TEXT("Iron"));

	// A cube whose last two faces carry the second material.
	FMeshDesc Crate = MakeCubeMesh(TEXT("Crate"));
	Crate.Sections.Empty();
	Crate.Sections.AddItem(MakeSection(0, 10, 5));
	// The first index stays 0 here because the section layout of version 91 does not hold it; the
	// order of the sections and their triangle counts are all the file says. The 10 + 2 triangles
	// account for the whole cube, and the last two are its X+ side.
	Crate.Sections.AddItem(MakeSection(0, 2, 6));
	// The reference is written only by sections below version 92 or licensee 13, which is why the
	// sample of version 128 leaves it alone.
	Crate.Sections[0].MaterialRef = Wood;
	Crate.Sections[1].MaterialRef = Iron;
	Crate.Materials.AddItem(FMaterialDesc(Wood));
	Crate.Materials.AddItem(FMaterialDesc(Iron));
	Crate.Chunks.AddItem(FLegacyChunkDesc(Wood, 5));
	Writer.AddMesh(Crate);
	return Writer.Build();
}

/*-----------------------------------------------------------------------------
	Benchmark packages.
-----------------------------------------------------------------------------*/

FPackageImage BuildWideIndexPackage()
{
	FPackageWriter Writer(128, 29);
	const INT Library = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("WideTextures"));
	const INT Material = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Library, TEXT("Grid"));
	// The two sizes sit at the edge of 16-bit indices: the highest index is 65534 in the first
	// mesh and 65535, the greatest value a word holds, in the second.
	for (const INT NumVertices : { 65535, 65536 })
	{
		FMeshDesc Mesh;
		Mesh.Name = FString::Printf(TEXT("Strip%i"), NumVertices);
		for (INT i = 0; i < NumVertices; i++)
			Mesh.VertexStream.Vertices.AddItem(
			    MakeVertex((FLOAT)(i % 256), (FLOAT)(i / 256), (FLOAT)(i % 7), (DWORD)i));
		// Every vertex once, in order; the last triangle closes on vertex 0.
		for (INT i = 0; i < NumVertices; i += 3)
			AddTriangle(Mesh, (_WORD)i, (_WORD)(i + 1 < NumVertices ? i + 1 : 0),
			            (_WORD)(i + 2 < NumVertices ? i + 2 : 0));
		// 65535 vertices make 21845 full triangles. 65536 make 21846, the last being 65535, 0, 0.
		// Both counts fit the word, and a first index of 0 does too even though the second mesh
		// has 65538 indices.
		Mesh.Sections.AddItem(
		    MakeSection(0, (_WORD)(Mesh.IndexBuffer.Indices.Num() / 3), NumVertices));
		Mesh.Materials.AddItem(FMaterialDesc(Material));
		FinishMesh(Mesh, 1);
		Writer.AddMesh(Mesh);
	}
	return Writer.Build();
}

namespace
{
// The same sequence on every target and compiler.
struct FSplitMix
{
	// The whole state of the generator: two instances started with one value give the same
	// numbers. The sums and products below wrap at 64 bits, which unsigned arithmetic defines.
	QWORD State;
	QWORD Next()
	{
		QWORD Z = (State += 0x9E3779B97F4A7C15ull);
		Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
		Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
		return Z ^ (Z >> 31);
	}
	// Takes the top 53 bits, all that a double holds exactly, and divides by 2 to the power of 53.
	// The result is at least 0 and always below 1.
	DOUBLE Unit() { return (DOUBLE)(Next() >> 11) * (1.0 / 9007199254740992.0); }
	// Both ends are included: Range(6, 24) takes the remainder by 19 and adds 6. Hi must not be
	// below Lo, since Hi = Lo - 1 would divide by zero.
	INT Range(INT Lo, INT Hi) { return Lo + (INT)(Next() % (QWORD)(Hi - Lo + 1)); }
	// Hi itself can come out, because the cast may round a value just below 1 up to 1.
	FLOAT Float(FLOAT Lo, FLOAT Hi) { return Lo + (Hi - Lo) * (FLOAT)Unit(); }
};
} // namespace

FPackageImage BuildBenchPackage(const FBenchOptions& Options)
{
	FPackageWriter Writer(128, 29);
	FSplitMix Random = { Options.Seed };
	const INT Library = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("BenchTextures"));
	INT Materials[16];
	for (INT i = 0; i < 16; i++)
		Materials[i] = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Library,
		                                *FString::Printf(TEXT("Surface%02i"), i));

	// The limits keep the draws below valid: a mesh has at least three vertices, the upper bound
	// is not under the lower one, and there is at least one section.
	const INT MinVertices = Options.MinVertices < 3 ? 3 : Options.MinVertices;
	const INT MaxVertices = Options.MaxVertices < MinVertices ? MinVertices : Options.MaxVertices;
	const INT MaxSections = Options.MaxSections < 1 ? 1 : Options.MaxSections;
	SQWORD DataBytes = 0;
	// A positive TargetBytes takes the place of NumMeshes. The size is tested before each mesh, so
	// the last one usually carries the total past the target.
	for (INT m = 0;
	     Options.TargetBytes > 0 ? DataBytes < Options.TargetBytes : m < Options.NumMeshes; m++)
	{
		FMeshDesc Mesh;
		Mesh.Name = FString::Printf(TEXT("Bench%05i"), m);
		// Sizes are spread by ratio and not by difference: between 100 and 10000 vertices a Spread
		// of 0.5 gives 100 * sqrt(100) = 1000. A Skew above 1 pulls Spread towards 0 and so
		// favours small meshes; below 1 it favours large ones.
		const DOUBLE Spread = std::pow(Random.Unit(), Options.Skew);
		INT NumVertices = (INT)(MinVertices * std::pow((DOUBLE)MaxVertices / MinVertices, Spread));
		NumVertices = NumVertices < MinVertices   ? MinVertices
		              : NumVertices > MaxVertices ? MaxVertices
		                                          : NumVertices;
		// Every index position must fit the 16-bit first index of a section.
		INT NumTriangles = NumVertices * 17 / 10;
		// The limit is 21845 triangles, so the last index position is 65534. It takes effect from
		// 12851 vertices on, where 12851 * 17 / 10 is 21846.
		if (NumTriangles > 65535 / 3)
			NumTriangles = 65535 / 3;

		Mesh.VertexStream.Vertices.Empty(NumVertices);
		FMeshUVStream Stream;
		Stream.ValueA = 2;
		Stream.ValueB = 0;
		Stream.UVs.Empty(NumVertices);
		for (INT i = 0; i < NumVertices; i++)
		{
			Mesh.VertexStream.Vertices.AddItem(MakeVertex(Random.Float(-512.f, 512.f),
			                                              Random.Float(-512.f, 512.f),
			                                              Random.Float(0.f, 256.f), (DWORD)i));
			FMeshUV UV;
			UV.U = Random.Float(0.f, 1.f);
			UV.V = Random.Float(0.f, 1.f);
			Stream.UVs.AddItem(UV);
		}
		Mesh.UVStreams.AddItem(Stream);
		// Without Colors both streams stay empty. The colours use no random numbers, so the option
		// leaves the geometry and sections of all meshes as they were.
		for (INT i = 0; Options.Colors && i < NumVertices; i++)
		{
			Mesh.ColorStream.Colors.AddItem(
			    MakeColor((BYTE)i, (BYTE)(i >> 8), (BYTE)(i * 7 + 1), 255));
			Mesh.SecondColorStream.Colors.AddItem(
			    MakeColor((BYTE)(i * 3), (BYTE)(i >> 4), (BYTE)(i * 5 + 2), 128));
		}
		Mesh.IndexBuffer.Indices.Empty(3 * NumTriangles);
		for (INT i = 0; i < 3 * NumTriangles; i++)
			Mesh.IndexBuffer.Indices.AddItem((_WORD)Random.Range(0, NumVertices - 1));

		INT NumSections = Random.Range(1, MaxSections);
		// Every section must get at least one triangle, or the range drawn below would be empty.
		if (NumSections > NumTriangles)
			NumSections = NumTriangles;
		INT First = 0;
		for (INT s = 0; s < NumSections; s++)
		{
			// Each section leaves one triangle for every section after it, and the last takes the
			// rest. With 5 triangles and 3 sections the first draws from 1 to 3; if it takes 3,
			// the second has Left = 2 and can only take 1, and the last gets 1.
			const INT Left = NumTriangles - First / 3;
			const INT Count =
			    s == NumSections - 1 ? Left : Random.Range(1, Left - (NumSections - 1 - s));
			Mesh.Sections.AddItem(MakeSection((_WORD)First, (_WORD)Count, s));
			Mesh.Materials.AddItem(FMaterialDesc(Materials[Random.Range(0, 15)]));
			First += 3 * Count;
		}
		Mesh.VertexStream.Trailer = 1;
		Mesh.ColorStream.Trailer = 0;
		Mesh.SecondColorStream.Trailer = 0;
		Mesh.IndexBuffer.Trailer = 0;
		// The box comes from the ranges the positions were drawn from, not from the vertices
		// themselves, and FinishMesh is not called here.
		Mesh.BoundingBox.Min = FMeshVector{ -512.f, -512.f, 0.f };
		Mesh.BoundingBox.Max = FMeshVector{ 512.f, 512.f, 256.f };
		Mesh.SecondBox = Mesh.BoundingBox;

		Writer.AddMesh(Mesh);
		// Counts mesh data alone; the name, import and export tables come on top of it.
		DataBytes += Writer.Exports.Last().Data.Num();
	}
	return Writer.Build();
}

/*-----------------------------------------------------------------------------
	The gallery package: shapes with a silhouette, names that attack a page.
-----------------------------------------------------------------------------*/

namespace
{
// A lumpy ball, flattened: rings of Rings - 1 rows around two poles.
FMeshDesc MakeRockMesh(const FString& Name, FSplitMix& Random)
{
	FMeshDesc Mesh;
	Mesh.Name = Name;
	// Gives 1 + 9 * 14 + 1 = 128 vertices and 14 * (2 + 8 * 2) = 252 triangles, which close the
	// surface.
	const INT Rings = 10, Segments = 14;
	const DOUBLE Pi = 3.14159265358979323846;
	const FLOAT Stretch = Random.Float(0.8f, 1.6f), Height = Random.Float(0.45f, 0.8f);
	auto Add = [&](DOUBLE Theta, DOUBLE Phi)
	{
		// Varies the distance from the centre between 0.89 and 1.11. Each vertex takes one random
		// number.
		const DOUBLE Radius = 1.0 + 0.22 * (Random.Unit() - 0.5);
		Mesh.VertexStream.Vertices.AddItem(MakeVertex(
		    (FLOAT)(Stretch * Radius * std::sin(Theta) * std::cos(Phi)),
		    (FLOAT)(Radius * std::sin(Theta) * std::sin(Phi)),
		    (FLOAT)(Height * Radius * std::cos(Theta)), (DWORD)Mesh.VertexStream.Vertices.Num()));
	};
	Add(0.0, 0.0);
	for (INT r = 1; r < Rings; r++)
		for (INT s = 0; s < Segments; s++)
			Add(Pi * r / Rings, 2 * Pi * s / Segments);
	Add(Pi, 0.0);
	const INT Bottom = 1 + (Rings - 1) * Segments;
	// Rows are numbered from 1 to Rings - 1, with the poles outside at vertex 0 and at Bottom. The
	// remainder joins the last segment to the first: At(1, 14) is vertex 1, the same as At(1, 0).
	auto At = [&](INT r, INT s) { return (_WORD)(1 + (r - 1) * Segments + s % Segments); };
	for (INT s = 0; s < Segments; s++)
	{
		AddTriangle(Mesh, 0, At(1, s), At(1, s + 1));
		AddTriangle(Mesh, (_WORD)Bottom, At(Rings - 1, s + 1), At(Rings - 1, s));
		for (INT r = 1; r < Rings - 1; r++)
		{
			AddTriangle(Mesh, At(r, s), At(r + 1, s), At(r + 1, s + 1));
			AddTriangle(Mesh, At(r, s), At(r + 1, s + 1), At(r, s + 1));
		}
	}
	return Mesh;
}

// A box of the given size standing on the ground.
FMeshDesc MakeBoxMesh(const FString& Name, FLOAT X, FLOAT Y, FLOAT Z)
{
	// The cube arrives with its colours, UVs, bounds and section already made. The bounds no
	// longer fit after the scaling below, so the caller has to empty the streams and run
	// FinishMesh again, as Finish in BuildGalleryPackage does.
	FMeshDesc Mesh = MakeCubeMesh(*Name);
	for (FMeshVertex& Vertex : Mesh.VertexStream.Vertices)
	{
		Vertex.Position.X *= X / 2;
		Vertex.Position.Y *= Y / 2;
		// Z goes from -1..1 to 0..Z so that the box stands on the ground; X and Y stay centred.
		Vertex.Position.Z = (Vertex.Position.Z + 1) * Z / 2;
	}
	return Mesh;
}

// An upright cylinder with its caps.
FMeshDesc MakeColumnMesh(const FString& Name, INT Sides, FLOAT Radius, FLOAT Height)
{
	FMeshDesc Mesh;
	Mesh.Name = Name;
	const DOUBLE Pi = 3.14159265358979323846;
	// Each side adds a pair of vertices, the bottom one at 2 * s and the top one at 2 * s + 1. The
	// triangles below depend on this numbering.
	for (INT s = 0; s < Sides; s++)
		for (INT Level = 0; Level < 2; Level++)
			Mesh.VertexStream.Vertices.AddItem(MakeVertex(
			    (FLOAT)(Radius * std::cos(2 * Pi * s / Sides)),
			    (FLOAT)(Radius * std::sin(2 * Pi * s / Sides)), Level * Height, 2 * s + Level));
	for (INT s = 0; s < Sides; s++)
	{
		// The remainder makes the last side end at the first pair.
		const _WORD A = (_WORD)(2 * s), B = (_WORD)(2 * ((s + 1) % Sides));
		AddTriangle(Mesh, A, B, (_WORD)(B + 1));
		AddTriangle(Mesh, A, (_WORD)(B + 1), (_WORD)(A + 1));
		// The caps are fans around vertex 0 below and vertex 1 above, with Sides - 2 triangles
		// each and opposite windings. Six sides give 12 triangles for the wall and 4 for each cap,
		// 20 in all.
		if (s > 0 && s < Sides - 1)
		{
			AddTriangle(Mesh, 0, (_WORD)(2 * (s + 1)), A);
			AddTriangle(Mesh, 1, (_WORD)(A + 1), (_WORD)(2 * (s + 1) + 1));
		}
	}
	return Mesh;
}
} // namespace

FPackageImage BuildGalleryPackage(INT NumMeshes)
{
	FPackageWriter Writer(128, 29);
	// A fixed seed, so the same NumMeshes gives the same gallery. The shapes share one sequence,
	// so a mesh added in the middle changes the random shapes after it.
	FSplitMix Random = { 18 };
	const INT Library = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("GalleryTextures"));
	const INT Stone = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Library, TEXT("Stone"));
	const INT Plaster = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Library, TEXT("Plaster"));
	const INT Hostile = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Library,
	                                     TEXT("<img src=x onerror=alert(1)>"));
	// Completes a shape and adds it to the package. It changes the mesh it is given, so anything
	// special about that mesh has to be set beforehand.
	auto Finish = [&](FMeshDesc& Mesh, INT Material)
	{
		// Rocks and columns come without a section and get one over all their triangles. Boxes
		// keep the one from the cube, and sections added by hand stay as they are.
		if (Mesh.Sections.Num() == 0)
			Mesh.Sections.AddItem(MakeSection(0, (_WORD)(Mesh.IndexBuffer.Indices.Num() / 3), 1));
		Mesh.Materials.AddItem(FMaterialDesc(Material));
		// FinishMesh appends, so without emptying these a box would have two colours for every
		// vertex and two UV streams.
		Mesh.ColorStream.Colors.Empty();
		Mesh.SecondColorStream.Colors.Empty();
		Mesh.UVStreams.Empty();
		FinishMesh(Mesh, 1);
		Writer.AddMesh(Mesh);
	};

	for (INT m = 0; m < NumMeshes; m++)
	{
		FMeshDesc Mesh;
		switch (m % 3)
		{
		case 0:
			// Each kind counts for itself: m = 0 is SM_Rock_000 and m = 3 is SM_Rock_001.
			Mesh = MakeRockMesh(FString::Printf(TEXT("SM_Rock_%03i"), m / 3), Random);
			break;
		case 1:
			Mesh = MakeBoxMesh(FString::Printf(TEXT("SM_Wall_%03i"), m / 3), Random.Float(2.f, 6.f),
			                   Random.Float(0.2f, 0.6f), Random.Float(1.5f, 3.f));
			break;
		default:
			Mesh =
			    MakeColumnMesh(FString::Printf(TEXT("SM_Column_%03i"), m / 3), Random.Range(6, 24),
			                   Random.Float(0.2f, 0.6f), Random.Float(2.f, 5.f));
			break;
		}
		Finish(Mesh, m % 3 == 0 ? Stone : Plaster);
	}

	// Names a page must show as text, and links that must stay in the folder.
	static const TCHAR* const HostileNames[] = {
		TEXT("<script>alert(1)</script>"),
		TEXT("\"onload=alert(1) x=\""),
		TEXT("Tom & Jerry's <b>bold</b>"),
		TEXT("Caf\u00E9 \u00DCn\u00EFcode"),
		TEXT("50% off #1?"),
		TEXT("../../escape"),
		TEXT("CON"),
		TEXT("javascript:alert(1)"),
		TEXT("Controls \x01\x1B\x7F and \x80\x85\x9F"), // none of them allowed in HTML
	};
	for (const TCHAR* Name : HostileNames)
	{
		FMeshDesc Mesh = MakeRockMesh(Name, Random);
		Finish(Mesh, Hostile);
	}
	// The same file name as SM_Rock_000, in other capitals: saved under another name.
	FMeshDesc Twin = MakeRockMesh(TEXT("sm_rock_000"), Random);
	// The clash of names needs SM_Rock_000 to exist, so it arises only when NumMeshes is at least
	// 1.
	Finish(Twin, Stone);
	// Nothing to write.
	FMeshDesc Empty;
	Empty.Name = TEXT("Empty");
	// Goes straight to AddMesh, because Finish would give it a section and a material.
	Writer.AddMesh(Empty);
	// A face outside the vertices: left out.
	FMeshDesc Broken = MakeBoxMesh(TEXT("Broken"), 2.f, 2.f, 2.f);
	// The second corner of the second triangle, in a mesh of eight vertices. The number of indices
	// stays 36, so the section still fits the buffer.
	Broken.IndexBuffer.Indices(4) = 999;
	Finish(Broken, Plaster);
	// A second section over the same faces again: cut short.
	FMeshDesc Repeated = MakeBoxMesh(TEXT("Repeated"), 1.f, 3.f, 1.f);
	// Both sections start at index 0 and state 12 triangles, 24 together where the buffer has 12.
	// Finish keeps them because the list is not empty.
	Repeated.Sections.AddItem(MakeSection(0, 12, 2));
	// Added before Finish, which appends Plaster, so the material list holds Stone first and
	// Plaster second.
	Repeated.Materials.AddItem(FMaterialDesc(Stone));
	Finish(Repeated, Plaster);
	return Writer.Build();
}
