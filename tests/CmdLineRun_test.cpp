// The whole tool on command lines a user types or a shell or Explorer builds:
// long lists, switches before and after unquoted paths, -format=, and what
// is made for a package that does not open.
#include "TestSupport.h"
#include "PackageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
bool HasLine(const std::vector<std::string>& Lines, const std::string& Line)
{
	return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// Every entry below Dir, folders with a '/' at their end, sorted.
std::vector<std::string> Entries(const std::string& Dir)
{
	std::vector<std::string> Out;
	ListTree(Dir, "", Out, true);
	return Out;
}

struct FRun
{
	int Code = -1;
	std::vector<std::string> Console;
	std::vector<std::string> Log;
	std::vector<std::string> Made; // entries the run added to its folder
};

// Runs the tool copied into Dir (or into Dir/Sub) with Args.
FRun RunTool(const std::string& Dir, const std::vector<std::string>& Args,
             const std::string& ExeDir = "")
{
	FRun Run;
	const std::string Home = ExeDir.empty() ? Dir : ExeDir;
	const std::string Exe = CopyMeshtool(Home);
	EXPECT_FALSE(Exe.empty());
	const std::vector<std::string> Before = Entries(Dir);
	std::string Out, LogBytes;
	Run.Code = RunProgram(Exe, Args, &Out);
	Run.Console = SplitLines(Out);
	ReadFileBytes(JoinPath(Home, "meshtool.log"), LogBytes);
	Run.Log = SplitLines(LogBytes);
	for (const std::string& E : Entries(Dir))
		if (!std::binary_search(Before.begin(), Before.end(), E) && E != "meshtool.log")
			Run.Made.push_back(E);
	return Run;
}

std::string Summary(int Read, int Of, int Meshes, int Warnings, const std::string& Dir)
{
	return std::to_string(Read) + " of " + std::to_string(Of) + " packages read, "
	       + std::to_string(Meshes) + " meshes written, " + std::to_string(Warnings)
	       + (Warnings == 1 ? " warning" : " warnings") + "; folders in " + Dir;
}

// Every argument is read, however long the line: the shell's expansion of
// *.pkg, and Explorer's drop of quoted paths with blanks.
TEST(LongCommandLines, EveryPackageOfALongListIsRead)
{
	const FPackageImage Image = BuildLegacySamplePackage();
	for (const char* Kind : { "plain", "with blanks" })
	{
		const std::string Dir = MakeTempDir("long");
		const bool Blanks = std::string(Kind) == "with blanks";
		const std::string Folder = NativePath(Dir, Blanks ? "Mod Files" : "pkgs");
		ASSERT_TRUE(PlatCreateDirectory(*ToF(Folder)));
		std::vector<std::string> Args;
		size_t Chars = 0;
		for (int i = 0; i < 100; i++)
		{
			std::string Name = "Package_" + std::to_string(1000 + i);
			Name += std::string(Blanks ? " of a long name" : "_of_a_long_name") + ".pkg";
			const std::string Path = NativePath(Folder, Name);
			ASSERT_TRUE(Image.Save(*ToF(Path))) << Path;
			Args.push_back(Path);
			Chars += Path.size() + 1;
		}
		ASSERT_GT(Chars, 4096u) << "the list must not fit the runtime's 4,095 characters";
		Args.push_back("-nopause");
		const FRun Run = RunTool(Dir, Args);
		EXPECT_EQ(Run.Code, 0) << Kind << "\n" << Joined(Run.Console);
		EXPECT_TRUE(HasLine(Run.Console, Summary(100, 100, 100, 0, Dir))) << Joined(Run.Console);
		int Folders = 0;
		for (const std::string& E : Run.Made)
			Folders += E.size() > 1 && E.back() == '/' && E.find('/') == E.size() - 1;
		EXPECT_EQ(Folders, 100) << Kind << "\n" << Joined(Run.Made);
	}
}

// Switches before or after a package are switches, also around an unquoted
// path with blanks (on Windows, the one system that reads a line whole); a
// package that does not open gets no folder.
TEST(SwitchesAnywhere, AroundPackagesFoundOrMissing)
{
	const struct
	{
		std::vector<std::string> Args; // "<dir>" is the run's folder
		int Code;
		std::vector<std::string> Made;
		std::string Line; // one console line the run shows
		bool WindowsOnly = false;
	} Cases[] = {
		{ { "-nopause", "Missing.pkg" }, 2, {}, "Couldn't load or invalid file: Missing.pkg" },
		{ { "-gallery", "missing.pkg" }, 2, {}, "Couldn't load or invalid file: missing.pkg" },
		{ { "-gallery", "<dir>/t/a", "b/c.pkg" },
		  0,
		  { "c/", "c/Crate.obj", "c/index.html", "index.html" },
		  "Found StaticMesh: Crate",
		  true },
		{ { "<dir>/t/a", "b/c.pkg", "-gallery" },
		  0,
		  { "c/", "c/Crate.obj", "c/index.html", "index.html" },
		  "Found StaticMesh: Crate",
		  true },
		{ { "<dir>/t/UT", "-", "Maps.pkg", "-gallery" },
		  0,
		  { "UT - Maps/", "UT - Maps/Crate.obj", "UT - Maps/index.html", "index.html" },
		  "Found StaticMesh: Crate",
		  true },
		// An unquoted list with blanks: the parts that are no package get no
		// folder, with or without the page (the run's catalogue lists them).
		{ { "<dir>/d.pkg", "<dir>/Long", "Folder.pkg" },
		  2,
		  { "d/", "d/Crate.obj" },
		  "Couldn't load or invalid file: Folder.pkg" },
		{ { "-gallery", "<dir>/Long", "Folder.pkg", "<dir>/d.pkg" },
		  2,
		  { "d/", "d/Crate.obj", "d/index.html", "index.html" },
		  "Couldn't load or invalid file: <dir>/Long" },
		{ { "<dir>/Bad.pkg", "-gallery" }, 2, {}, "Invalid file: <dir>/Bad.pkg" },
	};
	for (const auto& C : Cases)
	{
		if (C.WindowsOnly && !OnWindows())
			continue;
		const std::string Dir = MakeTempDir("anywhere");
		ASSERT_TRUE(PlatCreateDirectory(*ToF(NativePath(Dir, "t"))));
		ASSERT_TRUE(PlatCreateDirectory(*ToF(NativePath(Dir, "t/a b"))));
		ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(NativePath(Dir, "t/a b/c.pkg"))));
		ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(NativePath(Dir, "t/UT - Maps.pkg"))));
		ASSERT_TRUE(WriteFileBytes(NativePath(Dir, "Bad.pkg"), "not a package"));
		ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(NativePath(Dir, "d.pkg"))));
		std::vector<std::string> Args;
		auto Fill = [&](std::string Text)
		{
			const size_t At = Text.find("<dir>/");
			if (At != std::string::npos)
				Text = Text.substr(0, At) + NativePath(Dir, Text.substr(At + 6));
			return Text;
		};
		for (const std::string& A : C.Args)
			Args.push_back(Fill(A));
		const std::string What = Joined(Args);
		const FRun Run = RunTool(Dir, Args);
		EXPECT_EQ(Run.Code, C.Code) << What << Joined(Run.Console);
		EXPECT_EQ(Run.Made, C.Made) << What;
		EXPECT_TRUE(HasLine(Run.Console, Fill(C.Line))) << What << Joined(Run.Console);
		for (const std::string& L : Run.Console)
			EXPECT_EQ(L.find("Unknown switch"), std::string::npos) << What << L;
	}
}

