// fuzz-corpus: writes the seed corpora of the fuzz programs from the package
// writer, one folder per program under the given root:
//
//   fuzz-corpus <root>     e.g. fuzz-corpus fuzz/corpus
//
// Package/       a small package in every layout and version pair the mesh
//                reader tells apart, and packages with every property size
//                code, the stream header, both table orders, duplicate names
//                and chained and cyclic outer references
// Property/      the same meshes' export data alone, behind the two selector
//                bytes of the property program
// CompactIndex/  values at every length boundary of the compact index
// Ini/           ini files in both text forms, with the parser's corner cases
//
// The corpora are kept small so that they can live in the repository; the fuzz
// script copies them to a scratch folder before a run adds to them.
#include "FuzzTargets.h"

namespace
{
struct FEarlyMemory
{
	FEarlyMemory() { appInitMemory(); }
};
__attribute__((init_priority(101))) FEarlyMemory GEarlyMemory;

INT GNumWritten = 0;
UBOOL GFailed = 0;

void WriteSeed(const FString& Dir, const TCHAR* Name, const BYTE* Data, INT Size)
{
	const FString Path = Dir + Name;
	if (!FuzzWriteFile(Path, Data, Size))
	{
		FuzzPrint(*(FString(TEXT("Could not write ")) + Path));
		GFailed = 1;
		return;
	}
	GNumWritten++;
}

void WriteSeed(const FString& Dir, const TCHAR* Name, const TArray<BYTE>& Bytes)
{
	WriteSeed(Dir, Name, Bytes.GetTypedData(), Bytes.Num());
}

FString MakeFolder(const FString& Root, const TCHAR* Name)
{
	const FString Dir = Root + Name;
	GFileManager->MakeDirectory(*Dir, 1);
	return Dir + TEXT("/");
}

// A section in every field, so that the layouts that store a field show it.
FSectionDesc Section(_WORD FirstIndex, _WORD NumTriangles, INT MaterialRef)
{
	FSectionDesc Result;
	Result.Flags = 0x11;
	Result.FirstIndex = FirstIndex;
	Result.NumTriangles = NumTriangles;
	Result.AuxA = 1;
	Result.AuxB = 2;
	Result.AuxC = 3;
	Result.AuxD = 4;
	Result.MaterialRef = MaterialRef;
	Result.BlockVertices = 2;
	Result.BlockIndices = 3;
	Result.BlockIndices2 = 1;
	Result.BlockUVStreams.AddItem(2);
	return Result;
}

// A cube with two sections and two materials, an unused property before the
// materials, and the dropped records its versions carry.
FMeshDesc SeedMesh(const TCHAR* Name, INT FileVersion, INT MaterialA, INT MaterialB)
{
	FMeshDesc Mesh = MakeCubeMesh(Name);
	Mesh.Properties.AddItem(IntPropertyDesc(TEXT("DrawScale"), 2));
	Mesh.Materials.Empty();
	Mesh.Materials.AddItem(FMaterialDesc(MaterialA, 1));
	Mesh.Materials.AddItem(FMaterialDesc(MaterialB, 0));
	Mesh.Sections.Empty();
	Mesh.Sections.AddItem(Section(0, 8, MaterialA));
	Mesh.Sections.AddItem(Section(24, 4, MaterialB));
	if (FileVersion < 92)
	{
		Mesh.Chunks.AddItem(FLegacyChunkDesc(MaterialA, 3));
		Mesh.Chunks.AddItem(FLegacyChunkDesc(0, 0));
	}
	Mesh.Nodes.AddItem(FLegacyNodeDesc(0, MaterialA));
	Mesh.Nodes.AddItem(FLegacyNodeDesc(2, 0));
	return Mesh;
}

FString VersionName(const TCHAR* Prefix, INT FileVersion, INT LicenseeVersion, const TCHAR* Ext)
{
	return FString::Printf(TEXT("%sv%i-l%i%s"), Prefix, FileVersion, LicenseeVersion, Ext);
}

void WritePackages(const FString& Dir)
{
	for (const FFuzzVersions& Versions : GFuzzVersions)
	{
		if (Versions.FileVersion == 0)
			continue;
		FPackageWriter Writer(Versions.FileVersion, Versions.LicenseeVersion);
		const INT Package = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("Engine"));
		const INT Rock = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Package, TEXT("Rock"));
		const INT Moss = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Package, TEXT("Moss"));
		Writer.AddMesh(SeedMesh(TEXT("Cube"), Versions.FileVersion, Rock, Moss));
		WriteSeed(
		    Dir,
		    *VersionName(TEXT(""), Versions.FileVersion, Versions.LicenseeVersion, TEXT(".pkg")),
		    Writer.Build().Bytes);
	}

	WriteSeed(Dir, TEXT("sample.pkg"), BuildSamplePackage().Bytes);
	WriteSeed(Dir, TEXT("sample-legacy.pkg"), BuildLegacySamplePackage().Bytes);

	// Every size code, a struct, the three array index forms and a boolean
	// with its high bit set.
	{
		FPackageWriter Writer(128, 29);
		const INT Rock = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), 0, TEXT("Rock"));
		FMeshDesc Mesh = MakeWedgeMesh(TEXT("Wedge"));
		Mesh.Materials.AddItem(FMaterialDesc(Rock));
		const BYTE Bytes[300] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
		const INT Sizes[] = { 1, 2, 4, 12, 16, 5, 300 };
		for (INT Size : Sizes)
			Mesh.Properties.AddItem(
			    FPropertyDesc(TEXT("DrawScale"), NAME_ByteProperty, Bytes, Size));
		FPropertyDesc Wide(TEXT("DrawScale"), NAME_IntProperty, Bytes, 8);
		Wide.SizeCode = 0x70;
		Mesh.Properties.AddItem(Wide);
		FPropertyDesc Struct(TEXT("DrawScale"), NAME_StructProperty, Bytes, 12);
		Struct.StructName = TEXT("Vector");
		Mesh.Properties.AddItem(Struct);
		const INT Indices[] = { 5, 200, 20000 };
		for (INT Index : Indices)
		{
			FPropertyDesc Element = IntPropertyDesc(TEXT("DrawScale"), Index);
			Element.ArrayIndex = Index;
			Mesh.Properties.AddItem(Element);
		}
		FPropertyDesc Bool(TEXT("DrawScale"), NAME_BoolProperty, Bytes, 0);
		Bool.HighBit = 1;
		Mesh.Properties.AddItem(Bool);
		Mesh.PropertiesAfter.AddItem(IntPropertyDesc(TEXT("Materials"), 1));
		Writer.AddMesh(Mesh);
		WriteSeed(Dir, TEXT("properties.pkg"), Writer.Build().Bytes);
	}

	// The stream header in both forms, tables before the data.
	{
		FPackageWriter Writer(128, 29);
		Writer.DataLast = 0;
		FMeshDesc WithThird = MakeCubeMesh(TEXT("Cube"));
		WithThird.ObjectFlags = RF_HasStreamHeader;
		WithThird.StreamHeader[0] = 1;
		WithThird.StreamHeader[1] = 2;
		WithThird.StreamHeader[2] = 3;
		Writer.AddMesh(WithThird);
		FMeshDesc WithoutThird = MakeTwoSectionMesh(TEXT("Panel"));
		WithoutThird.ObjectFlags = RF_HasStreamHeader;
		Writer.AddMesh(WithoutThird);
		WriteSeed(Dir, TEXT("stream-header.pkg"), Writer.Build().Bytes);
	}

	// Names equal but for case, a material that is another mesh, an export
	// used as a class, and outer chains: a long one and a cycle.
	{
		FPackageWriter Writer(128, 29);
		const INT Outer = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("Engine"));
		const INT Group = Writer.AddImport(TEXT("Core"), TEXT("Package"), Outer, TEXT("Rocks"));
		const INT Rock = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Group, TEXT("Rock"));
		const INT Loop = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), -5, TEXT("Loop"));
		Writer.AddImport(TEXT("Core"), TEXT("Package"), -4, TEXT("Back"));
		FExportDesc Class;
		Class.ObjectName = TEXT("StaticMesh");
		const INT OwnClass = Writer.AddExport(Class);
		FMeshDesc First = MakeCubeMesh(TEXT("Rock"));
		First.Materials.AddItem(FMaterialDesc(Rock));
		First.Materials.AddItem(FMaterialDesc(Loop));
		const INT FirstRef = Writer.AddMesh(First);
		FMeshDesc Second = MakeWedgeMesh(TEXT("ROCK"));
		Second.Materials.AddItem(FMaterialDesc(FirstRef));
		Writer.AddMesh(Second, OwnClass);
		FMeshDesc Device = MakeTwoSectionMesh(TEXT("con"));
		Device.Materials.AddItem(FMaterialDesc(Rock));
		Device.Materials.AddItem(FMaterialDesc(99));
		Writer.AddMesh(Device);
		WriteSeed(Dir, TEXT("references.pkg"), Writer.Build().Bytes);
	}
}

