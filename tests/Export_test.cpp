// The whole tool on packages from the package writer: OBJ bytes against the
// reviewed files in tests/golden, console and log lines, exit codes, and each
// rule that keeps package data from deciding where a file goes.
#include "TestSupport.h"
#include "PackageWriter.h"
#include "UnExport.h"
#include "UnPackageRun.h"

#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <cstdlib>

namespace
{
bool Contains(const std::string& Text, const std::string& Part)
{
	return Text.find(Part) != std::string::npos;
}

bool HasLine(const std::vector<std::string>& Lines, const std::string& Line)
{
	return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// Every regular file below Dir, as paths relative to it ('/' separated).
void ListFiles(const std::string& Dir, const std::string& Prefix, std::vector<std::string>& Out)
{
	ListTree(Dir, Prefix, Out, false);
}

struct FRun
{
	int Code = -1;
	std::vector<std::string> Console;
	std::vector<std::string> Log;
	std::string Dir; // where the tool ran from
};

// Copies the tool into a fresh folder, writes the packages there and runs it
// with Args (package paths relative to that folder are made absolute by the caller).
FRun RunTool(const std::string& Dir, const std::vector<std::string>& Args)
{
	FRun Run;
	Run.Dir = Dir;
	const std::string Exe = CopyMeshtool(Dir);
	EXPECT_FALSE(Exe.empty());
	std::string Out;
	Run.Code = RunProgram(Exe, Args, &Out);
	Run.Console = SplitLines(Out);
	std::string LogBytes;
	ReadFileBytes(JoinPath(Dir, "meshtool.log"), LogBytes);
	Run.Log = SplitLines(LogBytes);
	return Run;
}

// Compares every file of the output folder with tests/golden/<Golden>/; with
// MESHTOOL_UPDATE_GOLDEN set, writes them there instead (for review).
void ExpectGolden(const std::string& OutDir, const std::string& Golden)
{
	const std::string GoldenDir = SourceDir() + "/tests/golden/" + Golden + "/";
	std::vector<std::string> Files;
	ListFiles(OutDir, "", Files);
	if (getenv("MESHTOOL_UPDATE_GOLDEN"))
	{
		PlatCreateDirectory(*ToF(GoldenDir));
		for (const std::string& F : Files)
		{
			std::string Bytes;
			ReadFileBytes(JoinPath(OutDir, F), Bytes);
			WriteFileBytes(GoldenDir + F, Bytes);
		}
		return;
	}
	std::vector<std::string> Expected;
	ListFiles(GoldenDir, "", Expected);
	EXPECT_EQ(Files, Expected);
	for (const std::string& F : Expected)
	{
		std::string Got, Want;
		ReadFileBytes(JoinPath(OutDir, F), Got);
		ASSERT_TRUE(ReadFileBytes(GoldenDir + F, Want)) << F;
		EXPECT_EQ(Got, Want) << F;
	}
}

// The output folder holds the files of several golden folders together, and
// each file is its golden one.
void ExpectGoldens(const std::string& OutDir, const std::vector<std::string>& Goldens)
{
	std::map<std::string, std::string> Want; // file -> its golden path
	for (const std::string& Golden : Goldens)
	{
		const std::string GoldenDir = SourceDir() + "/tests/golden/" + Golden + "/";
		std::vector<std::string> Files;
		ListFiles(GoldenDir, "", Files);
		for (const std::string& F : Files)
			Want[F] = GoldenDir + F;
	}
	std::vector<std::string> Files, Expected;
	ListFiles(OutDir, "", Files);
	for (const auto& File : Want)
		Expected.push_back(File.first);
	EXPECT_EQ(Files, Expected);
	for (const auto& File : Want)
	{
		std::string Got, Bytes;
		ReadFileBytes(JoinPath(OutDir, File.first), Got);
		ASSERT_TRUE(ReadFileBytes(File.second, Bytes)) << File.second;
		EXPECT_EQ(Got, Bytes) << File.first;
	}
}

TEST(ExportRun, SamplePackage)
{
	const std::string Dir = MakeTempDir("sample");
	ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(Dir, "Sample.pkg"))));
	const FRun Run = RunTool(Dir, { JoinPath(Dir, "Sample.pkg") });
	EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
	EXPECT_EQ(Run.Console,
	          (std::vector<std::string>{ "Found StaticMesh: Cube", "Found StaticMesh: Wedge",
	                                     "Found StaticMesh: Pillar", "Found StaticMesh: Plate" }));
	ExpectGolden(JoinPath(Dir, "Sample"), "Sample");
	EXPECT_TRUE(HasLine(Run.Log, "Log: Static Mesh Pillar materials:")) << Joined(Run.Log);
}

// The tool's own GLB files are the reviewed ones; asked for both formats it
// writes both under one stem, with the console of the OBJ run.
TEST(ExportRun, SamplePackageAsGlb)
{
	for (const char* Formats : { "-format=glb", "-format=obj,glb", "-format=GLB,obj" })
	{
		SCOPED_TRACE(Formats);
		const std::string Dir = MakeTempDir("sample-glb");
		ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(Dir, "Sample.pkg"))));
		const FRun Run = RunTool(Dir, { JoinPath(Dir, "Sample.pkg"), Formats });
		EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
		EXPECT_EQ(Run.Console, (std::vector<std::string>{
		                           "Found StaticMesh: Cube", "Found StaticMesh: Wedge",
		                           "Found StaticMesh: Pillar", "Found StaticMesh: Plate" }));
		if (std::string(Formats) == "-format=glb")
			ExpectGolden(JoinPath(Dir, "Sample"), "SampleGlb");
		else
			ExpectGoldens(JoinPath(Dir, "Sample"), { "Sample", "SampleGlb" });
		EXPECT_TRUE(HasLine(Run.Log, "Log: Static Mesh Pillar materials:")) << Joined(Run.Log);
		GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
	}
}

