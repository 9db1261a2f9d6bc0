// The built tool on damaged packages: every case must end in a defined way.
//
// Each package is made with the package writer and then damaged: cut short,
// a field patched with a huge, negative or off-by-one value, references that
// loop or point outside their tables, a mesh whose sections and indices point
// outside its buffers. The tool runs as a separate process (a copy of it in a
// scratch folder, so that its log and output folders land there), and every
// case must:
// - end with exit code 0 or 2; 1 only for the one fatal error the package
//   format defines, a name reference outside the name table, with its line in
//   the log;
// - name the problem on the console whenever it ends with 2;
// - write nothing but OBJ files, and those only into the package's folder;
// - and, run in-process through the package fuzz program's entry, ask for no
//   block larger than the file's size justifies.
#include "TestSupport.h"
#include "../fuzz/FuzzTargets.h"
#include "CraftedPackages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
/*-----------------------------------------------------------------------------
	Running the tool.
-----------------------------------------------------------------------------*/

// Every run under Wine costs about 0.3 s; the Windows build gets an even
// spread of the cut points instead of all of them.
bool IsWindowsBuild()
{
	const std::string Exe = MeshtoolExe();
	return Exe.size() > 4 && Exe.compare(Exe.size() - 4, 4, ".exe") == 0;
}

// Every file and folder below Dir, as paths relative to it ('/' between levels).
void ListTree(const std::string& Dir, const std::string& Prefix, std::set<std::string>& Out)
{
	TArray<FString> Files, Folders;
	const FString Pattern = ToF(Dir + Prefix) + TEXT("*");
	GFileManager->FindFiles(Files, *Pattern, 1, 0);
	GFileManager->FindFiles(Folders, *Pattern, 0, 1);
	for (const FString& File : Files)
		Out.insert(Prefix + ToStd(File));
	for (const FString& Folder : Folders)
	{
		Out.insert(Prefix + ToStd(Folder) + "/");
		ListTree(Dir, Prefix + ToStd(Folder) + "/", Out);
	}
}

struct FRun
{
	int ExitCode = -1;
	std::vector<std::string> Console;
	std::string Log;
	std::vector<std::string> Written; // files new in the scratch folder, relative to it
};

// The texts that name a damaged package's problem on the console.
const char* const GProblemTexts[] = {
	"Invalid file: ",
	"Couldn't load or invalid file: ",
	" could not be read: ",
	" has faces outside its buffers",
	" has no vertices or surfs!",
	" size mismatch ",
	"Couldn't save file: ",
	"Couldn't create folder: ",
};

bool NamesProblem(const std::vector<std::string>& Console)
{
	for (const std::string& Line : Console)
		for (const char* Text : GProblemTexts)
			if (Line.find(Text) != std::string::npos)
				return true;
	return false;
}

std::string Joined(const std::vector<std::string>& Lines)
{
	std::string Text;
	for (const std::string& Line : Lines)
		Text += "  " + Line + "\n";
	return Text;
}

