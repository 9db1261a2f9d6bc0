// Damaged packages: every cut of a valid package and a table of patched
// fields, each with its one defined outcome — the file is invalid, one mesh
// is not read, the package reads fine, or the fatal name error — and never a
// crash, a failed check, an endless loop or an allocation the file cannot
// justify.
#include "TestSupport.h"
#include "PackageWriter.h"
#include "../fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{

struct FLoadResult
{
	std::vector<std::string> Lines;
	bool LoadFailed = false;
	INT NumExports = 0;
	INT NumNames = 0;
	std::vector<std::string> Meshes; // exports holding a mesh after the load
	std::vector<INT> MeshVertexCounts;
	DWORD LargestRequest = 0;

	bool Logged(const std::string& Line) const
	{
		return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
	}
	INT Count(const std::string& Part) const
	{
		return (INT)std::count_if(Lines.begin(), Lines.end(),
		                          [&](const std::string& L)
		                          { return L.find(Part) != std::string::npos; });
	}
	std::string Joined() const
	{
		std::string Out;
		for (const std::string& L : Lines)
			Out += L + "\n";
		return Out;
	}
};

// Loads the file through the loader with the console quiet and the
// allocator watched, and describes what came of it.
FLoadResult Load(const std::string& Path)
{
	FLoadResult Result;
	FLogCapture Log;
	FFeedbackContext* OldWarn = GWarn;
	GWarn = &GQuietWarn;
	// Remembers the largest single request; no limit is set.
	FTrackingMalloc Tracking;
	Tracking.Inner = GMalloc;
	GMalloc = &Tracking;
	{
		FLinkerLoad Linker(*ToF(Path));
		Result.LoadFailed = Linker.LoadFailed != 0;
		Result.NumExports = Linker.ExportTable.Num();
		Result.NumNames = Linker.NameTable.Num();
		for (const FExportEntry& Export : Linker.ExportTable)
			if (const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Export.Object))
			{
				Result.Meshes.push_back(ToStd(*Export.ObjectName));
				Result.MeshVertexCounts.push_back(Mesh->VertexStream.Vertices.Num());
			}
	}
	GMalloc = Tracking.Inner;
	GWarn = OldWarn;
	Result.LargestRequest = (DWORD)Tracking.Largest;
	Result.Lines = Log.Lines;
	return Result;
}

std::string BytesOf(const FPackageImage& Image)
{
	return std::string((const char*)Image.Bytes.GetTypedData(), Image.Bytes.Num());
}

// Tables are at most a few times the size of their records in the file.
void ExpectBoundedMemory(const FLoadResult& Result, size_t FileBytes)
{
	EXPECT_LE(Result.LargestRequest, 4 * FileBytes + 65536)
	    << "largest request for a file of " << FileBytes << " bytes";
}

/*-----------------------------------------------------------------------------
	Every cut.
-----------------------------------------------------------------------------*/

struct FCutPackage
{
	const char* What;
	FPackageImage Image;
	std::vector<std::string> MeshNames; // in data order
};