TEST(ExportRun, LegacyLayoutSample)
{
	const std::string Dir = MakeTempDir("legacy");
	ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(JoinPath(Dir, "Legacy.pkg"))));
	const FRun Run = RunTool(Dir, { JoinPath(Dir, "Legacy.pkg") });
	EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
	ExpectGolden(JoinPath(Dir, "Legacy"), "Legacy");
}

TEST(ExportRun, CommandLinePaths)
{
	const std::string Dir = MakeTempDir("paths");
	ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(Dir, "My Meshes.v2.pkg"))));
	// A path with a blank arrives in double quotes; a switch after it is not part of it.
	const FRun Run = RunTool(Dir, { JoinPath(Dir, "My Meshes.v2.pkg"), "-warningsaserrors" });
	EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
	std::vector<std::string> Files;
	ListFiles(JoinPath(Dir, "My Meshes"), "", Files);
	EXPECT_EQ(Files,
	          (std::vector<std::string>{ "Cube.obj", "Pillar.obj", "Plate.obj", "Wedge.obj" }));
}

// An unquoted path whose folders hold a blank followed by a dash: the whole
// line names the file, so no switch is cut off it. The arguments are split at
// the blanks so that the child's command line holds no quotes. Windows alone:
// on POSIX the shell has split the line, and each argument is one item.
TEST(ExportRun, WholeCommandLineOpensFirst)
{
	if (!OnWindows())
		GTEST_SKIP() << "only a line as Windows hands it over is read whole";
	const struct
	{
		const char* Folder;
		const char* File;
		std::vector<std::string> Split;
		const char* Output;
	} Cases[] = {
		{ "UT - Maps", "T.pkg", { "UT", "-", "Maps/T.pkg" }, "T" },
		{ "My-Files", "a -b.pkg", { "My-Files/a", "-b.pkg" }, "a -b" },
	};
	for (const auto& C : Cases)
	{
		const std::string Dir = MakeTempDir("whole");
		ASSERT_TRUE(PlatCreateDirectory(*ToF(JoinPath(Dir, C.Folder))));
		ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(JoinPath(Dir, C.Folder), C.File))));
		std::vector<std::string> Args = C.Split;
		Args[0] = JoinPath(Dir, Args[0]);
		const FRun Run = RunTool(Dir, Args);
		EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
		EXPECT_EQ(Run.Console.size(), 4u) << Joined(Run.Console);
		std::vector<std::string> Files;
		ListFiles(JoinPath(Dir, C.Output), "", Files);
		EXPECT_EQ(Files.size(), 4u) << C.Output;
	}
}

// A path with the system's separator throughout.
std::string Native(std::string Path)
{
	for (char& C : Path)
		if (C == '/' || C == '\\')
			C = (char)PlatPathSeparator();
	return Path;
}

TEST(ExportRun, FolderIsThePackagesNameMadeSafe)
{
	const struct
	{
		const char* PackageName;
		const char* Folder;
	} Cases[] = {
		{ "Meshes", "Meshes" }, { "Meshes ", "Meshes" }, { "Meshes. . ", "Meshes" },
		{ "CON ", "_CON" },     { "a:b|c", "a_b_c" },    { ".hidden", ".hidden" },
		{ "...", "" },          { ". .", "" },           { "", "" },
	};
	for (const auto& C : Cases)
		EXPECT_EQ(ToStd(appPackageFolderName(ToF(C.PackageName))), C.Folder) << C.PackageName;

	// Windows drops the blank when it creates "Meshes "; the files go where the folder is.
	const std::string Dir = MakeTempDir("blank");
	ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(Dir, "Meshes .pkg"))));
	const FRun Run = RunTool(Dir, { JoinPath(Dir, "Meshes .pkg") });
	EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
	std::vector<std::string> Files;
	ListFiles(JoinPath(Dir, "Meshes"), "", Files);
	EXPECT_EQ(Files.size(), 4u);
}

TEST(ExportRun, PathsEndingInDotComponentsNameTheirFile)
{
	const std::string Dir = MakeTempDir("dot");
	{
		// Nothing to name a folder after: refused, nothing made.
		const FRun Run = RunTool(Dir, { "." });
		EXPECT_EQ(Run.Code, 2);
		EXPECT_TRUE(HasLine(Run.Console, "No folder name in package path: ."))
		    << Joined(Run.Console);
	}
	if (PlatPathSeparator() != u'\\')
		return; // POSIX does not open a file through "file/."
	ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(Dir, "good.pkg"))));
	for (const char* Tail : { "\\.", "/." })
	{
		const FRun Run = RunTool(Dir, { JoinPath(Dir, "good.pkg") + Tail });
		EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
		std::vector<std::string> Files;
		ListFiles(JoinPath(Dir, "good"), "", Files);
		EXPECT_EQ(Files.size(), 4u) << Tail;
	}
}

// Names that a POSIX file may have and a Windows one may not: each argument
// reaches the tool whole.
TEST(ExportRun, OddFileNamesArriveWhole)
{
	if (PlatPathSeparator() == u'\\')
		GTEST_SKIP() << "Windows file names hold no double quotes";
	const struct
	{
		const char* File;
		const char* Folder;
	} Cases[] = {
		{ "my \"odd\" file.pkg", "my _odd_ file" },
		{ "\"my file.pkg\"", "_my file" },
	};
	for (const auto& C : Cases)
	{
		const std::string Dir = MakeTempDir("odd");
		ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(Dir, C.File)))) << C.File;
		const FRun Run = RunTool(Dir, { JoinPath(Dir, C.File) });
		EXPECT_EQ(Run.Code, 0) << C.File << "\n" << Joined(Run.Console);
		std::vector<std::string> Files;
		ListFiles(JoinPath(Dir, C.Folder), "", Files);
		EXPECT_EQ(Files.size(), 4u) << C.File;
	}
}

