// The built tool on damaged packages: every case must end in a defined way.
//
// Each package is made with the package writer and then damaged: cut short,
// a field patched with a huge, negative or off-by-one value, references that
// loop or point outside their tables, a mesh whose sections and indices point
// outside its buffers. The tool runs as a separate process (a copy of it in a
// scratch folder, so that its log and output folders land there), asked for
// both formats, OBJ and GLB, so that the GLB writer meets every case too; every
// case must:
// - end with exit code 0 or 2; 1 only for the one fatal error the package
//   format defines, a name reference outside the name table, with its line in
//   the log (in a run of one package: among several it fails only its own);
// - name the problem on the console whenever it ends with 2;
// - write nothing but OBJ and GLB files, a GLB file for every OBJ file under
//   its stem, and those only into the package's folder;
// - and, run in-process through the package fuzz program's entry, ask for no
//   block larger than the file's size justifies.
// With MESHTOOL_GLB_DIR set, every GLB file of the runs is also kept in that
// folder, for the outside readers' check.
#include "TestSupport.h"
#include "DamageTable.h"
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

bool HasEnding(const std::string& Path, const char* Ending)
{
	const size_t Len = strlen(Ending);
	return Path.size() > Len && Path.compare(Path.size() - Len, Len, Ending) == 0;
}

std::string Indented(const std::vector<std::string>& Lines)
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
		return RunSeveral({ { Name, Bytes } });
	}

	// The same for packages named in one run, in this order.
	static FRun RunSeveral(const std::vector<std::pair<std::string, TArray<BYTE>>>& Packages)
	{
		FRun Result;
		std::vector<std::string> Args;
		for (const auto& Package : Packages)
		{
			Args.push_back(Dir + Package.first + ".pkg");
			EXPECT_TRUE(
			    WriteFileBytes(Args.back(), std::string((const char*)Package.second.GetTypedData(),
			                                            Package.second.Num())));
		}
		Args.push_back("-format=obj,glb");
		std::set<std::string> Before;
		ListTree(Dir, "", Before);
		std::string Output;
		Result.ExitCode = RunProgram(Exe, Args, &Output, true);
		Result.Console = SplitLines(Output);
		ReadFileBytes(Dir + "meshtool.log", Result.Log);
		std::set<std::string> After;
		ListTree(Dir, "", After);
		for (const std::string& Path : After)
			if (!Before.count(Path) && Path != "meshtool.log")
				Result.Written.push_back(Path);
		KeepGlbFiles(Result.Written);
		for (const auto& Package : Packages)
		{
			GFileManager->DeleteDirectory(*ToF(Dir + Package.first), 0, 1);
			GFileManager->Delete(*ToF(Dir + Package.first + ".pkg"), 0, 1);
		}
		return Result;
	}

	static void KeepGlbFiles(const std::vector<std::string>& Written)
	{
		const char* Keep = getenv("MESHTOOL_GLB_DIR");
		if (!Keep || !*Keep)
			return;
		for (const std::string& Path : Written)
		{
			std::string Bytes, Flat = Path;
			if (!HasEnding(Path, ".glb") || !ReadFileBytes(Dir + Path, Bytes))
				continue;
			std::replace(Flat.begin(), Flat.end(), '/', '-');
			WriteFileBytes(JoinPath(Keep, "damaged-" + Flat), Bytes);
		}
	}

	// The promises every damaged package must keep; returns the run for
	// checks of its own.
	static FRun ExpectSound(const std::string& Name, const TArray<BYTE>& Bytes)
	{
		const FRun Result = Run(Name, Bytes);
		const std::string Context = "case " + Name + ", console:\n" + Indented(Result.Console);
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
			const bool Obj = HasEnding(Path, ".obj"), Glb = HasEnding(Path, ".glb");
			const bool InFolder =
			    Path == Name + "/"
			    || (Path.compare(0, Name.size() + 1, Name + "/") == 0
			        && Path.find('/', Name.size() + 1) == std::string::npos && (Obj || Glb));
			EXPECT_TRUE(InFolder) << "wrote " << Path << " outside its output folder; " << Context;
			// Each mesh's two files, under one stem.
			if (Obj || Glb)
			{
				const std::string Partner =
				    Path.substr(0, Path.size() - 4) + (Obj ? ".glb" : ".obj");
				EXPECT_NE(std::find(Result.Written.begin(), Result.Written.end(), Partner),
				          Result.Written.end())
				    << Path << " without " << Partner << "; " << Context;
			}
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

// The first console line holding Text, or "".
std::string ConsoleLine(const FRun& Result, const std::string& Text)
{
	for (const std::string& Line : Result.Console)
		if (Line.find(Text) != std::string::npos)
			return Line;
	return "";
}

bool WroteFile(const FRun& Result, const std::string& Path)
{
	return std::find(Result.Written.begin(), Result.Written.end(), Path) != Result.Written.end();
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
		ASSERT_EQ(0, Whole.ExitCode) << Indented(Whole.Console);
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
			                              << Indented(Result.Console);
		}
	}
}

/*-----------------------------------------------------------------------------
	Patched fields.
-----------------------------------------------------------------------------*/