// Package data lies after the tables (the writer's default), so a cut before
// the first data byte loses a table and makes the file invalid, and a later
// cut loses exactly the meshes whose data it reaches into.
void CheckEveryCut(const FCutPackage& Package)
{
	SCOPED_TRACE(Package.What);
	const FPackageImage& Image = Package.Image;
	const std::string Bytes = BytesOf(Image);
	const std::string Dir = MakeTempDir("cut");
	INT DataStart = (INT)Bytes.size();
	for (INT Offset : Image.ExportDataOffsets)
		if (Offset >= 0)
			DataStart = std::min(DataStart, Offset);

	for (size_t Length = 0; Length < Bytes.size(); Length++)
	{
		SCOPED_TRACE(testing::Message()
		             << "cut to " << Length << " of " << Bytes.size() << " bytes");
		char Name[64];
		snprintf(Name, sizeof(Name), "cut-%zu.pkg", Length);
		const std::string Path = JoinPath(Dir, Name);
		ASSERT_TRUE(WriteFileBytes(Path, Bytes.substr(0, Length)));
		const FLoadResult Result = Load(Path);
		std::remove(Path.c_str());
		ExpectBoundedMemory(Result, Length);
		if ((INT)Length < DataStart)
		{
			ASSERT_TRUE(Result.Logged("Log: Invalid file: " + Path)) << Result.Joined();
			EXPECT_TRUE(Result.LoadFailed);
			EXPECT_EQ(Result.NumExports, 0);
			EXPECT_EQ(Result.Count("Found StaticMesh"), 0);
			continue;
		}
		EXPECT_EQ(Result.Count("Invalid file"), 0) << Result.Joined();
		std::vector<std::string> Readable;
		for (size_t i = 0; i < Package.MeshNames.size(); i++)
		{
			const FFieldMark* End = Image.Find(*ToF(Package.MeshNames[i] + "/End"));
			ASSERT_NE(End, nullptr);
			const bool Fits = End->Offset <= (INT)Length;
			const std::string Warning = "Warning: StaticMesh " + Package.MeshNames[i]
			                            + " could not be read: its data lies outside the file";
			EXPECT_EQ(Result.Logged(Warning), !Fits) << Result.Joined();
			if (Fits)
				Readable.push_back(Package.MeshNames[i]);
		}
		EXPECT_EQ(Result.Meshes, Readable);
		EXPECT_EQ(Result.LoadFailed, Readable.size() < Package.MeshNames.size());
	}
}

std::vector<std::string> MeshNamesOf(const FPackageImage& Image)
{
	std::vector<std::string> Names;
	for (const FFieldMark& Mark : Image.Marks)
	{
		const std::string Label = ToStd(Mark.Label);
		const size_t Slash = Label.find('/');
		if (Slash != std::string::npos && Label.substr(Slash) == "/End")
			Names.push_back(Label.substr(0, Slash));
	}
	return Names;
}

TEST(DamagedPackage, EveryCutOfTheSample)
{
	const FPackageImage Image = BuildSamplePackage();
	CheckEveryCut({ "sample", Image, MeshNamesOf(Image) });
}

TEST(DamagedPackage, EveryCutOfOlderLayouts)
{
	const FPackageImage Legacy = BuildLegacySamplePackage();
	CheckEveryCut({ "V 91", Legacy, MeshNamesOf(Legacy) });

	// Per-section streams, nodes and UV streams of a licensee version below 13.
	FPackageWriter Writer(128, 12);
	FMeshDesc Mesh = MakeTwoSectionMesh(TEXT("Blocky"));
	for (FSectionDesc& Section : Mesh.Sections)
	{
		Section.BlockVertices = 3;
		Section.BlockIndices = 6;
		Section.BlockIndices2 = 2;
		Section.BlockUVStreams.AddItem(3);
	}
	Mesh.Nodes.AddItem(FLegacyNodeDesc(2, 0));
	Mesh.Nodes.AddItem(FLegacyNodeDesc(0, 0));
	Writer.AddMesh(Mesh);
	const FPackageImage Old = Writer.Build();
	CheckEveryCut({ "V 128 L 12", Old, MeshNamesOf(Old) });
}

TEST(DamagedPackage, EveryCutWithTheExportTableLast)
{
	FPackageWriter Writer(128, 29);
	Writer.AddMesh(MakeWedgeMesh(TEXT("Wedge")));
	Writer.DataLast = 0;
	const FPackageImage Image = Writer.Build();
	const std::string Bytes = BytesOf(Image);
	const std::string Dir = MakeTempDir("cutlast");
	for (size_t Length = 0; Length < Bytes.size(); Length++)
	{
		const std::string Path = JoinPath(Dir, "cut.pkg");
		ASSERT_TRUE(WriteFileBytes(Path, Bytes.substr(0, Length)));
		const FLoadResult Result = Load(Path);
		ASSERT_TRUE(Result.Logged("Log: Invalid file: " + Path)) << Length << "\n"
		                                                         << Result.Joined();
		EXPECT_EQ(Result.NumExports, 0);
	}
}

/*-----------------------------------------------------------------------------
	Patched fields.
-----------------------------------------------------------------------------*/