class DamagedRun : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		Dir = MakeTempDir("damaged-run");
		ASSERT_FALSE(Dir.empty());
		Exe = CopyMeshtool(Dir);
		ASSERT_FALSE(Exe.empty());
		Scratch = FuzzMakeScratchDir(TEXT("damaged-run-inprocess"));
		ASSERT_FALSE(Scratch.IsEmpty());
	}
	static void TearDownTestSuite()
	{
		GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
		GFileManager->DeleteDirectory(*Scratch, 0, 1);
	}

	// Runs the tool on Bytes saved as Name.pkg; the package and its output
	// folder are removed again afterwards.
	static FRun Run(const std::string& Name, const TArray<BYTE>& Bytes)
	{
		FRun Result;
		const std::string Package = Dir + Name + ".pkg";
		EXPECT_TRUE(
		    WriteFileBytes(Package, std::string((const char*)Bytes.GetTypedData(), Bytes.Num())));
		std::set<std::string> Before;
		ListTree(Dir, "", Before);
		std::string Output;
		Result.ExitCode = RunProgram(Exe, { Package }, &Output, true);
		Result.Console = SplitLines(Output);
		ReadFileBytes(Dir + "meshtool.log", Result.Log);
		std::set<std::string> After;
		ListTree(Dir, "", After);
		for (const std::string& Path : After)
			if (!Before.count(Path) && Path != "meshtool.log")
				Result.Written.push_back(Path);
		GFileManager->DeleteDirectory(*ToF(Dir + Name), 0, 1);
		GFileManager->Delete(*ToF(Package), 0, 1);
		return Result;
	}

	// The promises every damaged package must keep; returns the run for
	// checks of its own.
	static FRun ExpectSound(const std::string& Name, const TArray<BYTE>& Bytes)
	{
		const FRun Result = Run(Name, Bytes);
		const std::string Context = "case " + Name + ", console:\n" + Joined(Result.Console);
		if (Result.ExitCode == 1)
		{
			EXPECT_NE(Result.Log.find("Bad name index "), std::string::npos)
			    << "exit code 1 without the fatal error of a damaged name reference; " << Context
			    << "log:\n"
			    << Result.Log;
		}
		else
		{
			EXPECT_TRUE(Result.ExitCode == 0 || Result.ExitCode == 2)
			    << "exit code " << Result.ExitCode << "; " << Context;
		}
		if (Result.ExitCode == 2)
		{
			EXPECT_TRUE(NamesProblem(Result.Console))
			    << "failed without naming the problem; " << Context;
		}
		for (const std::string& Path : Result.Written)
		{
			const bool InFolder =
			    Path == Name + "/"
			    || (Path.compare(0, Name.size() + 1, Name + "/") == 0
			        && Path.find('/', Name.size() + 1) == std::string::npos && Path.size() > 4
			        && Path.compare(Path.size() - 4, 4, ".obj") == 0);
			EXPECT_TRUE(InFolder) << "wrote " << Path << " outside its output folder; " << Context;
		}
		EXPECT_EQ("", ToStd(FuzzPackage(Bytes.GetTypedData(), Bytes.Num(), Scratch)))
		    << "in-process, " << Context;
		return Result;
	}

	static std::string Dir;
	static std::string Exe;
	static FString Scratch;
};
std::string DamagedRun::Dir;
std::string DamagedRun::Exe;
FString DamagedRun::Scratch;

bool ConsoleHas(const FRun& Result, const std::string& Text)
{
	for (const std::string& Line : Result.Console)
		if (Line.find(Text) != std::string::npos)
			return true;
	return false;
}

int CountObjFiles(const FRun& Result)
{
	int Count = 0;
	for (const std::string& Path : Result.Written)
		if (Path.size() > 4 && Path.compare(Path.size() - 4, 4, ".obj") == 0)
			Count++;
	return Count;
}

/*-----------------------------------------------------------------------------
	The packages.
-----------------------------------------------------------------------------*/

// Two meshes with materials behind an import chain, tables after the data: the
// shape of the shipped sample, small enough to cut at every boundary.
FPackageImage BuildVictim(INT FileVersion = 128, INT LicenseeVersion = 29)
{
	FPackageWriter Writer(FileVersion, LicenseeVersion);
	const INT Outer = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("Engine"));
	const INT Rock = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Outer, TEXT("Rock"));
	FMeshDesc Cube = MakeCubeMesh(TEXT("Cube"));
	Cube.Materials.AddItem(FMaterialDesc(Rock));
	Writer.AddMesh(Cube);
	FMeshDesc Panel = MakeTwoSectionMesh(TEXT("Panel"));
	Panel.Materials.AddItem(FMaterialDesc(Rock));
	Panel.Materials.AddItem(FMaterialDesc(-99));
	Writer.AddMesh(Panel);
	return Writer.Build();
}

// The lengths worth cutting at: around every table, record, field and export
// boundary the writer marked, and the summary's own.
std::vector<int> CutPoints(const FPackageImage& Image)
{
	std::set<int> Points = { 0, 1, 4, 35, 36, 52, 55, 56, 63, 64 };
	auto Around = [&](int At)
	{
		for (int d = -1; d <= 1; d++)
			Points.insert(At + d);
	};
	Around(Image.NameOffset);
	Around(Image.ImportOffset);
	Around(Image.ExportOffset);
	for (INT At : Image.NameEntryOffsets)
		Around(At);
	for (INT At : Image.ImportRecordOffsets)
		Around(At);
	for (INT At : Image.ExportRecordOffsets)
		Around(At);
	for (INT i = 0; i < Image.ExportDataOffsets.Num(); i++)
		if (Image.ExportDataOffsets[i] >= 0)
		{
			Around(Image.ExportDataOffsets[i]);
			Around(Image.ExportDataOffsets[i] + Image.ExportDataSizes[i]);
		}
	for (const FFieldMark& Mark : Image.Marks)
	{
		Around(Mark.Offset);
		Around(Mark.Offset + Mark.Size);
	}
	std::vector<int> Result;
	for (int At : Points)
		if (At >= 0 && At < Image.Bytes.Num())
			Result.push_back(At);
	return Result;
}