// -format= and -threads= are checked before anything is written; given
// twice, the last one counts.
TEST(ValueSwitches, BadValuesEndTheRunBeforeAnythingIsWritten)
{
	struct FCase
	{
		std::vector<std::string> Args;
		int Code;
		std::vector<std::string> Made;
		std::vector<std::string> Warnings;
	};
	std::vector<FCase> Cases = {
		{ { "-format=stl", "<pkg>" },
		  2,
		  {},
		  { "Unknown format stl in -format=stl; meshtool --help lists the formats" } },
		{ { "<pkg>", "-format=obj,FBX,glb" },
		  2,
		  {},
		  { "Unknown format fbx in -format=obj,FBX,glb; meshtool --help lists the formats" } },
		{ { "<pkg>", "-format=" },
		  2,
		  {},
		  { "-format= names no format; meshtool --help lists "
		    "the formats" } },
		{ { "<pkg>", "-format=OBJ" }, 0, { "c/", "c/Crate.obj" }, {} },
		{ { "-format=obj,glb", "<pkg>" }, 0, { "c/", "c/Crate.glb", "c/Crate.obj" }, {} },
		{ { "<pkg>", "-format=glb" }, 0, { "c/", "c/Crate.glb" }, {} },
		{ { "<pkg>", "-format=Glb,glb" }, 0, { "c/", "c/Crate.glb" }, {} },
		{ { "-format=glb", "<pkg>", "-format=obj" }, 0, { "c/", "c/Crate.obj" }, {} },
		{ { "<pkg>", "-threads=4", "-threads=1" }, 0, { "c/", "c/Crate.obj" }, {} },
	};
	for (const char* Count : { "abc", "0", "-1", "1000", "" })
		Cases.push_back({ { "<pkg>", std::string("-threads=") + Count },
		                  2,
		                  {},
		                  { std::string("-threads=") + Count
		                    + ": the thread count must be a whole number from 1 to 64" } });
	for (const auto& C : Cases)
	{
		const std::string Dir = MakeTempDir("format");
		const std::string Package = NativePath(Dir, "c.pkg");
		ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(Package)));
		std::vector<std::string> Args;
		for (const std::string& A : C.Args)
			Args.push_back(A == "<pkg>" ? Package : A);
		const FRun Run = RunTool(Dir, Args);
		const std::string What = Joined(Args);
		EXPECT_EQ(Run.Code, C.Code) << What << Joined(Run.Console);
		EXPECT_EQ(Run.Made, C.Made) << What;
		std::vector<std::string> Warnings;
		for (const std::string& L : Run.Log)
			if (L.compare(0, 9, "Warning: ") == 0)
				Warnings.push_back(L.substr(9));
		EXPECT_EQ(Warnings, C.Warnings) << What;
	}
}