enum EOutcome
{
	OUT_Invalid,    // "Invalid file", no tables
	OUT_AlphaFails, // Alpha not read, with the reason in Text; Beta fine
	OUT_Fine,       // both meshes read
	OUT_NoAlpha,    // Alpha is not a mesh at all; Beta fine
	OUT_NoMeshes,   // tables read, nothing of class StaticMesh
	OUT_Fatal,      // the fatal error whose text is Text
};

struct FDamageCase
{
	const char* What;
	EOutcome Outcome;
	const char* Text;
	std::function<void(FMeshDesc& Alpha)> EditMesh;
	std::function<void(FPackageWriter& Writer)> EditTables; // after every export was added
	std::function<void(FPackageImage& Image)> Patch;
	INT V = 128;
	INT L = 29;
};

// Alpha (a cube, whose last property has a 4-byte size field), Beta (a
// wedge), Gamma (another class, no data) and Delta (another class, data).
FPackageImage BuildDamageFixture(const FDamageCase& Case)
{
	FPackageWriter Writer(Case.V, Case.L);
	const INT Lib = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("Lib"));
	const INT Rock = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Lib, TEXT("Rock"));
	const INT Moss = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Lib, TEXT("Moss"));
	const INT TextureClass = Writer.AddImport(TEXT("Core"), TEXT("Class"), 0, TEXT("Texture"));

	FMeshDesc Alpha = MakeCubeMesh(TEXT("Alpha"));
	Alpha.Materials.AddItem(FMaterialDesc(Rock));
	Alpha.Materials.AddItem(FMaterialDesc(3)); // Gamma
	Alpha.Materials.AddItem(FMaterialDesc(4)); // Delta
	FPropertyDesc Tuning = IntPropertyDesc(TEXT("Tuning"), 50);
	Tuning.SizeCode = 0x70;
	Alpha.PropertiesAfter.AddItem(Tuning);
	Alpha.Chunks.AddItem(FLegacyChunkDesc(Rock, 4));
	Alpha.Nodes.AddItem(FLegacyNodeDesc(2, 0));
	Alpha.Sections[0].BlockVertices = 2;
	Alpha.Sections[0].BlockIndices = 3;
	if (Case.EditMesh)
		Case.EditMesh(Alpha);
	Writer.AddMesh(Alpha);

	FMeshDesc Beta = MakeWedgeMesh(TEXT("Beta"));
	Beta.Materials.AddItem(FMaterialDesc(Moss));
	Beta.Materials.AddItem(FMaterialDesc(Rock));
	Writer.AddMesh(Beta);

	FExportDesc Gamma;
	Gamma.ObjectName = TEXT("Gamma");
	Gamma.ClassIndex = TextureClass;
	Writer.AddExport(Gamma);
	FExportDesc Delta;
	Delta.ObjectName = TEXT("Delta");
	Delta.ClassIndex = TextureClass;
	Delta.Data.AddZeroFilled(9);
	Writer.AddExport(Delta);

	if (Case.EditTables)
		Case.EditTables(Writer);
	FPackageImage Image = Writer.Build();
	if (Case.Patch)
		Case.Patch(Image);
	return Image;
}

std::function<void(FMeshDesc&)> Count(const char* Label, INT Value)
{
	return [=](FMeshDesc& Mesh) {
		Mesh.CountOverrides.AddItem(FCountOverride{ ToF(Label), Value });
	};
}

std::function<void(FPackageImage&)> Summary(const char* Field, DWORD Value)
{
	return [=](FPackageImage& Image)
	{ Image.Patch32(Image.Offset(*ToF(std::string("Summary.") + Field)), Value); };
}

std::function<void(FPackageImage&)> SummaryBy(const char* Field, INT Delta)
{
	return [=](FPackageImage& Image)
	{
		const INT At = Image.Offset(*ToF(std::string("Summary.") + Field));
		DWORD Value;
		memcpy(&Value, Image.Bytes.GetTypedData() + At, 4);
		Image.Patch32(At, Value + Delta);
	};
}