TEST(ExportRun, FailuresSetTheExitCode)
{
	{
		// A missing package is reported, no folder made for it, and the run says so.
		const std::string Dir = MakeTempDir("missing");
		const std::string Missing = JoinPath(Dir, "Gone.pkg");
		const FRun Run = RunTool(Dir, { Missing });
		EXPECT_EQ(Run.Code, 2);
		EXPECT_TRUE(HasLine(Run.Console, "Couldn't load or invalid file: " + Missing))
		    << Joined(Run.Console);
		uint32_t Attributes = 0;
		EXPECT_FALSE(PlatGetAttributes(*ToF(JoinPath(Dir, "Gone")), &Attributes));
	}
	{
		const std::string Dir = MakeTempDir("noargs");
		const FRun Run = RunTool(Dir, {});
		EXPECT_EQ(Run.Code, 2);
		EXPECT_TRUE(Contains(Joined(Run.Console), "Usage: meshtool <package file>"))
		    << Joined(Run.Console);
	}
	{
		// An invalid summary.
		const std::string Dir = MakeTempDir("invalid");
		ASSERT_TRUE(WriteFileBytes(JoinPath(Dir, "Bad.pkg"), "not a package"));
		const FRun Run = RunTool(Dir, { JoinPath(Dir, "Bad.pkg") });
		EXPECT_EQ(Run.Code, 2);
		EXPECT_TRUE(HasLine(Run.Console, "Invalid file: " + JoinPath(Dir, "Bad.pkg")))
		    << Joined(Run.Console);
	}
	{
		// Something in the way of every OBJ file: nothing partial, each failure reported.
		const std::string Dir = MakeTempDir("blocked");
		ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(Dir, "Sample.pkg"))));
		ASSERT_TRUE(PlatCreateDirectory(*ToF(JoinPath(Dir, "Sample"))));
		ASSERT_TRUE(PlatCreateDirectory(*ToF(JoinPath(Dir, "Sample/Cube.obj"))));
		const FRun Run = RunTool(Dir, { JoinPath(Dir, "Sample.pkg") });
		EXPECT_EQ(Run.Code, 2);
		// The path reads as the system writes paths.
		EXPECT_TRUE(HasLine(Run.Console, "Couldn't save file: " + Native(Dir + "Sample/Cube.obj")))
		    << Joined(Run.Console);
		std::vector<std::string> Files;
		ListFiles(JoinPath(Dir, "Sample"), "", Files);
		EXPECT_EQ(Files, (std::vector<std::string>{ "Pillar.obj", "Plate.obj", "Wedge.obj" }));
	}
}

TEST(ExportRun, ReadOnlyOutputLocation)
{
	const std::string Dir = MakeTempDir("readonly");
	ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(Dir, "Sample.pkg"))));
	const std::string Exe = CopyMeshtool(Dir);
	ASSERT_TRUE(PlatMakeReadOnly(*ToF(Dir)));
	// Some accounts (root on POSIX) create folders whatever the permissions say.
	if (PlatCreateDirectory(*ToF(JoinPath(Dir, "probe"))))
	{
		PlatRemoveDirectory(*ToF(JoinPath(Dir, "probe")));
		PlatClearAttributes(*ToF(Dir));
		GTEST_SKIP() << "permissions are not enforced for this account";
	}
	std::string Out;
	const int Code = RunProgram(Exe, { JoinPath(Dir, "Sample.pkg") }, &Out);
	PlatClearAttributes(*ToF(Dir));
	EXPECT_EQ(Code, 2);
	EXPECT_TRUE(Contains(Out, "Couldn't create folder: ")) << Out;
}

FMeshDesc Named(FMeshDesc Mesh, const TCHAR* Name)
{
	Mesh.Name = Name;
	return Mesh;
}