void WriteRecords(const FString& Dir)
{
	for (INT v = 0; v < (INT)ARRAY_COUNT(GFuzzVersions); v++)
	{
		const FFuzzVersions& Versions = GFuzzVersions[v];
		if (Versions.FileVersion == 0)
			continue;
		// The property program's name table, so that the indices agree.
		FPackageWriter Writer(Versions.FileVersion, Versions.LicenseeVersion);
		for (const TCHAR* Text : GFuzzRecordNames)
			Writer.AddName(Text);
		FMeshDesc Mesh = SeedMesh(TEXT("Rock"), Versions.FileVersion, -1, 2);
		const TArray<BYTE> Record = Writer.EncodeMesh(Mesh);
		TArray<BYTE> Input;
		Input.AddItem((BYTE)v);
		Input.AddItem(0);
		for (BYTE Byte : Record)
			Input.AddItem(Byte);
		WriteSeed(
		    Dir,
		    *VersionName(TEXT(""), Versions.FileVersion, Versions.LicenseeVersion, TEXT(".bin")),
		    Input);
	}

	// The stream header, then properties of several size codes.
	FPackageWriter Writer(128, 29);
	for (const TCHAR* Text : GFuzzRecordNames)
		Writer.AddName(Text);
	FMeshDesc Mesh = MakeCubeMesh(TEXT("Rock"));
	Mesh.ObjectFlags = RF_HasStreamHeader;
	Mesh.StreamHeader[0] = 1;
	const BYTE Bytes[40] = { 1, 2, 3 };
	Mesh.Properties.AddItem(FPropertyDesc(TEXT("DrawScale"), NAME_ByteProperty, Bytes, 40));
	FPropertyDesc Struct(TEXT("DrawScale"), NAME_StructProperty, Bytes, 12);
	Struct.StructName = TEXT("Vector");
	Struct.ArrayIndex = 300;
	Mesh.Properties.AddItem(Struct);
	Mesh.Materials.AddItem(FMaterialDesc(-3));
	const TArray<BYTE> Record = Writer.EncodeMesh(Mesh);
	TArray<BYTE> Input;
	Input.AddItem(0);
	Input.AddItem(1);
	for (BYTE Byte : Record)
		Input.AddItem(Byte);
	WriteSeed(Dir, TEXT("stream-header.bin"), Input);
	Input[1] = 3;
	WriteSeed(Dir, TEXT("object-base.bin"), Input);
}