std::function<void(FPackageImage&)> Byte(const char* Label, INT Delta, BYTE Value)
{
	return [=](FPackageImage& Image) { Image.Patch8(Image.Offset(*ToF(Label)) + Delta, Value); };
}

// The Tuning property's size field, relative to the bytes left in Alpha.
std::function<void(FPackageImage&)> TuningSize(INT Value, bool RelativeToRest = false)
{
	return [=](FPackageImage& Image)
	{
		INT Size = Value;
		if (RelativeToRest)
			Size += Image.Offset(TEXT("Alpha/End"))
			        - Image.Offset(TEXT("Alpha/PropertyAfter[0].Value"));
		Image.Patch32(Image.Offset(TEXT("Alpha/PropertyAfter[0].Size")), (DWORD)Size);
	};
}

std::function<void(FPackageWriter&)> AlphaRecord(std::function<void(FExportDesc&)> Edit)
{
	return [=](FPackageWriter& Writer) { Edit(Writer.Exports[0]); };
}

// Alpha's recorded data size, absolute or relative to the data it really has.
std::function<void(FPackageWriter&)> AlphaSerialSize(INT Value, bool RelativeToData = false)
{
	return AlphaRecord(
	    [=](FExportDesc& E)
	    {
		    E.OverrideSerialSize = 1;
		    E.SerialSize = RelativeToData ? E.Data.Num() + Value : Value;
	    });
}

std::function<void(FPackageWriter&)> AlphaSerialOffset(INT Value)
{
	return AlphaRecord(
	    [=](FExportDesc& E)
	    {
		    E.OverrideSerialOffset = 1;
		    E.SerialOffset = Value;
	    });
}

const char* const NEGATIVE = "a count is negative";
const char* const TOO_LARGE = "a count is larger than its data could hold";
const char* const PAST_END = "reading runs past the end of its data";
const char* const OUTSIDE = "its data lies outside the file";