// The first Count bytes, in a buffer of their own.
TArray<BYTE> Prefix(const FPackageImage& Image, int Count)
{
	TArray<BYTE> Bytes;
	if (Count > 0)
	{
		Bytes.Add(Count);
		memcpy(Bytes.GetTypedData(), Image.Bytes.GetTypedData(), Count);
	}
	return Bytes;
}

/*-----------------------------------------------------------------------------
	Truncation.
-----------------------------------------------------------------------------*/

TEST_F(DamagedRun, EveryTruncatedPrefixFailsCleanly)
{
	const FPackageImage Images[] = { BuildVictim(), BuildLegacySamplePackage() };
	for (int v = 0; v < 2; v++)
	{
		const FPackageImage& Image = Images[v];
		const FRun Whole = ExpectSound("whole" + std::to_string(v), Image.Bytes);
		ASSERT_EQ(0, Whole.ExitCode) << Joined(Whole.Console);
		ASSERT_GE(CountObjFiles(Whole), 1);

		std::vector<int> Cuts = CutPoints(Image);
		// Natively every 16th length as well; under Wine an even spread of
		// the boundaries.
		if (IsWindowsBuild())
		{
			std::vector<int> Spread;
			const size_t Keep = 16;
			for (size_t i = 0; i < Keep && i < Cuts.size(); i++)
				Spread.push_back(Cuts[i * Cuts.size() / std::min(Keep, Cuts.size())]);
			Cuts = Spread;
		}
		else
			for (int At = 0; At < Image.Bytes.Num(); At += 16)
				Cuts.push_back(At);
		std::sort(Cuts.begin(), Cuts.end());
		Cuts.erase(std::unique(Cuts.begin(), Cuts.end()), Cuts.end());

		for (int Length : Cuts)
		{
			// The tables are at the end of the file, so whatever is cut away
			// leaves a table or a mesh's data short: the run must fail.
			const FRun Result = ExpectSound(
			    "cut" + std::to_string(v) + "_" + std::to_string(Length), Prefix(Image, Length));
			EXPECT_EQ(2, Result.ExitCode) << "prefix of " << Length << " bytes:\n"
			                              << Joined(Result.Console);
		}
	}
}

/*-----------------------------------------------------------------------------
	Patched fields.
-----------------------------------------------------------------------------*/

// Exit code and console text a patched package must give; -1 when the outcome
// depends on what the shifted bytes happen to hold (the promises still apply).
struct FPatchCase
{
	const char* Field;
	DWORD Value;
	int Bytes; // 4: a 32-bit field; 1: one byte (a length, a compact index byte)
	int ExitCode;
	const char* Console; // a text the console must show, or null
};

// Values relative to the field's current one are marked by these.
enum : DWORD
{
	PLUS_ONE = 0xF0000001,
	MINUS_ONE = 0xF0000002,
};

