// The whole tool on packages from the package writer: OBJ bytes against the
// reviewed files in tests/golden, console and log lines, exit codes, and each
// rule that keeps package data from deciding where a file goes.
#include "TestSupport.h"
#include "PackageWriter.h"

#include <gtest/gtest.h>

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

std::string Joined(const std::vector<std::string>& Lines)
{
	std::string Out;
	for (const std::string& L : Lines)
		Out += L + "\n";
	return Out;
}

// Every regular file below Dir, as paths relative to it ('/' separated).
void ListFiles(const std::string& Dir, const std::string& Prefix, std::vector<std::string>& Out)
{
	char16_t Name[1024];
	bool IsDir = false;
	PlatFind Find = PlatFindFirst(*ToF(JoinPath(Dir, "*")), true, Name, 1024, &IsDir);
	if (!Find)
		return;
	do
	{
		const std::string N = ToStd(Name);
		if (N == "." || N == "..")
			continue;
		if (IsDir)
			ListFiles(JoinPath(Dir, N), Prefix + N + "/", Out);
		else
			Out.push_back(Prefix + N);
	} while (PlatFindNext(Find, Name, 1024, &IsDir));
	PlatFindClose(Find);
	std::sort(Out.begin(), Out.end());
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
		PlatCreateDirectory(*ToF(GoldenDir), true);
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

TEST(ExportRun, FailuresSetTheExitCode)
{
	{
		// A missing package is reported, its folder still made, and the run says so.
		const std::string Dir = MakeTempDir("missing");
		const std::string Missing = JoinPath(Dir, "Gone.pkg");
		const FRun Run = RunTool(Dir, { Missing });
		EXPECT_EQ(Run.Code, 2);
		EXPECT_TRUE(HasLine(Run.Console, "Couldn't load or invalid file: " + Missing))
		    << Joined(Run.Console);
		uint32_t Attributes = 0;
		EXPECT_TRUE(PlatGetAttributes(*ToF(JoinPath(Dir, "Gone")), true, &Attributes));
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
		ASSERT_TRUE(PlatCreateDirectory(*ToF(JoinPath(Dir, "Sample")), true));
		ASSERT_TRUE(PlatCreateDirectory(*ToF(JoinPath(Dir, "Sample/Cube.obj")), true));
		const FRun Run = RunTool(Dir, { JoinPath(Dir, "Sample.pkg") });
		EXPECT_EQ(Run.Code, 2);
		EXPECT_TRUE(Contains(Joined(Run.Console), "Couldn't save file: ")) << Joined(Run.Console);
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
	ASSERT_TRUE(PlatMakeReadOnly(*ToF(Dir), true));
	// Some accounts (root on POSIX) create folders whatever the permissions say.
	if (PlatCreateDirectory(*ToF(JoinPath(Dir, "probe")), true))
	{
		PlatRemoveDirectory(*ToF(JoinPath(Dir, "probe")), true);
		PlatClearAttributes(*ToF(Dir), true);
		GTEST_SKIP() << "permissions are not enforced for this account";
	}
	std::string Out;
	const int Code = RunProgram(Exe, { JoinPath(Dir, "Sample.pkg") }, &Out);
	PlatClearAttributes(*ToF(Dir), true);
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