void WriteCompactIndices(const FString& Dir)
{
	// Every length boundary in both signs, the longest values, negative zero.
	const INT Values[] = {
		0,     1,       -1,      63,       -63,       64,        -64,        8191,           8192,
		-8192, 1048575, 1048576, -1000000, 134217727, 134217728, 2147483647, -2147483647 - 1
	};
	FBufferWriter All;
	for (INT Value : Values)
	{
		INT Copy = Value;
		SerializeCompactIndex(All, Copy);
	}
	WriteSeed(Dir, TEXT("boundaries.bin"), All.Bytes);
	const BYTE Odd[] = { 0x80, 0x40, 0x00, 0xC0, 0x80, 0x80, 0x80,
		                 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF };
	WriteSeed(Dir, TEXT("odd.bin"), Odd, (INT)sizeof(Odd));
}

void WriteIni(const FString& Dir)
{
	const char Plain[] =
	    "a=1\r\n[S]\r\nk = "
	    "v\r\nk=w\r\n[S]\r\n[T]\r\nq=\"quoted\"\r\nr=\"\r\ns=\"open\r\n;c=comment\r\n"
	    "[]\nempty=section\n[x=y]\nnoequals\n=novalue\nlast=\n";
	WriteSeed(Dir, TEXT("plain.ini"), (const BYTE*)Plain, (INT)sizeof(Plain) - 1);

	const char16_t Wide[] = u"\xFEFF[Wide]\r\nName=\x00E9t\x00E9\r\nBig=\x4E2D\r\nBool=True\r\nInt="
	                        u"-42\r\nFloat=1.5e3\r\n";
	TArray<BYTE> Bytes;
	for (INT i = 0; Wide[i]; i++)
	{
		Bytes.AddItem((BYTE)(Wide[i] & 0xFF));
		Bytes.AddItem((BYTE)(Wide[i] >> 8));
	}
	WriteSeed(Dir, TEXT("utf16le.ini"), Bytes);
	Bytes.Empty();
	for (INT i = 0; Wide[i]; i++)
	{
		Bytes.AddItem((BYTE)(Wide[i] >> 8));
		Bytes.AddItem((BYTE)(Wide[i] & 0xFF));
	}
	WriteSeed(Dir, TEXT("utf16be.ini"), Bytes);
}
} // namespace

int main(int argc, char** argv)
{
	FuzzInitRuntime();
	if (argc != 2)
	{
		FuzzPrint(TEXT("Usage: fuzz-corpus <corpus root>"));
		return 2;
	}
	FString Root;
	for (const char* c = argv[1]; *c; c++)
	{
		const TCHAR One[2] = { (TCHAR)(BYTE)*c, 0 };
		Root += One;
	}
	if (Root.Len() && Root[Root.Len() - 1] != '/')
		Root += TEXT("/");
	GFileManager->MakeDirectory(*Root, 1);

	WritePackages(MakeFolder(Root, TEXT("Package")));
	WriteRecords(MakeFolder(Root, TEXT("Property")));
	WriteCompactIndices(MakeFolder(Root, TEXT("CompactIndex")));
	WriteIni(MakeFolder(Root, TEXT("Ini")));
	FuzzPrint(*FString::Printf(TEXT("%i seeds written"), GNumWritten));
	return GFailed ? 1 : 0;
}