TEST(ExportRun, PackageNamesNeverDecideWhereFilesGo)
{
	const std::string Dir = MakeTempDir("names");
	FPackageWriter Writer;
	const TCHAR Acute[] = { 0xC9, 't', 0xE9, 0 }; // Été
	const TCHAR AcuteLower[] = { 0xE9, 't', 0xE9,
		                         0 }; // été: another name, the same Windows file name
	const TCHAR* Names[] = { TEXT("Rock"), TEXT("ROCK"), TEXT("..\\..\\escape"),
		                     TEXT("CON"),  TEXT("a/b"),  Acute,
		                     AcuteLower };
	for (const TCHAR* Name : Names)
		Writer.AddMesh(Named(MakeCubeMesh(TEXT("Cube")), Name));
	ASSERT_TRUE(Writer.Build().Save(*ToF(JoinPath(Dir, "Names.pkg"))));
	std::vector<std::string> Before;
	ListFiles(Dir, "", Before);

	const FRun Run = RunTool(Dir, { JoinPath(Dir, "Names.pkg") });
	EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
	std::vector<std::string> Files;
	ListFiles(JoinPath(Dir, "Names"), "", Files);
	std::vector<std::string> Expected = { ".._.._escape.obj",
		                                  "Rock.obj",
		                                  "Rock_2.obj",
		                                  "_CON.obj",
		                                  "a_b.obj",
		                                  "\xC3\x89t\xC3\xA9.obj",
		                                  "\xC3\xA9t\xC3\xA9_2.obj" };
	std::sort(Expected.begin(), Expected.end());
	EXPECT_EQ(Files, Expected);
	// Both spellings of Rock are one name; the later one in the sorted order is renamed.
	EXPECT_TRUE(
	    HasLine(Run.Console, "StaticMesh Rock saved as Rock_2.obj: its file name was taken"))
	    << Joined(Run.Console);

	// Nothing appeared outside the package's folder but the log.
	std::vector<std::string> After;
	ListFiles(Dir, "", After);
	std::vector<std::string> Outside;
	for (const std::string& F : After)
		if (F.compare(0, 6, "Names/") != 0
		    && std::find(Before.begin(), Before.end(), F) == Before.end())
			Outside.push_back(F);
	std::vector<std::string> Tool = { "meshtool", "meshtool.log" };
	if (MeshtoolExe().size() > 4 && MeshtoolExe().compare(MeshtoolExe().size() - 4, 4, ".exe") == 0)
		Tool[0] = "meshtool.exe";
	EXPECT_EQ(Outside, Tool);
}
// Names may hold any character; the lines a person reads stay whole lines:
// a mesh or material name cannot start a line of its own in the log (a
// forged "Critical:" line in a run that ends with 0) or reach the terminal
// as a control sequence. The OBJ text keeps its own rule for material names.
TEST(ExportRun, PackageTextsStayOnOneLine)
{
	const std::string Dir = MakeTempDir("oneline");
	FPackageWriter Writer;
	const INT Material =
	    Writer.AddImport(TEXT("Engine"), TEXT("Texture"), 0, TEXT("Mat\nCritical: forged"));
	FMeshDesc Forged =
	    Named(MakeCubeMesh(TEXT("Cube")), TEXT("Rock\r\nCritical: appError called:"));
	Forged.Materials.AddItem(FMaterialDesc(Material));
	Writer.AddMesh(Forged);
	Writer.AddMesh(Named(MakeWedgeMesh(TEXT("Wedge")), TEXT("Esc\x1b[2J\x7f\tend")));
	ASSERT_TRUE(Writer.Build().Save(*ToF(JoinPath(Dir, "Lines.pkg"))));

	const FRun Run = RunTool(Dir, { JoinPath(Dir, "Lines.pkg") });
	EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
	EXPECT_TRUE(HasLine(Run.Console, "Found StaticMesh: Rock__Critical: appError called:"))
	    << Joined(Run.Console);
	EXPECT_TRUE(HasLine(Run.Console, "Found StaticMesh: Esc_[2J__end")) << Joined(Run.Console);
	std::string LogBytes;
	ASSERT_TRUE(ReadFileBytes(JoinPath(Dir, "meshtool.log"), LogBytes));
	const std::vector<std::string> LogLines = SplitCrLf(LogBytes);
	EXPECT_TRUE(HasLine(LogLines, "Log:  - Mat 0 = Mat_Critical: forged")) << LogBytes;
	EXPECT_TRUE(HasLine(LogLines, "Log: Static Mesh Rock__Critical: appError called: materials:"))
	    << LogBytes;
	for (const std::vector<std::string>* Lines : { &Run.Console, &LogLines })
		for (const std::string& Line : *Lines)
		{
			EXPECT_NE(Line.compare(0, 9, "Critical:"), 0) << Line;
			for (unsigned char C : Line)
				EXPECT_TRUE(C >= 0x20 && C != 0x7F) << "byte " << (int)C << " in: " << Line;
		}

	// The files are named by the file name rule and hold the material by the
	// OBJ rule, as before.
	std::vector<std::string> Files;
	ListFiles(JoinPath(Dir, "Lines"), "", Files);
	EXPECT_EQ(Files, (std::vector<std::string>{ "Esc_[2J\x7f_end.obj",
	                                            "Rock__Critical_ appError called_.obj" }));
	std::string Obj;
	ASSERT_TRUE(ReadFileBytes(JoinPath(Dir, "Lines/Rock__Critical_ appError called_.obj"), Obj));
	EXPECT_TRUE(Contains(Obj, "\r\nusemtl Mat_Critical: forged\r\n")) << Obj;
}

// A mesh keeps its own file name: a later mesh of a taken name is renamed to
// a suffix no mesh of the package wants for itself, so that Rock_2.obj holds
// the mesh named Rock_2. A mesh that writes no file reserves nothing.
TEST(ExportRun, AMeshKeepsItsOwnFileName)
{
	const std::string Dir = MakeTempDir("ownname");
	FPackageWriter Writer;
	FMeshDesc NoFaces = MakeCubeMesh(TEXT("Stone_2"));
	NoFaces.IndexBuffer.Indices.Empty();
	NoFaces.Sections.Empty();
	const FMeshDesc Meshes[] = {
		Named(MakeTwoSectionMesh(TEXT("x")), TEXT("Rock_2")),
		MakeCubeMesh(TEXT("Rock")),
		MakeWedgeMesh(TEXT("ROCK")),
		MakeCubeMesh(TEXT("Stone")),
		MakeWedgeMesh(TEXT("Stone")),
		NoFaces,
	};
	for (const FMeshDesc& Mesh : Meshes)
		Writer.AddMesh(Mesh);
	ASSERT_TRUE(Writer.Build().Save(*ToF(JoinPath(Dir, "Own.pkg"))));

	const FRun Run = RunTool(Dir, { JoinPath(Dir, "Own.pkg") });
	std::vector<std::string> Files;
	ListFiles(JoinPath(Dir, "Own"), "", Files);
	EXPECT_EQ(Files, (std::vector<std::string>{ "Rock.obj", "Rock_2.obj", "Rock_3.obj", "Stone.obj",
	                                            "Stone_2.obj" }))
	    << Joined(Run.Console);
	EXPECT_TRUE(
	    HasLine(Run.Console, "StaticMesh Rock saved as Rock_3.obj: its file name was taken"))
	    << Joined(Run.Console);
	EXPECT_TRUE(
	    HasLine(Run.Console, "StaticMesh Stone saved as Stone_2.obj: its file name was taken"))
	    << Joined(Run.Console);
	std::string Obj;
	ASSERT_TRUE(ReadFileBytes(JoinPath(Dir, "Own/Rock_2.obj"), Obj));
	const std::string Verts =
	    "# " + std::to_string(Meshes[0].VertexStream.Vertices.Num()) + " verts\r\n";
	EXPECT_TRUE(Contains(Obj, Verts)) << Obj;
	EXPECT_TRUE(Contains(Obj, "g Group1\r\n")) << Obj;
}