TEST_F(DamagedRun, PatchedSummaryAndTableFields)
{
	static const FPatchCase Cases[] = {
		{ "Summary.NameCount", 0xFFFFFFFF, 4, 2, "Invalid file: " },
		{ "Summary.NameCount", 0x7FFFFFFF, 4, 2, "Invalid file: " },
		{ "Summary.NameCount", 0x80000000, 4, 2, "Invalid file: " },
		{ "Summary.NameCount", PLUS_ONE, 4, -1, nullptr },
		{ "Summary.NameCount", MINUS_ONE, 4, -1, nullptr },
		{ "Summary.NameOffset", 0xFFFFFFFF, 4, 2, "Invalid file: " },
		{ "Summary.NameOffset", 0x7FFFFFFF, 4, 2, "Invalid file: " },
		{ "Summary.NameOffset", PLUS_ONE, 4, -1, nullptr },
		{ "Summary.ImportCount", 0xFFFFFFFF, 4, 2, "Invalid file: " },
		{ "Summary.ImportCount", 0x7FFFFFFF, 4, 2, "Invalid file: " },
		{ "Summary.ImportCount", PLUS_ONE, 4, -1, nullptr },
		{ "Summary.ImportOffset", 0x80000000, 4, 2, "Invalid file: " },
		{ "Summary.ImportOffset", MINUS_ONE, 4, -1, nullptr },
		{ "Summary.ExportCount", 0xFFFFFFFF, 4, 2, "Invalid file: " },
		{ "Summary.ExportCount", 0x7FFFFFFF, 4, 2, "Invalid file: " },
		{ "Summary.ExportCount", PLUS_ONE, 4, -1, nullptr },
		{ "Summary.ExportCount", MINUS_ONE, 4, 0, nullptr },
		{ "Summary.ExportOffset", 0x7FFFFFFF, 4, 2, "Invalid file: " },
		{ "Summary.ExportOffset", PLUS_ONE, 4, -1, nullptr },
		{ "Summary.GenerationCount", 0, 4, 2, "Invalid file: " },
		{ "Summary.GenerationCount", 20, 4, 2, "Invalid file: " },
		{ "Summary.GenerationCount", 0xFFFFFFFF, 4, 2, "Invalid file: " },
		{ "Name[1]", 0, 1, 2, "Invalid file: " },
		{ "Name[1]", 0x80, 1, 2, "Invalid file: " },
		{ "Name[1]", 0xFF, 1, 2, "Invalid file: " },
		{ "Name[1]", PLUS_ONE, 1, -1, nullptr },
		{ "Name[1]", MINUS_ONE, 1, 2, "Invalid file: " },
		// A name reference outside the table is the one fatal error.
		{ "Export[0].ObjectName", 0x3F, 1, 1, nullptr },
		// Bit 6 asks for more bytes: the index grows far beyond the table.
		{ "Export[0].ObjectName", 0x7F, 1, 1, nullptr },
		// Negative zero reads as 0, the name None.
		{ "Export[0].ObjectName", 0x80, 1, 0, nullptr },
		{ "Export[0].ClassIndex", 0x3F, 1, 0, nullptr },
		{ "Export[0].ClassIndex", 0xBF, 1, 0, nullptr },
		{ "Export[1].PackageIndex", 0x7FFFFFFF, 4, 0, nullptr },
		{ "Export[1].ObjectFlags", 0x02000000, 4, -1, nullptr },
		{ "Import[1].PackageIndex", 0x80000000, 4, 0, nullptr },
	};

	const FPackageImage Image = BuildVictim();
	int Number = 0;
	for (const FPatchCase& Case : Cases)
	{
		FPackageImage Patched = Image;
		const INT At = Patched.Offset(*ToF(Case.Field));
		DWORD Old = 0;
		memcpy(&Old, Patched.Bytes.GetTypedData() + At, Case.Bytes);
		const DWORD Value = Case.Value == PLUS_ONE    ? Old + 1
		                    : Case.Value == MINUS_ONE ? Old - 1
		                                              : Case.Value;
		Patched.Patch(At, &Value, Case.Bytes);

		const FRun Result = ExpectSound("patch" + std::to_string(Number++), Patched.Bytes);
		const std::string What = std::string(Case.Field) + " = " + std::to_string((INT)Value);
		if (Case.ExitCode >= 0)
		{
			EXPECT_EQ(Case.ExitCode, Result.ExitCode) << What << "\n" << Joined(Result.Console);
		}
		if (Case.Console)
		{
			EXPECT_TRUE(ConsoleHas(Result, Case.Console)) << What << "\n" << Joined(Result.Console);
		}
		if (Case.ExitCode == 1)
		{
			EXPECT_NE(Result.Log.find("Bad name index "), std::string::npos) << What;
		}
	}
}