// The program's own path may hold a double quote and a blank (POSIX file
// names can): start-up still finds where its name ends.
TEST(ProgramPath, QuoteAndBlankInTheProgramsFolder)
{
	if (OnWindows())
		GTEST_SKIP() << "Windows file names hold no double quotes";
	const std::string Dir = MakeTempDir("quoted");
	const std::string Home = JoinPath(Dir, "a\"b c");
	ASSERT_TRUE(PlatCreateDirectory(*ToF(Home)));
	const std::string Package = JoinPath(Dir, "Sample.pkg");
	ASSERT_TRUE(BuildSamplePackage().Save(*ToF(Package)));
	const FRun Run = RunTool(Dir, { Package }, Home);
	EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
	std::vector<std::string> Expected = { "a\"b c/Sample/", "a\"b c/Sample/Cube.obj",
		                                  "a\"b c/Sample/Pillar.obj", "a\"b c/Sample/Plate.obj",
		                                  "a\"b c/Sample/Wedge.obj" };
	std::vector<std::string> Made;
	for (const std::string& E : Run.Made)
		if (E.compare(0, 13, "a\"b c/Sample/") == 0)
			Made.push_back(E);
	EXPECT_EQ(Made, Expected) << Joined(Run.Made);
}

// Arguments that each name a file are two packages, even where a file bears
// the name of both joined by a blank.
TEST(SeparateArguments, AreNeverMergedIntoOnePath)
{
	if (OnWindows())
		GTEST_SKIP() << "a path joined of two absolute Windows paths holds a second drive";
	const std::string Dir = MakeTempDir("separate");
	const std::string A = JoinPath(Dir, "Sample.pkg"), B = JoinPath(Dir, "Legacy.pkg");
	ASSERT_TRUE(BuildSamplePackage().Save(*ToF(A)));
	ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(B)));
	// The file that "A B" names: a folder "Sample.pkg ", then B's own path in it.
	for (size_t Slash = B.find('/'); Slash != std::string::npos; Slash = B.find('/', Slash + 1))
		ASSERT_TRUE(PlatCreateDirectory(*ToF(A + " " + B.substr(0, Slash)))) << Slash;
	ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(A + " " + B)));
	const FRun Run = RunTool(Dir, { A, B });
	EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
	EXPECT_TRUE(HasLine(Run.Console, Summary(2, 2, 5, 0, Dir))) << Joined(Run.Console);
	EXPECT_TRUE(HasLine(Run.Console, "Package: " + A)) << Joined(Run.Console);
	EXPECT_TRUE(HasLine(Run.Console, "Package: " + B)) << Joined(Run.Console);
}
} // namespace