// A rename warning gives its reason (a name too long for a file name, a file
// name taken, or both) and names every file of the mesh; the card says the
// same. A name that just fits keeps its name without a word.
TEST(ExportRun, RenameWarningsGiveTheReasonAndNameEveryFile)
{
	const auto Repeat = [](const std::string& Text, int Times)
	{
		std::string Out;
		for (int i = 0; i < Times; i++)
			Out += Text;
		return Out;
	};
	// é and ä: two bytes each in UTF-8 file names, one in the log (Latin-1).
	const std::string E = "\xC3\xA9", A = "\xC3\xA4", LogE = "\xE9";
	FPackageWriter Writer;
	// 126 characters are 252 bytes, which ".obj" takes past 255; 125 fit.
	const FString Long = ToF(Repeat(E, 126));
	for (const FString& Name :
	     { FString(TEXT("Rock")), FString(TEXT("ROCK")), Long, Long, ToF(Repeat(A, 125)) })
		Writer.AddMesh(Named(MakeCubeMesh(TEXT("Cube")), *Name));
	const FPackageImage Image = Writer.Build();

	struct FCase
	{
		std::vector<std::string> Switches;
		std::vector<const char*> Extensions;
	};
	const FCase Cases[] = {
		{ {}, { ".obj" } },
		{ { "-format=glb" }, { ".glb" } },
		{ { "-format=obj,glb" }, { ".obj", ".glb" } },
	};
	for (const FCase& C : Cases)
	{
		const std::string Dir = MakeTempDir("renamed");
		ASSERT_TRUE(Image.Save(*ToF(JoinPath(Dir, "Renamed.pkg"))));
		std::vector<std::string> Args = { JoinPath(Dir, "Renamed.pkg"), "-gallery" };
		Args.insert(Args.end(), C.Switches.begin(), C.Switches.end());
		const FRun Run = RunTool(Dir, Args);
		EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
		const auto Files = [&C](const std::string& Stem)
		{
			std::string Out;
			for (size_t i = 0; i < C.Extensions.size(); i++)
				Out += (i ? " and " : "") + Stem + C.Extensions[i];
			return Out;
		};
		const std::string Warnings[] = {
			"StaticMesh Rock saved as " + Files("Rock_2") + ": its file name was taken",
			"StaticMesh " + Repeat(LogE, 126) + " saved as " + Files(Repeat(LogE, 125))
			    + ": its file name was too long",
			"StaticMesh " + Repeat(LogE, 126) + " saved as " + Files(Repeat(LogE, 124) + "_2")
			    + ": its file name was too long, and the shortened one was taken",
		};
		// The log holds the console's lines, the same bytes on every target.
		for (const std::string& Warning : Warnings)
			EXPECT_TRUE(HasLine(Run.Log, "Warning: " + Warning)) << Warning << Joined(Run.Log);
		EXPECT_EQ(std::count_if(Run.Log.begin(), Run.Log.end(),
		                        [](const std::string& Line)
		                        { return Contains(Line, " saved as "); }),
		          3)
		    << Joined(Run.Log);
		for (const char* Extension : C.Extensions)
		{
			EXPECT_TRUE(FileExists(JoinPath(Dir, "Renamed/" + Repeat(A, 125) + Extension)));
			EXPECT_TRUE(FileExists(JoinPath(Dir, "Renamed/" + Repeat(E, 124) + "_2" + Extension)));
		}
		std::string Page;
		ASSERT_TRUE(ReadFileBytes(JoinPath(Dir, "Renamed/index.html"), Page));
		EXPECT_TRUE(Contains(Page, "<li>Saved as Rock_2" + std::string(C.Extensions.back())
		                               + ": its file name was taken</li>"));
		EXPECT_TRUE(
		    Contains(Page, std::string(C.Extensions.back()) + ": its file name was too long</li>"));
		EXPECT_TRUE(Contains(Page, std::string(C.Extensions.back())
		                               + ": its file name was too long, and the shortened one "
		                                 "was taken</li>"));
	}
}
} // namespace

namespace
{
// The packages in samples/ are what the writer makes (mkpackage sample /
// sample-legacy), so the README's run and the golden files stay in step.
TEST(ExportRun, ShippedSamplesMatchTheWriter)
{
	struct
	{
		const char* File;
		FPackageImage Image;
	} Samples[] = {
		{ "/samples/Sample.pkg", BuildSamplePackage() },
		{ "/samples/Legacy.pkg", BuildLegacySamplePackage() },
	};
	for (const auto& S : Samples)
	{
		std::string Shipped;
		ASSERT_TRUE(ReadFileBytes(SourceDir() + S.File, Shipped)) << S.File;
		EXPECT_EQ(Shipped, std::string((const char*)S.Image.Bytes.GetData(), S.Image.Bytes.Num()))
		    << S.File;
	}
}
} // namespace