// Counts, sizes and offsets inside the export records and the mesh data, with
// the reason the tool gives for the mesh it cannot read.
TEST_F(DamagedRun, PatchedCountsSizesAndOffsets)
{
	struct FMeshCase
	{
		const char* Label; // a count of the mesh data, or an export field
		INT Value;
		const char* Console; // expected on the console; null: only the promises
	};
	static const FMeshCase Cases[] = {
		{ "Sections.Count", -1, "StaticMesh Cube could not be read: " },
		{ "Sections.Count", 0x7FFFFFFF, "StaticMesh Cube could not be read: " },
		{ "Sections.Count", 2, nullptr },
		{ "Vertices.Count", -2147483647 - 1, "StaticMesh Cube could not be read: " },
		{ "Vertices.Count", 0x0AAAAAAB, "StaticMesh Cube could not be read: " },
		{ "Vertices.Count", 9, nullptr },
		{ "Vertices.Count", 7, nullptr },
		{ "Colors.Count", 0x40000000, "StaticMesh Cube could not be read: " },
		{ "UVStreams.Count", 0x1C71C71C, "StaticMesh Cube could not be read: " },
		{ "UVStreams.Count", 2, nullptr },
		{ "UVStream[0].Count", -1, "StaticMesh Cube could not be read: " },
		{ "Indices.Count", 0x7FFFFFFF, "StaticMesh Cube could not be read: " },
		{ "Indices.Count", 37, "StaticMesh Cube could not be read: " },
		{ "Indices.Count", 35, nullptr },
		{ "Materials.Count", 0x7FFFFFFF, "StaticMesh Cube could not be read: " },
		{ "Materials.Count", -5, "StaticMesh Cube could not be read: " },
		{ "SerialSize", 0, "StaticMesh Cube could not be read: " },
		{ "SerialSize", -4, "StaticMesh Cube could not be read: " },
		{ "SerialSize", 0x7FFFFFFF, "StaticMesh Cube could not be read: " },
		{ "SerialSize", -1000, "StaticMesh Cube could not be read: " },
		{ "SerialOffset", -1, "StaticMesh Cube could not be read: " },
		{ "SerialOffset", 0x7FFFFFF0, "StaticMesh Cube could not be read: " },
		{ "SerialOffset", 3, nullptr },
		{ "MaterialsSize", -1, "StaticMesh Cube could not be read: " },
		{ "MaterialsSize", 0x7FFFFFFF, "StaticMesh Cube could not be read: " },
		// The loop goes back to where the stated size ends, into the value.
		{ "MaterialsSize", 2, nullptr },
	};

	int Number = 0;
	for (const FMeshCase& Case : Cases)
	{
		FPackageWriter Writer(128, 29);
		const INT Rock = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), 0, TEXT("Rock"));
		FMeshDesc Cube = MakeCubeMesh(TEXT("Cube"));
		Cube.Materials.AddItem(FMaterialDesc(Rock));
		const std::string Label = Case.Label;
		if (Label == "MaterialsSize")
		{
			Cube.MaterialsOverrideSize = 1;
			Cube.MaterialsDeclaredSize = Case.Value;
			Cube.MaterialsSizeCode = 0x70;
		}
		else if (Label != "SerialSize" && Label != "SerialOffset")
		{
			FCountOverride Override;
			Override.Label = ToF(Label);
			Override.Value = Case.Value;
			Cube.CountOverrides.AddItem(Override);
		}
		const INT Ref = Writer.AddMesh(Cube);
		// A second, sound mesh that must still come out.
		Writer.AddMesh(MakeWedgeMesh(TEXT("Wedge")));
		FExportDesc& Export = Writer.Exports[Ref - 1];
		if (Label == "SerialSize")
		{
			Export.OverrideSerialSize = 1;
			Export.SerialSize = Case.Value;
		}
		else if (Label == "SerialOffset")
		{
			Export.OverrideSerialOffset = 1;
			Export.SerialOffset = Case.Value;
		}
		const FPackageImage Image = Writer.Build();

		const FRun Result = ExpectSound("count" + std::to_string(Number++), Image.Bytes);
		const std::string What = Label + " = " + std::to_string(Case.Value);
		if (Case.Console)
		{
			EXPECT_TRUE(ConsoleHas(Result, Case.Console)) << What << "\n" << Joined(Result.Console);
		}
		if (Case.Console
		    && std::string(Case.Console).find("could not be read") != std::string::npos)
		{
			EXPECT_EQ(2, Result.ExitCode) << What;
		}
		if (Result.ExitCode != 1)
		{
			EXPECT_TRUE(std::find(Result.Written.begin(), Result.Written.end(),
			                      "count" + std::to_string(Number - 1) + "/Wedge.obj")
			            != Result.Written.end())
			    << What << ": the sound mesh was not written\n"
			    << Joined(Result.Console);
		}
	}
}

/*-----------------------------------------------------------------------------
	References and buffers.
-----------------------------------------------------------------------------*/