// The rows DamagedPackage_test loads in process, given to the tool: the exit
// code each row states, the problem named on the console, and Beta written
// whenever the loader reads it.
TEST_F(DamagedRun, PatchedFieldsEndInTheirExitCode)
{
	int Number = 0;
	for (const FDamageRow& Row : DamageTable())
	{
		const std::string Name = "patch" + std::to_string(Number++);
		const FRun Result = ExpectSound(Name, BuildDamageFixture(Row).Bytes);
		const std::string What = Row.Name() + "\n" + Indented(Result.Console);
		if (Row.ExitCode >= 0)
		{
			EXPECT_EQ(Row.ExitCode, Result.ExitCode) << What;
		}
		switch (Row.Outcome)
		{
		case OUT_Invalid:
			EXPECT_TRUE(ConsoleHas(Result, "Invalid file: ")) << What;
			break;
		case OUT_AlphaFails:
			EXPECT_TRUE(ConsoleHas(Result, std::string("StaticMesh Alpha could not be read: ")
			                                   + Row.Reason))
			    << What;
			break;
		case OUT_Fatal:
		{
			EXPECT_NE(Result.Log.find(Row.Reason), std::string::npos) << What << Result.Log;
			// Standard error says why, in one line, and where the rest is.
			const std::string Line = ConsoleLine(Result, std::string("Fatal error: ") + Row.Reason);
			EXPECT_TRUE(HasEnding(Line, " (see meshtool.log)")) << What;
			break;
		}
		default:
			break;
		}
		const bool BetaRead = Row.Outcome == OUT_AlphaFails || Row.Outcome == OUT_Fine
		                      || Row.Outcome == OUT_NoAlpha || Row.Outcome == OUT_BetaFine;
		// Below licensee version 13 the meshes keep no vertices of their own;
		// after the fatal error nothing more is written.
		if (BetaRead && Row.L >= 13 && Result.ExitCode != 1)
		{
			EXPECT_TRUE(std::find(Result.Written.begin(), Result.Written.end(), Name + "/Beta.obj")
			            != Result.Written.end())
			    << "the sound mesh was not written; " << What;
		}
	}
}

// Among several packages the fatal error of a run of one, a bad name
// reference, fails only its own package, as other damage does: its reason on
// the console, its sound mesh written, exit code 2, and the package after it
// read.
TEST_F(DamagedRun, ABadNameReferenceFailsOnlyItsPackageAmongSeveral)
{
	const TArray<BYTE> Victim = BuildVictim().Bytes;
	int Number = 0;
	for (const FDamageRow& Row : DamageTable())
	{
		if (Row.Outcome != OUT_Fatal)
			continue;
		const std::string Name = "badname" + std::to_string(Number++);
		const FRun Result = RunSeveral({ { Name + "_a", Victim },
		                                 { Name, BuildDamageFixture(Row).Bytes },
		                                 { Name + "_z", Victim } });
		const std::string What = Row.Name() + "\n" + Indented(Result.Console);
		EXPECT_EQ(2, Result.ExitCode) << What;
		EXPECT_EQ(Result.Log.find("Critical: "), std::string::npos) << What;
		// In the tables the file is invalid; in Alpha's data only Alpha is lost.
		if (Row.Edit.What.find("Alpha/") != std::string::npos)
		{
			EXPECT_TRUE(ConsoleHas(Result, std::string("StaticMesh Alpha could not be read: ")
			                                   + Row.Reason))
			    << What;
			EXPECT_TRUE(WroteFile(Result, Name + "/Beta.obj")) << What;
		}
		else
		{
			const std::string Line = ConsoleLine(Result, "Invalid file: ");
			EXPECT_NE(Line.find(Name + ".pkg (" + Row.Reason), std::string::npos) << What;
			EXPECT_FALSE(WroteFile(Result, Name + "/")) << What;
		}
		EXPECT_TRUE(WroteFile(Result, Name + "_a/Cube.obj")) << What;
		EXPECT_TRUE(WroteFile(Result, Name + "_z/Cube.obj")) << What;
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
		EXPECT_EQ(0, Result.ExitCode) << Chain.Name << "\n" << Indented(Result.Console);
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
		EXPECT_EQ(2, Result.ExitCode) << Case.Name << "\n" << Indented(Result.Console);
		EXPECT_TRUE(ConsoleHas(Result, "StaticMesh Cube: section 0 has faces outside its buffers"))
		    << Case.Name << "\n"
		    << Indented(Result.Console);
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
		EXPECT_EQ(0, Result.ExitCode) << Case.Name << "\n" << Indented(Result.Console);
		EXPECT_EQ(1, CountObjFiles(Result)) << Case.Name;
		EXPECT_TRUE(ConsoleHas(Result, "Found StaticMesh: Cube")) << Case.Name;
	}
}

// Mesh names whose file names share the low bits of the string hash, so that
// a hash map of the run's file names keeps them in one chain at every size
// it grows to: every mesh still gets its own name, in bounded work.
TEST_F(DamagedRun, FileNamesInOneChain)
{
	// Every file written and listed costs about 15 ms under Wine.
	const INT Count = IsWindowsBuild() ? 400 : 4000;
	const TArray<FString> Names = MakeFileNameChainNames(Count, 1);
	ASSERT_EQ(Count, Names.Num());
	std::set<std::string> Expected;
	for (const FString& Name : Names)
	{
		EXPECT_EQ(appStrHashNoCase(*(Names[0] + TEXT(".obj"))) & 0xFFFF,
		          appStrHashNoCase(*(Name + TEXT(".obj"))) & 0xFFFF)
		    << ToStd(Name);
		Expected.insert("crafted_file_names/" + ToStd(Name) + ".obj");
		Expected.insert("crafted_file_names/" + ToStd(Name) + ".glb");
	}
	const FRun Result =
	    ExpectSound("crafted_file_names", BuildFileNameChainPackage(Count, 1).Bytes);
	EXPECT_EQ(0, Result.ExitCode) << Indented(Result.Console);
	std::set<std::string> Written;
	for (const std::string& Path : Result.Written)
		if (Path.back() != '/')
			Written.insert(Path);
	EXPECT_EQ(Expected, Written);
}

} // namespace