/*-----------------------------------------------------------------------------
	A run on one package is the run the tool always made: its console and log
	lines (machine facts and times masked), files and exit code against a record
	of the tool before several packages per run existed. With
	MESHTOOL_UPDATE_GOLDEN and MESHTOOL_REFERENCE_EXE set, the record is
	written from that executable instead; with MESHTOOL_REFERENCE_EXE alone,
	that executable is checked against it.
-----------------------------------------------------------------------------*/

namespace
{
std::string ReplaceAll(std::string Text, const std::string& From, const std::string& To)
{
	for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size()))
		Text.replace(At, From.size(), To);
	return Text;
}

// What a run leaves, as text that is the same on every machine and target.
std::string RunRecord(const std::string& Dir, const std::vector<std::string>& Args)
{
	const char* Reference = getenv("MESHTOOL_REFERENCE_EXE");
	const std::string Exe = CopyExecutable(Reference ? Reference : MeshtoolExe(), Dir, "meshtool");
	EXPECT_FALSE(Exe.empty());
	std::string Out, LogBytes;
	const int Code = RunProgram(Exe, Args, &Out);
	ReadFileBytes(JoinPath(Dir, "meshtool.log"), LogBytes);
	std::string Record = "exit " + std::to_string(Code) + "\n";
	for (const std::string& Line : SplitLines(Out))
		Record += "console: " + Line + "\n";
	const char* Masked[] = { "Log: Log file open, ", "Uninitialized: Log file closed, ",
		                     "Init: Computer: ",     "Init: User: ",
		                     "Init: CPU Page size=", "Init: CPU Detected: ",
		                     "Init: Memory total: " };
	for (std::string Line : SplitCrLf(LogBytes))
	{
		for (const char* Prefix : Masked)
			if (Line.compare(0, strlen(Prefix), Prefix) == 0)
				Line = std::string(Prefix) + "...";
		Record += "log: " + Line + "\n";
	}
	std::vector<std::string> Files;
	ListFiles(Dir, "", Files);
	for (const std::string& F : Files)
	{
		if (F.compare(0, 8, "meshtool") == 0 || F.find(".pkg") != std::string::npos)
			continue;
		std::string Bytes;
		ReadFileBytes(JoinPath(Dir, F), Bytes);
		uint32_t Hash = 2166136261u;
		for (unsigned char C : Bytes)
			Hash = (Hash ^ C) * 16777619u;
		Record +=
		    "file: " + F + " " + std::to_string(Bytes.size()) + " " + std::to_string(Hash) + "\n";
	}
	return ReplaceAll(Record, Dir, "<dir>/");
}

FPackageImage CollidingNamesPackage()
{
	FPackageWriter Writer;
	for (const TCHAR* Name : { TEXT("Rock"), TEXT("ROCK"), TEXT("CON"), TEXT("Wall") })
		Writer.AddMesh(Named(MakeCubeMesh(TEXT("Cube")), Name));
	return Writer.Build();
}

TEST(SinglePackageRun, IsTheRunTheToolAlwaysMade)
{
	const struct
	{
		const char* Record;
		const char* File; // written from the sample package; null: none
		std::vector<std::string> Args;
	} Cases[] = {
		{ "sample", "Sample.pkg", { "<dir>Sample.pkg" } },
		{ "blank-and-switch",
		  "My Meshes.v2.pkg",
		  { "<dir>My Meshes.v2.pkg", "-warningsaserrors" } },
		{ "warnings", "Names.pkg", { "<dir>Names.pkg", "-warningsaserrors" } },
		{ "missing", nullptr, { "Gone.pkg" } },
		{ "invalid", "Bad.pkg", { "<dir>Bad.pkg" } },
		{ "cpuspeed", "Sample.pkg", { "<dir>Sample.pkg", "-CPUSPEED=2400" } },
	};
	for (const auto& C : Cases)
	{
		const std::string Dir = MakeTempDir("identity");
		bool Written = true;
		if (C.File && std::string(C.File) == "Bad.pkg")
			Written = WriteFileBytes(JoinPath(Dir, C.File), "not a package");
		else if (C.File && std::string(C.File) == "Names.pkg")
			Written = CollidingNamesPackage().Save(*ToF(JoinPath(Dir, C.File)));
		else if (C.File)
			Written = BuildSamplePackage().Save(*ToF(JoinPath(Dir, C.File)));
		ASSERT_TRUE(Written) << C.Record;
		std::vector<std::string> Args;
		for (const std::string& A : C.Args)
			Args.push_back(ReplaceAll(A, "<dir>", Dir));
		const std::string Record = RunRecord(Dir, Args);
		const std::string Path = SourceDir() + "/tests/golden/SingleRun/" + C.Record + ".txt";
		if (getenv("MESHTOOL_UPDATE_GOLDEN") && getenv("MESHTOOL_REFERENCE_EXE"))
		{
			PlatCreateDirectory(*ToF(SourceDir() + "/tests/golden/SingleRun"));
			WriteFileBytes(Path, Record);
			continue;
		}
		std::string Expected;
		ASSERT_TRUE(ReadFileBytes(Path, Expected)) << Path;
		EXPECT_EQ(Record, Expected) << C.Record;
	}
}
// An unknown switch after the package was passed over in silence; now the
// run is the same but for its warning (and the command line that names it).
TEST(SinglePackageRun, UnknownSwitchAddsItsWarningAndNothingElse)
{
	if (getenv("MESHTOOL_REFERENCE_EXE"))
		GTEST_SKIP() << "the previous tool knew no warning for it";
	std::string Sample;
	ASSERT_TRUE(ReadFileBytes(SourceDir() + "/tests/golden/SingleRun/sample.txt", Sample));
	const struct
	{
		const char* Switch;
		const char* Warning;
	} Cases[] = {
		{ "-foo", "Unknown switch -foo ignored; meshtool --help lists the switches" },
		{ "--help", "--help works only alone: meshtool --help" },
	};
	for (const auto& C : Cases)
	{
		const std::string Dir = MakeTempDir("unknown");
		ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(Dir, "Sample.pkg"))));
		const std::string Record = RunRecord(Dir, { JoinPath(Dir, "Sample.pkg"), C.Switch });
		std::string Expected =
		    ReplaceAll(Sample, "exit 0\n", std::string("exit 0\nconsole: ") + C.Warning + "\n");
		Expected = ReplaceAll(Expected, "Command line: <dir>/Sample.pkg\n",
		                      std::string("Command line: <dir>/Sample.pkg ") + C.Switch + "\n");
		Expected = ReplaceAll(Expected, "log: Init: Memory total: ...\n",
		                      std::string("log: Init: Memory total: ...\nlog: Warning: ")
		                          + C.Warning + "\n");
		EXPECT_EQ(Record, Expected) << C.Switch;
	}
}
} // namespace