// Outer chains that loop or leave their tables still give a finite material
// path, and the mesh comes out.
TEST_F(DamagedRun, CyclicAndOutOfRangeOuterReferences)
{
	struct FChain
	{
		const char* Name;
		INT First, Second; // PackageIndex of the two imports the material hangs from
	};
	static const FChain Chains[] = {
		{ "self", -1, -1 },  // an import that is its own outer
		{ "pair", -2, -1 },  // two imports that are each other's outer
		{ "export", 1, -1 }, // through the mesh export, whose outer is import 1
		{ "far", 0x7FFFFFFF, 0 }, { "low", -2147483647 - 1, 0 },
		{ "outside", -100, 0 }, // past the end of the import table
	};
	for (const FChain& Chain : Chains)
	{
		FPackageWriter Writer(128, 29);
		const INT First =
		    Writer.AddImport(TEXT("Core"), TEXT("Package"), Chain.First, TEXT("Outer"));
		Writer.AddImport(TEXT("Core"), TEXT("Package"), Chain.Second, TEXT("Group"));
		const INT Material = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), First, TEXT("Rock"));
		FMeshDesc Cube = MakeCubeMesh(TEXT("Cube"));
		Cube.Materials.AddItem(FMaterialDesc(Material));
		const INT Mesh = Writer.AddMesh(Cube);
		Writer.Exports[Mesh - 1].PackageIndex = -1;

		const std::string Name = std::string("chain_") + Chain.Name;
		const FRun Result = ExpectSound(Name, Writer.Build().Bytes);
		EXPECT_EQ(0, Result.ExitCode) << Chain.Name << "\n" << Joined(Result.Console);
		EXPECT_EQ(1, CountObjFiles(Result)) << Chain.Name;
		EXPECT_NE(Result.Log.find(" - Mat 0 = "), std::string::npos) << Chain.Name;
	}
}

// Sections and indices that point outside the buffers: the faces that exist
// are written, the others reported, and the run says it lost something.
TEST_F(DamagedRun, SectionsAndIndicesOutsideTheirBuffers)
{
	struct FBufferCase
	{
		const char* Name;
		INT FirstIndex, NumTriangles; // of the cube's only section
		INT BadIndex;                 // an index value written at position 4; -1: none
	};
	static const FBufferCase Cases[] = {
		{ "first_past_end", 36, 1, -1 }, { "first_at_max", 0xFFFF, 0xFFFF, -1 },
		{ "too_many", 0, 13, -1 },       { "ends_past_end", 33, 2, -1 },
		{ "index_at_count", 0, 12, 8 },  { "index_max", 0, 12, 0xFFFF },
	};
	for (const FBufferCase& Case : Cases)
	{
		FPackageWriter Writer(128, 29);
		FMeshDesc Cube = MakeCubeMesh(TEXT("Cube"));
		Cube.Sections[0].FirstIndex = (_WORD)Case.FirstIndex;
		Cube.Sections[0].NumTriangles = (_WORD)Case.NumTriangles;
		if (Case.BadIndex >= 0)
			Cube.IndexBuffer.Indices[4] = (_WORD)Case.BadIndex;
		Writer.AddMesh(Cube);

		const std::string Name = std::string("buffers_") + Case.Name;
		const FRun Result = ExpectSound(Name, Writer.Build().Bytes);
		EXPECT_EQ(2, Result.ExitCode) << Case.Name << "\n" << Joined(Result.Console);
		EXPECT_TRUE(ConsoleHas(Result, "StaticMesh Cube: section 0 has faces outside its buffers"))
		    << Case.Name << "\n"
		    << Joined(Result.Console);
		EXPECT_EQ(1, CountObjFiles(Result)) << Case.Name;
	}
}
/*-----------------------------------------------------------------------------
	Packages crafted against the loader's structures.
-----------------------------------------------------------------------------*/

// A name table steered into one chain of the name hash and an export table in
// the export sort's worst order: sound packages in every byte, so the run
// ends as for any other (exit 0, the one mesh written), in bounded work.
TEST_F(DamagedRun, NamesInOneChainAndTheSortsWorstOrder)
{
	struct FCrafted
	{
		const char* Name;
		FPackageImage (*Build)(INT Count, UBOOL Crafted);
		INT Count;
	};
	static const FCrafted Cases[] = {
		{ "crafted_chain_names", &BuildChainNamesPackage, 20000 },
		{ "crafted_export_order", &BuildExportOrderPackage, 10000 },
	};
	for (const FCrafted& Case : Cases)
	{
		const FRun Result = ExpectSound(Case.Name, Case.Build(Case.Count, 1).Bytes);
		EXPECT_EQ(0, Result.ExitCode) << Case.Name << "\n" << Joined(Result.Console);
		EXPECT_EQ(1, CountObjFiles(Result)) << Case.Name;
		EXPECT_TRUE(ConsoleHas(Result, "Found StaticMesh: Cube")) << Case.Name;
	}
}

} // namespace