std::vector<FDamageCase> DamageCases()
{
	std::vector<FDamageCase> Cases = {
		// The summary's counts and offsets.
		{ "NameCount -1", OUT_Invalid, "", nullptr, nullptr, Summary("NameCount", 0xFFFFFFFF) },
		{ "NameCount 0x7FFFFFFF", OUT_Invalid, "", nullptr, nullptr,
		  Summary("NameCount", 0x7FFFFFFF) },
		{ "NameCount 0x100000", OUT_Invalid, "", nullptr, nullptr, Summary("NameCount", 0x100000) },
		{ "NameCount one short", OUT_Fatal, "Bad name index", nullptr, nullptr,
		  SummaryBy("NameCount", -1) },
		{ "NameOffset -1", OUT_Invalid, "", nullptr, nullptr, Summary("NameOffset", 0xFFFFFFFF) },
		{ "NameOffset 0x7FFFFFFF", OUT_Invalid, "", nullptr, nullptr,
		  Summary("NameOffset", 0x7FFFFFFF) },
		{ "NameOffset at the end of the file", OUT_Invalid, "", nullptr, nullptr,
		  [](FPackageImage& Image)
		  { Image.Patch32(Image.Offset(TEXT("Summary.NameOffset")), Image.Bytes.Num()); } },
		{ "ImportCount -1", OUT_Invalid, "", nullptr, nullptr, Summary("ImportCount", 0xFFFFFFFF) },
		{ "ImportCount 0x7FFFFFFF", OUT_Invalid, "", nullptr, nullptr,
		  Summary("ImportCount", 0x7FFFFFFF) },
		{ "ImportCount 0", OUT_NoMeshes, "", nullptr, nullptr, Summary("ImportCount", 0) },
		{ "ImportOffset -5", OUT_Invalid, "", nullptr, nullptr,
		  Summary("ImportOffset", 0xFFFFFFFB) },
		{ "ImportOffset past the end", OUT_Invalid, "", nullptr, nullptr,
		  [](FPackageImage& Image)
		  { Image.Patch32(Image.Offset(TEXT("Summary.ImportOffset")), Image.Bytes.Num() + 1); } },
		{ "ExportCount -1", OUT_Invalid, "", nullptr, nullptr, Summary("ExportCount", 0xFFFFFFFF) },
		{ "ExportCount 0x40000000", OUT_Invalid, "", nullptr, nullptr,
		  Summary("ExportCount", 0x40000000) },
		{ "ExportCount 0", OUT_NoMeshes, "", nullptr, nullptr, Summary("ExportCount", 0) },
		{ "ExportCount one short", OUT_Fine, "", nullptr, nullptr, SummaryBy("ExportCount", -1) },
		{ "ExportOffset -1", OUT_Invalid, "", nullptr, nullptr,
		  Summary("ExportOffset", 0xFFFFFFFF) },
		{ "ExportOffset 0x80000000", OUT_Invalid, "", nullptr, nullptr,
		  Summary("ExportOffset", 0x80000000) },
		{ "generation count 0", OUT_Invalid, "", nullptr, nullptr, Summary("GenerationCount", 0) },
		{ "generation count 20", OUT_Invalid, "", nullptr, nullptr,
		  Summary("GenerationCount", 20) },
		{ "generation count -1", OUT_Invalid, "", nullptr, nullptr,
		  Summary("GenerationCount", 0xFFFFFFFF) },
		{ "generation count 0x7FFFFFFF", OUT_Invalid, "", nullptr, nullptr,
		  Summary("GenerationCount", 0x7FFFFFFF) },

		// Name entries.
		{ "name length 0", OUT_Invalid, "", nullptr, nullptr, Byte("Name[0]", 0, 0) },
		{ "name length 128", OUT_Invalid, "", nullptr, nullptr, Byte("Name[0]", 0, 128) },
		{ "name length 255", OUT_Invalid, "", nullptr, nullptr, Byte("Name[0]", 0, 255) },
		{ "name length one short", OUT_Invalid, "", nullptr, nullptr, Byte("Name[0]", 0, 4) },
		{ "name without its zero", OUT_Invalid, "", nullptr, nullptr, Byte("Name[0]", 5, 'x') },
		{ "last name length 0", OUT_Invalid, "", nullptr, nullptr,
		  [](FPackageImage& Image) { Image.Patch8(Image.NameEntryOffsets.Last(), 0); } },

		// Name and object references in the tables.
		{ "import name index out of range", OUT_Fatal, "Bad name index 63/", nullptr, nullptr,
		  Byte("Import[0].ObjectName", 0, 0x3F) },
		{ "mesh name index out of range", OUT_Fatal, "Bad name index 63/", nullptr, nullptr,
		  Byte("Alpha/None", 0, 0x3F) },
		{ "negative name index", OUT_Fatal, "Bad name index -1/", nullptr, nullptr,
		  Byte("Alpha/None", 0, 0x81) },
		{ "class index 0x7FFFFFFF", OUT_NoAlpha, "", nullptr,
		  AlphaRecord([](FExportDesc& E) { E.ClassIndex = 0x7FFFFFFF; }), nullptr },
		{ "class index most negative", OUT_NoAlpha, "", nullptr,
		  AlphaRecord([](FExportDesc& E) { E.ClassIndex = (INT)0x80000000; }), nullptr },
		{ "class index refers to itself", OUT_NoAlpha, "", nullptr,
		  AlphaRecord([](FExportDesc& E) { E.ClassIndex = 1; }), nullptr },
		{ "material outer refers to itself", OUT_Fine, "", nullptr,
		  [](FPackageWriter& W) { W.Imports[1].PackageIndex = -2; }, nullptr },
		{ "material outer in a cycle", OUT_Fine, "", nullptr,
		  [](FPackageWriter& W) { W.Imports[0].PackageIndex = -2; }, nullptr },
		{ "material outer out of range", OUT_Fine, "", nullptr,
		  [](FPackageWriter& W)
		  {
		      W.Imports[1].PackageIndex = (INT)0x80000000;
		      W.Imports[2].PackageIndex = 0x7FFFFFFF;
		  },
		  nullptr },
		{ "material references out of range", OUT_Fine, "",
		  [](FMeshDesc& M)
		  {
		      M.Materials.AddItem(FMaterialDesc(0x7FFFFFFF));
		      M.Materials.AddItem(FMaterialDesc((INT)0x80000000));
		      M.Materials.AddItem(FMaterialDesc(-1000));
		  },
		  nullptr, nullptr },
		{ "placeholder whose export data lies outside", OUT_Fine, "", nullptr,
		  [](FPackageWriter& W)
		  {
		      W.Exports[3].OverrideSerialOffset = 1;
		      W.Exports[3].SerialOffset = 0x7FFFFFF0;
		  },
		  nullptr },

		// Alpha's record in the export table.
		{ "SerialSize 0", OUT_AlphaFails, "it has no data", nullptr, AlphaSerialSize(0), nullptr },
		{ "SerialSize -1", OUT_AlphaFails, "it has no data", nullptr, AlphaSerialSize(-1),
		  nullptr },
		{ "SerialSize one short", OUT_AlphaFails, PAST_END, nullptr, AlphaSerialSize(-1, true),
		  nullptr },
		{ "SerialSize one more", OUT_Fine, "", nullptr, AlphaSerialSize(1, true), nullptr },
		{ "SerialSize 0x7FFFFFFF", OUT_AlphaFails, OUTSIDE, nullptr, AlphaSerialSize(0x7FFFFFFF),
		  nullptr },
		{ "SerialOffset -1", OUT_AlphaFails, OUTSIDE, nullptr, AlphaSerialOffset(-1), nullptr },
		{ "SerialOffset most negative", OUT_AlphaFails, OUTSIDE, nullptr,
		  AlphaSerialOffset((INT)0x80000000), nullptr },
		{ "SerialOffset past the end", OUT_AlphaFails, OUTSIDE, nullptr,
		  AlphaSerialOffset(0x7FFFFFF0), nullptr },

		// Property sizes.
		{ "property size -5", OUT_AlphaFails, "a property size is negative", nullptr, nullptr,
		  TuningSize(-5) },
		{ "property size most negative", OUT_AlphaFails, "a property size is negative", nullptr,
		  nullptr, TuningSize((INT)0x80000000) },
		{ "property size 0x7FFFFFFF", OUT_AlphaFails, "a property runs past the end of its data",
		  nullptr, nullptr, TuningSize(0x7FFFFFFF) },
		{ "property size one past its data", OUT_AlphaFails,
		  "a property runs past the end of its data", nullptr, nullptr, TuningSize(1, true) },
		{ "property size all of its data", OUT_AlphaFails, PAST_END, nullptr, nullptr,
		  TuningSize(0, true) },
		// Materials' size byte, count, first flag and first reference (-2, the
		// byte 0x82) become a four-byte size: negative.
		{ "Materials size code 0x70", OUT_AlphaFails, "a property size is negative", nullptr,
		  nullptr, Byte("Alpha/Materials.Info", 0, 0x79) },
		// Tuning's size field is taken for its value, and its value, 50, for the next name.
		{ "Tuning size code 0x20", OUT_Fatal, "Bad name index 50/", nullptr, nullptr,
		  Byte("Alpha/PropertyAfter[0].Info", 0, 0x22) },
		{ "compact count byte with the sign bit", OUT_AlphaFails, NEGATIVE, nullptr, nullptr,
		  Byte("Alpha/Vertices.Count", 0, 0x88) },

		// Counts in Alpha's data.
		{ "Materials.Count -1", OUT_AlphaFails, NEGATIVE, Count("Materials.Count", -1), nullptr,
		  nullptr },
		{ "Materials.Count 100000", OUT_AlphaFails, TOO_LARGE, Count("Materials.Count", 100000),
		  nullptr, nullptr },
		{ "Sections.Count -1", OUT_AlphaFails, NEGATIVE, Count("Sections.Count", -1), nullptr,
		  nullptr },
		{ "Sections.Count 0x7FFFFFFF", OUT_AlphaFails, TOO_LARGE,
		  Count("Sections.Count", 0x7FFFFFFF), nullptr, nullptr },
		{ "Sections.Count most negative", OUT_AlphaFails, NEGATIVE,
		  Count("Sections.Count", (INT)0x80000000), nullptr, nullptr },
		{ "Vertices.Count -1", OUT_AlphaFails, NEGATIVE, Count("Vertices.Count", -1), nullptr,
		  nullptr },
		{ "Vertices.Count 0x20000000", OUT_AlphaFails, TOO_LARGE,
		  Count("Vertices.Count", 0x20000000), nullptr, nullptr },
		{ "Colors.Count 0x40000000", OUT_AlphaFails, TOO_LARGE, Count("Colors.Count", 0x40000000),
		  nullptr, nullptr },
		{ "Colors2.Count -7", OUT_AlphaFails, NEGATIVE, Count("Colors2.Count", -7), nullptr,
		  nullptr },
		{ "UVStreams.Count 0x7FFFFFFF", OUT_AlphaFails, TOO_LARGE,
		  Count("UVStreams.Count", 0x7FFFFFFF), nullptr, nullptr },
		{ "UVStream[0].Count -2", OUT_AlphaFails, NEGATIVE, Count("UVStream[0].Count", -2), nullptr,
		  nullptr },
		{ "Indices.Count one more", OUT_AlphaFails, PAST_END, Count("Indices.Count", 37), nullptr,
		  nullptr },
		{ "Indices.Count three more", OUT_AlphaFails, TOO_LARGE, Count("Indices.Count", 39),
		  nullptr, nullptr },
		{ "Indices.Count one less", OUT_Fine, "", Count("Indices.Count", 35), nullptr, nullptr },
	};

	// Counts of the older layouts.
	FDamageCase Chunks = { "Chunks.Count -1 (V 91)",  OUT_AlphaFails, NEGATIVE,
		                   Count("Chunks.Count", -1), nullptr,        nullptr };
	Chunks.V = 91;
	FDamageCase ChunkBytes = { "Chunk[0].Count 0x7FFFFFFF (V 91)",  OUT_AlphaFails, TOO_LARGE,
		                       Count("Chunk[0].Count", 0x7FFFFFFF), nullptr,        nullptr };
	ChunkBytes.V = 91;
	FDamageCase Nodes = { "Nodes.Count 0x1000000 (V 91, L 12)", OUT_AlphaFails, TOO_LARGE,
		                  Count("Nodes.Count", 0x1000000),      nullptr,        nullptr };
	Nodes.V = 91;
	Nodes.L = 12;
	FDamageCase NodeValues = { "Node[0].Count -1 (V 128, L 12)", OUT_AlphaFails, NEGATIVE,
		                       Count("Node[0].Count", -1),       nullptr,        nullptr };
	NodeValues.L = 12;
	FDamageCase Block = {
		"Section[0].BlockVertices 0x7FFFFFFF (V 128, L 12)", OUT_AlphaFails, TOO_LARGE,
		Count("Section[0].BlockVertices", 0x7FFFFFFF),       nullptr,        nullptr
	};
	Block.L = 12;
	FDamageCase BlockUVs = {
		"Section[0].BlockUVStreams -3 (V 111, L 12)", OUT_AlphaFails, NEGATIVE,
		Count("Section[0].BlockUVStreams", -3),       nullptr,        nullptr
	};
	BlockUVs.V = 111;
	BlockUVs.L = 12;
	for (const FDamageCase& Case : { Chunks, ChunkBytes, Nodes, NodeValues, Block, BlockUVs })
		Cases.push_back(Case);
	return Cases;
}