/*-----------------------------------------------------------------------------
	Several packages per run.
-----------------------------------------------------------------------------*/

namespace
{
std::string Summary(int Read, int Of, int Meshes, int Warnings, const std::string& Dir)
{
	return std::to_string(Read) + " of " + std::to_string(Of) + " packages read, "
	       + std::to_string(Meshes) + " meshes written, " + std::to_string(Warnings)
	       + " warnings; folders in " + Dir;
}

TEST(SeveralPackages, ExplorersDropOfSeveralFiles)
{
	const std::string Dir = MakeTempDir("drop");
	ASSERT_TRUE(PlatCreateDirectory(*ToF(JoinPath(Dir, "Mod Files"))));
	const std::string A = Native(JoinPath(Dir, "Mod Files/Sample.pkg"));
	const std::string B = JoinPath(Dir, "Legacy.pkg");
	ASSERT_TRUE(BuildSamplePackage().Save(*ToF(A)));
	ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(B)));
	// Quoted only where a path holds a blank, as Explorer passes them.
	const FRun Run = RunTool(Dir, { A, B, "-nopause" });
	EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
	EXPECT_EQ(Run.Console,
	          (std::vector<std::string>{ "Package: " + A, "Found StaticMesh: Cube",
	                                     "Found StaticMesh: Wedge", "Found StaticMesh: Pillar",
	                                     "Found StaticMesh: Plate", "Package: " + B,
	                                     "Found StaticMesh: Crate", Summary(2, 2, 5, 0, Dir) }));
	ExpectGolden(JoinPath(Dir, "Sample"), "Sample");
	ExpectGolden(JoinPath(Dir, "Legacy"), "Legacy");
	// The log holds the whole run.
	EXPECT_TRUE(HasLine(Run.Log, "Log: Package: " + B)) << Joined(Run.Log);
	EXPECT_TRUE(HasLine(Run.Log, "Log: Static Mesh Crate materials:")) << Joined(Run.Log);
	EXPECT_TRUE(HasLine(Run.Log, "Log: " + Summary(2, 2, 5, 0, Dir))) << Joined(Run.Log);
}

// With two formats the summary counts each one's files.
TEST(SeveralPackages, TheSummaryCountsEachFormatsFiles)
{
	const std::string Dir = MakeTempDir("formats");
	const std::string A = JoinPath(Dir, "Sample.pkg");
	const std::string B = JoinPath(Dir, "Legacy.pkg");
	ASSERT_TRUE(BuildSamplePackage().Save(*ToF(A)));
	ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(B)));
	const std::string Folders = " warnings; folders in " + Dir;
	const struct
	{
		const char* Switch;
		std::string Summary;
		std::vector<std::string> Legacy;
	} Cases[] = {
		{ "-format=obj,glb",
		  "2 of 2 packages read, 5 OBJ, 5 GLB files written, 0" + Folders,
		  { "Crate.glb", "Crate.obj" } },
		{ "-format=glb,obj",
		  "2 of 2 packages read, 5 OBJ, 5 GLB files written, 0" + Folders,
		  { "Crate.glb", "Crate.obj" } },
		{ "-format=glb", Summary(2, 2, 5, 0, Dir), { "Crate.glb" } },
	};
	for (const auto& C : Cases)
	{
		const FRun Run = RunTool(Dir, { A, B, C.Switch });
		EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
		ASSERT_FALSE(Run.Console.empty());
		EXPECT_EQ(Run.Console.back(), C.Summary) << C.Switch;
		std::vector<std::string> Files;
		ListFiles(JoinPath(Dir, "Legacy"), "", Files);
		EXPECT_EQ(Files, C.Legacy) << C.Switch;
		for (const char* Folder : { "Sample", "Legacy" })
			GFileManager->DeleteDirectory(*ToF(JoinPath(Dir, Folder)), 0, 1);
	}
	GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
}