namespace
{
// On POSIX the shell has split the line: each argument is one package, even
// where the arguments joined by a blank would name a file.
TEST(ShellArguments, EachArgumentIsOneItem)
{
	if (OnWindows())
		GTEST_SKIP() << "Windows reads a line as it was given";
	const std::string Dir = MakeTempDir("argv");
	ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(JoinPath(Dir, "a b.pkg"))));
	const struct
	{
		std::vector<std::string> Args;
		std::vector<std::string> Missing;
	} Cases[] = {
		{ { "missing1.pkg", "missing2.pkg" }, { "missing1.pkg", "missing2.pkg" } },
		{ { JoinPath(Dir, "a"), "b.pkg", "-nopause" }, { JoinPath(Dir, "a"), "b.pkg" } },
	};
	for (const auto& C : Cases)
	{
		const FRun Run = RunTool(Dir, C.Args);
		const std::string What = Joined(C.Args) + Joined(Run.Console);
		EXPECT_EQ(Run.Code, 2) << What;
		EXPECT_EQ(Run.Made, std::vector<std::string>{}) << What;
		for (const std::string& Package : C.Missing)
			EXPECT_TRUE(HasLine(Run.Console, "Couldn't load or invalid file: " + Package)) << What;
		// The run of several ends with its summary.
		EXPECT_TRUE(!Run.Console.empty()
		            && Run.Console.back().compare(0, 20, "0 of 2 packages read") == 0)
		    << What;
	}
}

// "--" ends the switches on both systems: a package whose name begins with a
// dash is read, and a help form after it is a package like any other.
TEST(ShellArguments, DashDashEndsTheSwitches)
{
	const std::vector<std::string> Exported = { "-c/", "-c/Crate.obj" };
	const struct
	{
		std::vector<std::string> Args;
		int Code;
		std::vector<std::string> Made;
		std::string Line;
	} Cases[] = {
		// Without it the item is a switch, but for Windows' reading of a line
		// that names one file as a whole.
		{ { "-c.pkg" },
		  OnWindows() ? 0 : 2,
		  OnWindows() ? Exported : std::vector<std::string>{},
		  OnWindows() ? "Found StaticMesh: Crate"
		              : "Unknown switch -c.pkg ignored; meshtool --help lists the switches" },
		{ { "--", "-c.pkg" }, 0, Exported, "Found StaticMesh: Crate" },
		{ { "-gallery", "--", "-c.pkg", "-nopause" },
		  2,
		  { "-c/", "-c/Crate.obj", "-c/index.html", "index.html" },
		  "Couldn't load or invalid file: -nopause" },
		{ { "--", "--help" }, 2, {}, "Couldn't load or invalid file: --help" },
	};
	TCHAR Saved[1024];
	ASSERT_GT(PlatGetCurrentDirectory(Saved, ARRAY_COUNT(Saved)), 0);
	for (const auto& C : Cases)
	{
		const std::string Dir = MakeTempDir("dashdash");
		ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(JoinPath(Dir, "-c.pkg"))));
		ASSERT_TRUE(PlatSetCurrentDirectory(*ToF(Dir)));
		const FRun Run = RunTool(Dir, C.Args);
		const std::string What = Joined(C.Args) + Joined(Run.Console);
		EXPECT_EQ(Run.Code, C.Code) << What;
		EXPECT_EQ(Run.Made, C.Made) << What;
		EXPECT_TRUE(HasLine(Run.Console, C.Line)) << What;
	}
	EXPECT_TRUE(PlatSetCurrentDirectory(Saved));
}
} // namespace