void CheckOutcome(const FDamageCase& Case, const FLoadResult& Result, const std::string& Path)
{
	const INT Warnings = Result.Count("could not be read");
	switch (Case.Outcome)
	{
	case OUT_Invalid:
		EXPECT_TRUE(Result.Logged("Log: Invalid file: " + Path)) << Result.Joined();
		EXPECT_TRUE(Result.LoadFailed);
		EXPECT_EQ(Result.NumExports, 0);
		EXPECT_EQ(Result.NumNames, 0);
		EXPECT_EQ(Result.Count("Found StaticMesh"), 0);
		break;
	case OUT_AlphaFails:
		EXPECT_TRUE(
		    Result.Logged(std::string("Warning: StaticMesh Alpha could not be read: ") + Case.Text))
		    << Result.Joined();
		EXPECT_EQ(Warnings, 1) << Result.Joined();
		EXPECT_TRUE(Result.LoadFailed);
		EXPECT_EQ(Result.Meshes, std::vector<std::string>{ "Beta" });
		break;
	case OUT_Fine:
	case OUT_NoAlpha:
	case OUT_NoMeshes:
	{
		EXPECT_EQ(Warnings, 0) << Result.Joined();
		EXPECT_FALSE(Result.LoadFailed) << Result.Joined();
		EXPECT_EQ(Result.Count("Invalid file"), 0);
		std::vector<std::string> Meshes;
		if (Case.Outcome == OUT_Fine)
			Meshes = { "Alpha", "Beta" };
		else if (Case.Outcome == OUT_NoAlpha)
			Meshes = { "Beta" };
		EXPECT_EQ(Result.Meshes, Meshes);
		break;
	}
	case OUT_Fatal:
		break;
	}
	// Beta is never touched by Alpha's damage.
	for (size_t i = 0; i < Result.Meshes.size(); i++)
	{
		if (Result.Meshes[i] == "Beta")
		{
			EXPECT_EQ(Result.MeshVertexCounts[i], Case.L >= 13 ? 6 : 0);
		}
	}
}