TEST(SeveralPackages, PackagesOfOneNameGetFoldersOfTheirOwn)
{
	const std::string Dir = MakeTempDir("collide");
	const std::string A = Native(JoinPath(Dir, "a/Meshes.pkg"));
	const std::string B = Native(JoinPath(Dir, "b/MESHES.pkg"));
	ASSERT_TRUE(PlatCreateDirectory(*ToF(JoinPath(Dir, "a"))));
	ASSERT_TRUE(PlatCreateDirectory(*ToF(JoinPath(Dir, "b"))));
	ASSERT_TRUE(BuildSamplePackage().Save(*ToF(A)));
	ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(B)));
	// The same package twice is a third package of that name.
	const FRun Run = RunTool(Dir, { A, B, A });
	EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
	EXPECT_TRUE(HasLine(Run.Console, "Package " + B
	                                     + " goes into folder MESHES_2: folder MESHES "
	                                       "is taken by "
	                                     + A))
	    << Joined(Run.Console);
	EXPECT_TRUE(HasLine(Run.Console, "Package " + A
	                                     + " goes into folder Meshes_3: folder Meshes "
	                                       "is taken by "
	                                     + A))
	    << Joined(Run.Console);
	ExpectGolden(JoinPath(Dir, "Meshes"), "Sample");
	ExpectGolden(JoinPath(Dir, "MESHES_2"), "Legacy");
	ExpectGolden(JoinPath(Dir, "Meshes_3"), "Sample");
	EXPECT_TRUE(HasLine(Run.Console, Summary(3, 3, 9, 2, Dir))) << Joined(Run.Console);
}

TEST(SeveralPackages, FailingPackagesAmongGoodOnesAndPatterns)
{
	const std::string Dir = MakeTempDir("mixed");
	ASSERT_TRUE(PlatCreateDirectory(*ToF(JoinPath(Dir, "p"))));
	for (const char* Name : { "p/C.pkg", "p/a.pkg", "p/B.pkg" })
		ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(Native(JoinPath(Dir, Name)))));
	ASSERT_TRUE(WriteFileBytes(JoinPath(Dir, "Bad.pkg"), "not a package"));
	const std::string P = Native(JoinPath(Dir, "p/"));
	const std::string Bad = JoinPath(Dir, "Bad.pkg"), Gone = JoinPath(Dir, "Gone.pkg");
	const std::string None = Native(JoinPath(Dir, "p/*.none"));
	const FRun Run = RunTool(Dir, { P + "*.pkg", Bad, Gone, None });
	EXPECT_EQ(Run.Code, 2) << Joined(Run.Console);
	std::vector<std::string> Named;
	for (const std::string& Line : Run.Console)
		if (Line.compare(0, 9, "Package: ") == 0)
			Named.push_back(Line.substr(9));
	// Name order, whatever order the file system lists them in.
	EXPECT_EQ(Named,
	          (std::vector<std::string>{ P + "a.pkg", P + "B.pkg", P + "C.pkg", Bad, Gone }));
	EXPECT_TRUE(HasLine(Run.Console, "No file matches " + None)) << Joined(Run.Console);
	EXPECT_TRUE(HasLine(Run.Console, "Invalid file: " + Bad)) << Joined(Run.Console);
	EXPECT_TRUE(HasLine(Run.Console, "Couldn't load or invalid file: " + Gone))
	    << Joined(Run.Console);
	for (const char* Folder : { "a", "B", "C" })
		ExpectGolden(JoinPath(Dir, Folder), "Legacy");
	EXPECT_EQ(Run.Console.back(), Summary(3, 5, 3, 1, Dir)) << Joined(Run.Console);

	// Only good packages: 0.
	const FRun Good = RunTool(MakeTempDir("good"), { P + "a.pkg", P + "B.pkg" });
	EXPECT_EQ(Good.Code, 0) << Joined(Good.Console);
}

TEST(SeveralPackages, UsageHintShowsTheWaysToRun)
{
	const FRun Run = RunTool(MakeTempDir("usage"), {});
	EXPECT_EQ(Run.Code, 2);
	const std::string Text = Joined(Run.Console);
	EXPECT_TRUE(Contains(Text, "Usage: meshtool <package file> [-warningsaserrors]\n")) << Text;
	EXPECT_TRUE(Contains(Text, "meshtool <package file> <package file> ... [-nopause]\n")) << Text;
	EXPECT_TRUE(Contains(Text, "*.pkg\n")) << Text;
	EXPECT_TRUE(Contains(Text, "drop package files onto meshtool.exe")) << Text;
	// Nothing is loaded and no folder made for an empty line.
	std::vector<std::string> Files;
	ListFiles(Run.Dir, "", Files);
	for (const std::string& F : Files)
		EXPECT_EQ(F.compare(0, 8, "meshtool"), 0) << F;
}

TEST(SeveralPackages, PauseOnlyInAConsoleWindowOfItsOwn)
{
	const struct
	{
		FPlatConsoleFacts Facts;
		bool NoPause;
		bool Pause;
	} Cases[] = {
		{ { 1, true, true }, false, true },    // double-click or drop from Explorer
		{ { 1, true, true }, true, false },    // -nopause
		{ { 2, true, true }, false, false },   // a console window, a batch file
		{ { 3, true, true }, false, false },   // another program in that console
		{ { 1, false, true }, false, false },  // input redirected
		{ { 1, true, false }, false, false },  // output redirected
		{ { 0, false, false }, false, false }, // no console (POSIX, detached)
	};
	for (const auto& C : Cases)
		EXPECT_EQ(appShouldPause(C.Facts, C.NoPause) != 0, C.Pause)
		    << C.Facts.Processes << C.Facts.InputIsConsole << C.Facts.OutputIsConsole << C.NoPause;
	// The tests run with their output captured: never a window of their own.
	const FPlatConsoleFacts Here = PlatConsoleFacts();
	EXPECT_FALSE(appShouldPause(Here, 0));
	if (PlatPathSeparator() == u'/')
	{
		EXPECT_EQ(Here.Processes, 0);
	}
}
} // namespace