namespace
{
// A "**" pattern reads the packages of a whole tree, a link back up it
// included, and each package's folder mirrors where it was found.
TEST(TreePatterns, FoldersMirrorTheTree)
{
	const std::string Dir = MakeTempDir("tree-run");
	for (const char* Folder : { "UT", "UT/Maps", "UT/Maps/Sub", "UT/Other", "exe" })
		ASSERT_TRUE(PlatCreateDirectory(*ToF(NativePath(Dir, Folder)))) << Folder;
	for (const char* Package :
	     { "UT/Top.pkg", "UT/Maps/DM-Deck16.pkg", "UT/Maps/Sub/a.pkg", "UT/Other/a.pkg" })
		ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(NativePath(Dir, Package)))) << Package;
	ASSERT_TRUE(MakeSymbolicLink(NativePath(Dir, "UT/Maps"), "loop", ".."));
	const std::string Exe = NativePath(Dir, "exe");
	const FRun Run = RunTool(Dir, { NativePath(Dir, "UT/**/*.pkg"), "-nopause" }, Exe);
	EXPECT_EQ(Run.Code, 0) << Joined(Run.Console);
	std::vector<std::string> Packages, Made;
	for (const std::string& Line : Run.Console)
		if (Line.compare(0, 9, "Package: ") == 0)
			Packages.push_back(Line.substr(9));
	EXPECT_EQ(Packages, (std::vector<std::string>{ NativePath(Dir, "UT/Top.pkg"),
	                                               NativePath(Dir, "UT/Maps/DM-Deck16.pkg"),
	                                               NativePath(Dir, "UT/Maps/Sub/a.pkg"),
	                                               NativePath(Dir, "UT/Other/a.pkg") }))
	    << Joined(Run.Console);
	for (const std::string& E : Run.Made)
		if (E != "exe/meshtool.log")
			Made.push_back(E);
	EXPECT_EQ(Made,
	          (std::vector<std::string>{
	              "exe/Maps/", "exe/Maps/DM-Deck16/", "exe/Maps/DM-Deck16/Crate.obj",
	              "exe/Maps/Sub/", "exe/Maps/Sub/a/", "exe/Maps/Sub/a/Crate.obj", "exe/Other/",
	              "exe/Other/a/", "exe/Other/a/Crate.obj", "exe/Top/", "exe/Top/Crate.obj" }));

	const FRun Bad = RunTool(Dir, { NativePath(Dir, "UT/a**b.pkg"), "-nopause" }, Exe);
	EXPECT_EQ(Bad.Code, 2) << Joined(Bad.Console);
	const std::string S(1, (char)PlatPathSeparator());
	EXPECT_TRUE(HasLine(Bad.Console, "Bad pattern " + NativePath(Dir, "UT/a**b.pkg")
	                                     + ": ** stands for folders only as a whole path "
	                                       "element (as in Maps"
	                                     + S + "**" + S + "*.pkg)"))
	    << Joined(Bad.Console);
}
} // namespace