TEST(DamagedPackage, PatchedFieldsEndInTheirOutcome)
{
	const std::string Dir = MakeTempDir("patched");
	INT Number = 0;
	for (const FDamageCase& Case : DamageCases())
	{
		if (Case.Outcome == OUT_Fatal)
			continue;
		SCOPED_TRACE(Case.What);
		const FPackageImage Image = BuildDamageFixture(Case);
		const std::string Path = JoinPath(Dir, "case" + std::to_string(Number++) + ".pkg");
		ASSERT_TRUE(WriteFileBytes(Path, BytesOf(Image)));
		const FLoadResult Result = Load(Path);
		ExpectBoundedMemory(Result, Image.Bytes.Num());
		CheckOutcome(Case, Result, Path);
	}
}

TEST(DamagedPackageDeathTest, BadNameReferencesStayFatal)
{
	const std::string Dir = MakeTempDir("fatal");
	INT Number = 0;
	for (const FDamageCase& Case : DamageCases())
	{
		if (Case.Outcome != OUT_Fatal)
			continue;
		SCOPED_TRACE(Case.What);
		const FPackageImage Image = BuildDamageFixture(Case);
		const std::string Path = JoinPath(Dir, "fatal" + std::to_string(Number++) + ".pkg");
		ASSERT_TRUE(WriteFileBytes(Path, BytesOf(Image)));
		EXPECT_EXIT(
		    {
			    EchoLogToStderr();
			    GWarn = &GQuietWarn;
			    FLinkerLoad Linker(*ToF(Path));
		    },
		    testing::ExitedWithCode(1), Case.Text);
	}
}

// The fixture itself reads cleanly in every version pair the cases use.
TEST(DamagedPackage, TheUndamagedFixtureIsFine)
{
	const std::string Dir = MakeTempDir("fixture");
	for (auto Versions : { std::make_pair(128, 29), std::make_pair(91, 29), std::make_pair(91, 12),
	                       std::make_pair(128, 12), std::make_pair(111, 12) })
	{
		FDamageCase Case = { "undamaged", OUT_Fine, "", nullptr, nullptr, nullptr };
		Case.V = Versions.first;
		Case.L = Versions.second;
		SCOPED_TRACE(testing::Message() << "V " << Case.V << " L " << Case.L);
		const FPackageImage Image = BuildDamageFixture(Case);
		const std::string Path = JoinPath(Dir, "fixture" + std::to_string(Case.V) + "-"
		                                           + std::to_string(Case.L) + ".pkg");
		ASSERT_TRUE(WriteFileBytes(Path, BytesOf(Image)));
		const FLoadResult Result = Load(Path);
		CheckOutcome(Case, Result, Path);
	}
}
} // namespace
