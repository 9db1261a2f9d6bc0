// Which packages a command line names: the whole line first, then the list of
// items; and the POSIX command line rebuilt so that every argument comes back.
#include "TestSupport.h"
#include "PackageWriter.h"
#include "UnCmdLine.h"
#include "UnSwitches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The console of the tests stays quiet while packages are looked for.
struct FQuietWarnScope
{
	FFeedbackContext* Old = GWarn;
	FQuietWarnScope() { GWarn = &GQuietWarn; }
	~FQuietWarnScope() { GWarn = Old; }
};

std::vector<std::string> Items(const std::string& Line)
{
	TArray<FString> Found;
	appCmdLineItems(*ToF(Line), Found);
	std::vector<std::string> Out;
	for (const FString& Item : Found)
		Out.push_back(ToStd(Item));
	return Out;
}

// The reading of Line, the console quiet. The rules of a line as Windows
// hands it over are those with the most to get wrong, and they are read the
// same on both systems, so that is what the tables below are read as.
FCmdLine Read(const std::string& Line, ECmdLineSource Source = CMDLINE_AsGiven)
{
	FCmdLine Cmd;
	FQuietWarnScope Quiet;
	appReadCmdLine(*ToF(Line), Cmd, Source);
	return Cmd;
}

std::vector<std::string> Packages(const std::string& Line, bool* PatternFailed = nullptr,
                                  ECmdLineSource Source = CMDLINE_AsGiven)
{
	const FCmdLine Cmd = Read(Line, Source);
	if (PatternFailed)
		*PatternFailed = Cmd.PatternFailed != 0;
	std::vector<std::string> Out;
	for (const FString& Item : Cmd.Packages)
		Out.push_back(ToStd(Item));
	return Out;
}

// The warnings that reading Line gives, in order.
std::vector<std::string> Warnings(const std::string& Line, ECmdLineSource Source = CMDLINE_AsGiven)
{
	FLogCapture Log;
	Read(Line, Source);
	std::vector<std::string> Out;
	for (const std::string& L : Log.Lines)
		if (L.compare(0, 9, "Warning: ") == 0)
			Out.push_back(L.substr(9));
	return Out;
}

TEST(CommandLineItems, QuotesAndBackslashesFollowTheWindowsConvention)
{
	const struct
	{
		const char* Line;
		std::vector<std::string> Items;
	} Cases[] = {
		{ "", {} },
		{ "   ", {} },
		{ "a.pkg", { "a.pkg" } },
		{ "  a.pkg   b.pkg ", { "a.pkg", "b.pkg" } },
		{ "\"C:\\Mod Files\\A.pkg\" C:\\Maps\\B.pkg",
		  { "C:\\Mod Files\\A.pkg", "C:\\Maps\\B.pkg" } },
		{ "\"\"", { "" } },
		{ "C:\\My\" \"Files\\a.pkg", { "C:\\My Files\\a.pkg" } },
		{ "\"my \\\"odd\\\" file.pkg\"", { "my \"odd\" file.pkg" } },
		{ "\"\\\"my file.pkg\\\"\"", { "\"my file.pkg\"" } },
		{ "a\\\\b \\\\server\\share", { "a\\\\b", "\\\\server\\share" } },
		{ "\"dir \\\\\" x", { "dir \\", "x" } },
		{ "a\\\\\\\"b", { "a\\\"b" } },
		{ "\"unbalanced quote -x", { "unbalanced quote -x" } },
		// A tab separates as a blank does.
		{ "tab\tsplits\t-warningsaserrors", { "tab", "splits", "-warningsaserrors" } },
		{ "\t\"in\tquotes\"\t", { "in\tquotes" } },
		// Inside quotes "" is one literal quote, and the quotes go on.
		{ "\"a\"\"b\"", { "a\"b" } },
		{ "\"\"\"\"", { "\"" } },
		{ "\"a\"\"b c\" d", { "a\"b c", "d" } },
		{ "\"\" x", { "", "x" } },
		{ "a\"\"b", { "ab" } },
		{ "\"\\\\\"\"x\"", { "\\\"x" } },
	};
	for (const auto& C : Cases)
		EXPECT_EQ(Items(C.Line), C.Items) << C.Line;
}

TEST(CommandLineItems, WholeLineDropsOuterBlanksAndOneEnclosingPairOfQuotes)
{
	const struct
	{
		const char* Line;
		const char* Whole;
	} Cases[] = {
		{ "C:\\Mods\\UT - Maps\\T.pkg  ", "C:\\Mods\\UT - Maps\\T.pkg" },
		{ "\"C:\\My Pkg\\Meshes.pkg\"  ", "C:\\My Pkg\\Meshes.pkg" },
		{ "\"a.pkg\" \"b.pkg\"", "a.pkg\" \"b.pkg" },
		{ "\"", "\"" },
		{ "", "" },
	};
	for (const auto& C : Cases)
		EXPECT_EQ(ToStd(appWholeCmdLinePath(*ToF(C.Line))), C.Whole) << C.Line;
}

// The POSIX backend rebuilds the command line from argv; Windows hands over
// the line it was given, so there the convention is the caller's.
std::vector<std::string> RebuiltAndRead(std::vector<std::string> Args, std::string* Line = nullptr)
{
	std::vector<char*> Argv;
	for (std::string& A : Args)
		Argv.push_back(&A[0]);
	std::vector<char16_t> Buffer(65536);
	const int Len =
	    PlatGetCommandLine((int)Argv.size(), Argv.data(), Buffer.data(), (int)Buffer.size());
	EXPECT_LT(Len, (int)Buffer.size());
	const std::string Whole = ToStd(Buffer.data());
	if (Line)
		*Line = Whole;
	return Items(ToStd(appCmdLineRest(*ToF(Whole))));
}

TEST(CommandLineItems, RebuiltLineGivesEveryArgumentBackWhole)
{
	if (OnWindows())
		GTEST_SKIP() << "Windows keeps the command line it was started with";
	const std::vector<std::string> Args = {
		"/opt/my tools/meshtool",
		"my \"odd\" file.pkg",
		"\"my file.pkg\"",
		"two  blanks ",
		"",
		"plain.pkg",
		"back\\slash",
		"ends in backslash\\",
		"ends in two\\\\",
		"\\\"quoted backslash",
		"C:\\My Pkg\\",
		"-warningsaserrors",
		"tab\tinside",
		"\t",
		"a\"\"b",
		"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
	};
	std::string Line;
	EXPECT_EQ(RebuiltAndRead(Args, &Line), std::vector<std::string>(Args.begin() + 1, Args.end()))
	    << Line;
}

// A program path with a double quote and a blank: start-up must still find
// where the program name ends.
TEST(CommandLineItems, ProgramNameWithQuotesEndsWhereItShould)
{
	if (OnWindows())
		GTEST_SKIP() << "Windows keeps the command line it was started with";
	for (const char* Program :
	     { "./a\"b c/meshtool", "\"", "./\"q\"/meshtool", "a b\"", "x\ty", "\"a b\" c" })
	{
		std::string Line;
		EXPECT_EQ(RebuiltAndRead({ Program, "Sample.pkg", "-nopause" }, &Line),
		          (std::vector<std::string>{ "Sample.pkg", "-nopause" }))
		    << Program << " -> " << Line;
	}
}

// Random argument vectors, rebuilt into a line, split after the program name
// and read into items: every argument comes back.
TEST(CommandLineItems, RandomArgumentsComeBackWhole)
{
	if (OnWindows())
		GTEST_SKIP() << "Windows keeps the command line it was started with";
	static const char* const Pieces[] = { "a",    " ", "\t", "\"",       "\\",
		                                  "\\\\", "-", "/",  "\xC3\xA9", "\xF0\x9F\x98\x80",
		                                  "''",   "*" };
	uint32_t Seed = 12345;
	auto Next = [&](uint32_t Below)
	{
		Seed = Seed * 1103515245u + 12345u;
		return (Seed >> 8) % Below;
	};
	for (int Round = 0; Round < 20000; Round++)
	{
		std::vector<std::string> Args(1 + Next(5));
		for (std::string& A : Args)
			for (uint32_t n = Next(7); n > 0; n--)
				A += Pieces[Next(ARRAY_COUNT(Pieces))];
		std::string Line;
		const std::vector<std::string> Got = RebuiltAndRead(Args, &Line);
		ASSERT_EQ(Got, std::vector<std::string>(Args.begin() + 1, Args.end()))
		    << "round " << Round << ": " << Line;
	}
}

// The rebuild says how long the whole line is, so that a caller can tell a
// cut one.
TEST(CommandLineItems, RebuildTellsTheWholeLength)
{
	if (OnWindows())
	{
		char16_t Small[4];
		const int Len = PlatGetCommandLine(0, nullptr, Small, ARRAY_COUNT(Small));
		char16_t Big[32768];
		EXPECT_EQ(PlatGetCommandLine(0, nullptr, Big, ARRAY_COUNT(Big)), Len);
		EXPECT_EQ((int)ToStd(Big).size() >= 3, true);
		return;
	}
	std::string Long(40000, 'x');
	std::vector<char*> Argv = { const_cast<char*>("tool"), &Long[0] };
	char16_t Small[16];
	EXPECT_EQ(PlatGetCommandLine(2, Argv.data(), Small, ARRAY_COUNT(Small)), 40005);
	EXPECT_EQ(ToStd(Small).size(), 15u);
	EXPECT_EQ(PlatGetCommandLine(2, Argv.data(), nullptr, 0), 40005);
}

TEST(CommandLineItems, OnePathReadingAsTheToolAlwaysRead)
{
	struct FCase
	{
		const char* CmdLine;
		const char* Path;
	};
	const FCase Cases[] = {
		{ "C:\\Pkg\\Meshes.pkg", "C:\\Pkg\\Meshes.pkg" },
		{ "\"C:\\My Files\\Meshes.pkg\"", "C:\\My Files\\Meshes.pkg" },
		{ "\"C:\\My Files\\Meshes.pkg\" -warningsaserrors", "C:\\My Files\\Meshes.pkg" },
		{ "\"C:\\My Files\\Meshes.pkg  \"", "C:\\My Files\\Meshes.pkg" },
		{ "\"C:\\Pkg\\Meshes.pkg", "C:\\Pkg\\Meshes.pkg" },
		{ "C:\\Pkg\\Meshes.pkg -warningsaserrors", "C:\\Pkg\\Meshes.pkg" },
		{ "C:\\Pkg\\Meshes.pkg /CPUSPEED=3.2", "C:\\Pkg\\Meshes.pkg" },
		{ "C:\\Pkg\\Meshes.pkg   -a -b", "C:\\Pkg\\Meshes.pkg" },
		{ "C:\\My Files\\Meshes.pkg", "C:\\My Files\\Meshes.pkg" },
		{ "C:\\My-Files\\a -b.pkg", "C:\\My-Files\\a" },
		{ "Meshes.pkg   ", "Meshes.pkg" },
		{ "Meshes.pkg CPUSPEED=3", "Meshes.pkg CPUSPEED=3" },
		{ "/tmp/meshes/Meshes.pkg", "/tmp/meshes/Meshes.pkg" },
		{ "/tmp/meshes/Meshes.pkg /x", "/tmp/meshes/Meshes.pkg" },
		{ "\"\"", "" },
		{ "\"   \" -x", "" },
		{ "", "" },
	};
	for (const FCase& Case : Cases)
		EXPECT_EQ(ToStd(appPackagePathFromCmdLine(*ToF(Case.CmdLine))), Case.Path) << Case.CmdLine;
}

class PackageSelection : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Dir = MakeTempDir("cmdline");
		for (const char* Folder :
		     { "UT - Maps", "My-Files", "Mod Files", "p", "p/sub.pkg", "t", "t/a b" })
			ASSERT_TRUE(PlatCreateDirectory(*ToF(NativePath(Dir, Folder)))) << Folder;
		for (const char* File :
		     { "UT - Maps/T.pkg", "My-Files/a -b.pkg", "Mod Files/A.pkg", "B.pkg", "p/b.pkg",
		       "p/A.pkg", "p/c.txt", "p/a2.pkg", "p/c.PKG", "p/Longname.pkgx", "t/a b/c.pkg",
		       "t/UT - Maps.pkg", "x.pkg", "y.pkg", "x.pkg y.pkg" })
			ASSERT_TRUE(WriteFileBytes(NativePath(Dir, File), "x")) << File;
	}
	std::string Dir;
};

TEST_F(PackageSelection, WholeLineThatNamesAFileIsTheOnePackage)
{
	// Unquoted, with the blank-and-dash that would otherwise start a switch.
	for (const char* Relative : { "UT - Maps/T.pkg", "My-Files/a -b.pkg" })
	{
		const std::string Path = NativePath(Dir, Relative);
		EXPECT_EQ(Packages(Path), std::vector<std::string>{ Path }) << Path;
		EXPECT_EQ(Packages(Path + "   "), std::vector<std::string>{ Path }) << Path;
		EXPECT_EQ(Packages("\"" + Path + "\""), std::vector<std::string>{ Path }) << Path;
	}
}

TEST_F(PackageSelection, ListsNameSeveralPackagesInTheirOrder)
{
	const std::string A = NativePath(Dir, "Mod Files/A.pkg"), B = NativePath(Dir, "B.pkg");
	const std::string Missing = NativePath(Dir, "Gone.pkg");
	const struct
	{
		std::string Line;
		std::vector<std::string> Packages;
	} Cases[] = {
		// Explorer's drop: quoted only where a path holds a blank.
		{ "\"" + A + "\" " + B, { A, B } },
		{ B + " \"" + A + "\" " + B, { B, A, B } },
		{ B + "\t\"" + A + "\"", { B, A } },
		{ B + " -warningsaserrors", { B } },
		{ "-nopause " + B + " " + Missing, { B, Missing } },
		{ "\"" + A + "\" -CPUSPEED=2400", { A } },
		// A directory among the items is a package that cannot be opened.
		{ B + " " + NativePath(Dir, "p"), { B, NativePath(Dir, "p") } },
		// Nothing in the list names a file: the line is one path, without
		// its switches, cut where other switches begin, as it always was.
		{ "Missing.pkg", { "Missing.pkg" } },
		{ "My Missing.pkg -warningsaserrors", { "My Missing.pkg" } },
		{ "\"My Missing.pkg\"  ", { "My Missing.pkg" } },
		{ "-nopause Missing.pkg", { "Missing.pkg" } },
		{ "-gallery missing.pkg", { "missing.pkg" } },
		{ "-gallery My Missing.pkg -threads=2", { "My Missing.pkg" } },
	};
	for (const auto& C : Cases)
		EXPECT_EQ(Packages(C.Line), C.Packages) << C.Line;
}

// Switches stand anywhere: the whole-line rule holds for the line without
// them, so an unquoted path with blanks works before and after switches.
TEST_F(PackageSelection, SwitchesAroundAnUnquotedPathWithBlanks)
{
	const std::string Blank = NativePath(Dir, "t/a b/c.pkg"),
	                  Dash = NativePath(Dir, "t/UT - Maps.pkg");
	const std::string T = NativePath(Dir, "UT - Maps/T.pkg");
	const struct
	{
		std::string Line;
		std::string Package;
		bool Gallery;
	} Cases[] = {
		{ "-gallery " + Blank, Blank, true },
		{ Blank + " -gallery", Blank, true },
		{ "-nopause " + Blank + " -gallery -threads=3", Blank, true },
		{ Dash + " -gallery", Dash, true },
		{ "-gallery " + Dash, Dash, true },
		{ T + " -warningsaserrors", T, false },
		// An unknown switch is left out as well.
		{ Blank + " --hlep", Blank, false },
	};
	for (const auto& C : Cases)
	{
		const FCmdLine Cmd = Read(C.Line);
		ASSERT_EQ(Cmd.Packages.Num(), 1) << C.Line;
		EXPECT_EQ(ToStd(Cmd.Packages[0]), C.Package) << C.Line;
		EXPECT_EQ(Cmd.Export.Gallery != 0, C.Gallery) << C.Line;
	}
	EXPECT_EQ(Warnings(Blank + " --hlep"),
	          std::vector<std::string>{ "Unknown switch --hlep ignored; " + ToStd(appPackage())
	                                    + " --help lists the switches" });
	EXPECT_EQ(Warnings(Dash + " -gallery"), std::vector<std::string>{});
}

// Separate items that each name a file stay separate, even where the line as
// a whole names a file too (the shell split it so).
TEST_F(PackageSelection, SeparateFilesAreNeverMergedIntoOnePath)
{
	TCHAR Saved[1024];
	ASSERT_GT(PlatGetCurrentDirectory(Saved, ARRAY_COUNT(Saved)), 0);
	ASSERT_TRUE(PlatSetCurrentDirectory(*ToF(Dir)));
	EXPECT_EQ(Packages("x.pkg y.pkg"), (std::vector<std::string>{ "x.pkg", "y.pkg" }));
	EXPECT_EQ(Packages("x.pkg y.pkg -nopause"), (std::vector<std::string>{ "x.pkg", "y.pkg" }));
	EXPECT_EQ(Packages("\"x.pkg y.pkg\""), (std::vector<std::string>{ "x.pkg y.pkg" }));
	// One of them names no file: the whole line it is.
	ASSERT_TRUE(WriteFileBytes(NativePath(Dir, "x.pkg z.pkg"), "x"));
	EXPECT_EQ(Packages("x.pkg z.pkg"), (std::vector<std::string>{ "x.pkg z.pkg" }));
	EXPECT_TRUE(PlatSetCurrentDirectory(Saved));
}

// A line rebuilt from the shell's arguments is never read whole: every item
// is one item, however the items would join. "--" ends the switches in both
// kinds of line; a quoted part with text glued to it stays one item.
TEST_F(PackageSelection, ArgumentsStaySeparateAndDashDashEndsTheSwitches)
{
	const std::string T = NativePath(Dir, "UT - Maps/T.pkg"), C = NativePath(Dir, "t/a b/c.pkg");
	const std::string P = NativePath(Dir, "p/"), B = NativePath(Dir, "B.pkg");
	const std::string Unknown = " ignored; " + ToStd(appPackage()) + " --help lists the switches";
	const struct
	{
		ECmdLineSource Source;
		std::string Line;
		std::vector<std::string> Packages;
		bool Gallery;
		std::vector<std::string> Warnings;
	} Cases[] = {
		{ CMDLINE_Arguments,
		  "missing1.pkg missing2.pkg",
		  { "missing1.pkg", "missing2.pkg" },
		  false,
		  {} },
		{ CMDLINE_Arguments, "My Missing.pkg -gallery", { "My", "Missing.pkg" }, true, {} },
		{ CMDLINE_Arguments, "\"My Missing.pkg\"", { "My Missing.pkg" }, false, {} },
		{ CMDLINE_Arguments,
		  "-gallery " + C,
		  { NativePath(Dir, "t/a"), C.substr(C.rfind(' ') + 1) },
		  true,
		  {} },
		{ CMDLINE_Arguments,
		  T,
		  { NativePath(Dir, "UT"), T.substr(T.rfind(' ') + 1) },
		  false,
		  { "Unknown switch -" + Unknown } },
		{ CMDLINE_Arguments, "\"" + C + "\"", { C }, false, {} },
		{ CMDLINE_Arguments, "\"\"", {}, false, {} },
		{ CMDLINE_Arguments, P + "?.pkg", { P + "A.pkg", P + "b.pkg", P + "c.PKG" }, false, {} },
		// After "--" nothing is a switch, a second "--" included.
		{ CMDLINE_Arguments, "-- -odd.pkg -gallery", { "-odd.pkg", "-gallery" }, false, {} },
		{ CMDLINE_Arguments, "-gallery -- --help -- x", { "--help", "--", "x" }, true, {} },
		{ CMDLINE_Arguments, "--", {}, false, {} },
		{ CMDLINE_AsGiven, "-- -odd.pkg", { "-odd.pkg" }, false, {} },
		{ CMDLINE_AsGiven,
		  "-- My Missing.pkg -gallery",
		  { "My", "Missing.pkg", "-gallery" },
		  false,
		  {} },
		{ CMDLINE_AsGiven, "-gallery -- " + T, { T }, true, {} },
		{ CMDLINE_AsGiven,
		  "-nopause -- " + P + "?.pkg",
		  { P + "A.pkg", P + "b.pkg", P + "c.PKG" },
		  false,
		  {} },
		// Glued to the closing quote: the same item, never a switch of its own.
		{ CMDLINE_AsGiven, "\"" + C + "\"-gallery", { C + "-gallery" }, false, {} },
		{ CMDLINE_AsGiven, "\"" + C + "\"" + B, { C + B }, false, {} },
		// ... where "" inside the quotes is one literal quote.
		{ CMDLINE_AsGiven, "\"" + C + "\"\"x\" -gallery", { C + "\"x" }, true, {} },
	};
	for (const auto& Case : Cases)
	{
		const FCmdLine Cmd = Read(Case.Line, Case.Source);
		std::vector<std::string> Got;
		for (const FString& Item : Cmd.Packages)
			Got.push_back(ToStd(Item));
		EXPECT_EQ(Got, Case.Packages) << Case.Line;
		EXPECT_EQ(Cmd.Export.Gallery != 0, Case.Gallery) << Case.Line;
		EXPECT_EQ(Warnings(Case.Line, Case.Source), Case.Warnings) << Case.Line;
	}
	EXPECT_EQ(appCmdLineSource(), OnWindows() ? CMDLINE_AsGiven : CMDLINE_Arguments);
}

// The tool's own matcher decides, with case folded as file names are, on the
// long names only: both systems give the same packages.
TEST_F(PackageSelection, PatternsStandForTheirFilesInNameOrder)
{
	const std::string P = NativePath(Dir, "p/");
	bool Failed = true;
	EXPECT_EQ(Packages(P + "*.pkg", &Failed),
	          (std::vector<std::string>{ P + "A.pkg", P + "a2.pkg", P + "b.pkg", P + "c.PKG" }));
	EXPECT_FALSE(Failed);
	EXPECT_EQ(Packages(P + "?.pkg " + NativePath(Dir, "B.pkg"), &Failed),
	          (std::vector<std::string>{ P + "A.pkg", P + "b.pkg", P + "c.PKG",
	                                     NativePath(Dir, "B.pkg") }));
	EXPECT_FALSE(Failed);
	EXPECT_EQ(Packages(P + "*.PKGX", &Failed), (std::vector<std::string>{ P + "Longname.pkgx" }));
	EXPECT_EQ(Packages(P + "LONGNA~1.PKG", &Failed),
	          (std::vector<std::string>{ P + "LONGNA~1.PKG" }));

	// Nothing matches: a warning, and nothing to run for it.
	FLogCapture Log;
	const FCmdLine Cmd = Read(P + "*.none");
	EXPECT_EQ(Cmd.Packages.Num(), 0);
	EXPECT_TRUE(Cmd.PatternFailed);
	EXPECT_NE(Log.Joined().find("Warning: No file matches " + P + "*.none\n"), std::string::npos)
	    << Log.Joined();
}

// "**" as a whole element stands for any depth of folders: each folder's own
// files first, then its folders in name order, depth first; a link to a
// folder is not entered. Each package comes with the folders it was found in
// below the pattern's root.
TEST(TreePatterns, MatchAnyDepthInNameOrderAndMirrorTheFolders)
{
	const std::string Dir = MakeTempDir("tree");
	for (const char* Folder : { "r", "r/B", "r/B/D", "r/B/D/B", "r/b2", "r/Empty" })
		ASSERT_TRUE(PlatCreateDirectory(*ToF(NativePath(Dir, Folder)))) << Folder;
	for (const char* File : { "r/z.pkg", "r/a.pkg", "r/x.txt", "r/B/c.pkg", "r/B/D/e.pkg",
	                          "r/B/D/B/g.pkg", "r/b2/f.pkg" })
		ASSERT_TRUE(WriteFileBytes(NativePath(Dir, File), "x")) << File;
	// A loop back to the root, and a second way into B.
	ASSERT_TRUE(MakeSymbolicLink(NativePath(Dir, "r/B/D"), "up", "../.."));
	ASSERT_TRUE(MakeSymbolicLink(NativePath(Dir, "r"), "B-link", "B"));
	const std::string R = NativePath(Dir, "r/");
	const std::string S(1, (char)PlatPathSeparator());
	auto In = [&](const std::string& Folders)
	{
		std::string Out;
		for (char C : Folders)
			Out += C == '/' ? S : std::string(1, C);
		return Out;
	};
	const struct
	{
		std::string Pattern;
		std::vector<std::pair<std::string, std::string>> Found; // path below R, mirror
	} Cases[] = {
		{ R + "**" + S + "*.pkg",
		  { { "a.pkg", "" },
		    { "z.pkg", "" },
		    { "B/c.pkg", "B/" },
		    { "B/D/e.pkg", "B/D/" },
		    { "B/D/B/g.pkg", "B/D/B/" },
		    { "b2/f.pkg", "b2/" } } },
		// The root is where the first wildcard begins.
		{ R + "B" + S + "**" + S + "?.pkg",
		  { { "B/c.pkg", "" }, { "B/D/e.pkg", "D/" }, { "B/D/B/g.pkg", "D/B/" } } },
		{ R + "*" + S + "**" + S + "f.pkg", { { "b2/f.pkg", "b2/" } } },
		{ R + "**" + S + "D" + S + "*.pkg", { { "B/D/e.pkg", "B/D/" } } },
		// "**" twice in a row is once; two apart, a file found both ways once.
		{ R + "**" + S + "**" + S + "e.pkg", { { "B/D/e.pkg", "B/D/" } } },
		{ R + "**" + S + "B" + S + "**" + S + "*.pkg",
		  { { "B/c.pkg", "B/" }, { "B/D/e.pkg", "B/D/" }, { "B/D/B/g.pkg", "B/D/B/" } } },
	};
	for (const auto& C : Cases)
	{
		const FCmdLine Cmd = Read(C.Pattern);
		std::vector<std::pair<std::string, std::string>> Got, Expected;
		for (INT i = 0; i < Cmd.Packages.Num(); i++)
			Got.push_back({ ToStd(Cmd.Packages[i]),
			                i < Cmd.Subfolders.Num() ? ToStd(Cmd.Subfolders[i]) : "?" });
		for (const auto& F : C.Found)
			Expected.push_back({ R + In(F.first), In(F.second) });
		EXPECT_EQ(Got, Expected) << C.Pattern;
		EXPECT_FALSE(Cmd.PatternFailed) << C.Pattern;
	}

	// Beside a plain item each package has its place, and without "**"
	// there are none.
	const FCmdLine Mixed = Read("-nopause Other.pkg " + R + "B" + S + "**" + S + "c.pkg");
	ASSERT_EQ(Mixed.Subfolders.Num(), 2);
	EXPECT_EQ(ToStd(Mixed.Subfolders[0]), "");
	EXPECT_EQ(ToStd(Mixed.Subfolders[1]), "");
	EXPECT_EQ(Read(R + "*.pkg").Subfolders.Num(), 0);

	// What cannot be followed, and what matches nothing, is said and fails
	// the run.
	const std::string Example = " (as in Maps" + S + "**" + S + "*.pkg)";
	const struct
	{
		std::string Pattern;
		std::string Warning;
	} Bad[] = {
		{ R + "a**b", "Bad pattern " + R
		                  + "a**b: ** stands for folders only as a whole path element" + Example },
		{ R + "**x" + S + "*.pkg", "Bad pattern " + R + "**x" + S
		                               + "*.pkg: ** stands for folders only as a whole path element"
		                               + Example },
		{ R + "**", "Bad pattern " + R + "**: ** needs a file name after it" + Example },
		{ R + "**" + S + "*.none", "No file matches " + R + "**" + S + "*.none" },
		{ R + "Empty" + S + "**" + S + "*", "No file matches " + R + "Empty" + S + "**" + S + "*" },
	};
	for (const auto& B : Bad)
	{
		const FCmdLine Cmd = Read(B.Pattern);
		EXPECT_EQ(Cmd.Packages.Num(), 0) << B.Pattern;
		EXPECT_TRUE(Cmd.PatternFailed) << B.Pattern;
		EXPECT_EQ(Warnings(B.Pattern), std::vector<std::string>{ B.Warning });
	}
}

// Ten thousand packages in a hundred folders: every one, in order.
TEST(TreePatterns, TenThousandPackages)
{
	const std::string Dir = MakeTempDir("tree-many");
	std::vector<std::string> Expected;
	for (int F = 0; F < 100; F++)
	{
		const std::string Folder = "f" + std::to_string(100 + F);
		ASSERT_TRUE(PlatCreateDirectory(*ToF(NativePath(Dir, Folder))));
		for (int P = 0; P < 100; P++)
		{
			const std::string Path =
			    NativePath(Dir, Folder + "/p" + std::to_string(1000 + P) + ".pkg");
			ASSERT_TRUE(WriteFileBytes(Path, "")) << Path;
			Expected.push_back(Path);
		}
	}
	const std::string S(1, (char)PlatPathSeparator());
	const FCmdLine Cmd = Read(NativePath(Dir, "**/*.pkg"));
	std::vector<std::string> Got;
	for (const FString& Package : Cmd.Packages)
		Got.push_back(ToStd(Package));
	EXPECT_EQ(Got, Expected);
	ASSERT_EQ(Cmd.Subfolders.Num(), 10000);
	EXPECT_EQ(ToStd(Cmd.Subfolders[9999]), "f199" + S);
}

TEST(Wildcards, MatchTheWholeNameWithCaseFolded)
{
	const struct
	{
		const char* Pattern;
		const char* Name;
		bool Matches;
	} Cases[] = {
		{ "*.pkg", "a.pkg", true },
		{ "*.pkg", "A.PKG", true },
		{ "*.pkg", "a.pkgx", false },
		{ "*.pkg", "LONGNA~1.PKG", true },
		{ "?.pkg", "ab.pkg", false },
		{ "a*b*c", "aXbYbZc", true },
		{ "a*b*c", "aXbYcZ", false },
		{ "*", "", true },
		{ "?", "", false },
		{ "*.*", "README", false },
		{ "\xC3\xA9*", "\xC3\x89t\xC3\xA9", true },
	};
	for (const auto& C : Cases)
		EXPECT_EQ(appMatchesWildcard(ToF(C.Pattern), ToF(C.Name)) != 0, C.Matches)
		    << C.Pattern << " " << C.Name;
}

TEST_F(PackageSelection, SlashStartsASwitchOnlyOnWindows)
{
	const std::string B = NativePath(Dir, "B.pkg");
	if (OnWindows())
		EXPECT_EQ(Packages(B + " /nopause"), std::vector<std::string>{ B });
	else
		EXPECT_EQ(Packages(B + " /nopause"), (std::vector<std::string>{ B, "/nopause" }));
}

TEST(Switches, HelpAndVersionAreAskedForOnlyAlone)
{
	const struct
	{
		const char* Line;
		ECmdLineRequest Request;
	} Cases[] = {
		{ "--help", REQUEST_Help },
		{ "  -h  ", REQUEST_Help },
		{ "\"-?\"", REQUEST_Help },
		{ "-Help", REQUEST_Help },
		{ "\t--help\t", REQUEST_Help },
		{ "/?", OnWindows() ? REQUEST_Help : REQUEST_Run },
		{ "/help", OnWindows() ? REQUEST_Help : REQUEST_Run },
		{ "/H", OnWindows() ? REQUEST_Help : REQUEST_Run },
		{ "--version", REQUEST_Version },
		{ "-VERSION", REQUEST_Version },
		{ "/version", OnWindows() ? REQUEST_Version : REQUEST_Run },
		{ "-h -nopause", REQUEST_Run },
		{ "A.pkg --help", REQUEST_Run },
		{ "/version C:\\x.pkg", REQUEST_Run },
		{ "--helpme", REQUEST_Run },
		{ "---help", REQUEST_Run },
		{ "-v", REQUEST_Run },
		{ "/v", REQUEST_Run },
		{ "help", REQUEST_Run },
		{ "", REQUEST_Run },
	};
	for (const auto& C : Cases)
		EXPECT_EQ(Read(C.Line).Request, C.Request) << C.Line;
}

// Every switch the tool itself reads, from its switch item only: a path that
// merely holds the word, or a line that names one file as a whole, sets none.
TEST(Switches, ValuesComeFromTheSwitchItems)
{
	uint32_t Processors = 1;
	PlatSystemInfo(nullptr, &Processors);
	const INT Default = Processors > 16 ? 16 : Processors < 1 ? 1 : (INT)Processors;
	const std::string Dir = MakeTempDir("switches");
	const std::string Odd = NativePath(Dir, "x -gallery -nopause -threads=2.pkg");
	ASSERT_TRUE(WriteFileBytes(Odd, "x"));
	const struct
	{
		std::string Line;
		INT Threads; // 0: the default
		bool Gallery, NoPause;
		std::vector<std::string> Formats;
		bool Bad;
	} Cases[] = {
		{ "A.pkg -threads=1", 1, false, false, {}, false },
		{ "A.pkg -threads=8", 8, false, false, {}, false },
		{ "-THREADS=3 A.pkg", 3, false, false, {}, false },
		{ "A.pkg -threads=64", 64, false, false, {}, false },
		{ "A.pkg -threads=007", 7, false, false, {}, false },
		// Not a whole number from 1 to 64: refused, never bent into the range.
		{ "A.pkg -threads=0", 0, false, false, {}, true },
		{ "A.pkg -threads=-1", 0, false, false, {}, true },
		{ "A.pkg -threads=abc", 0, false, false, {}, true },
		{ "A.pkg -threads=65", 0, false, false, {}, true },
		{ "A.pkg -threads=1000", 0, false, false, {}, true },
		{ "A.pkg -threads=4294967297", 0, false, false, {}, true },
		{ "A.pkg -threads=", 0, false, false, {}, true },
		{ "A.pkg -threads=+4", 0, false, false, {}, true },
		{ "A.pkg -threads=4x", 0, false, false, {}, true },
		{ "A.pkg \"-threads= 4\"", 0, false, false, {}, true },
		// Given twice, the last one counts; each is checked.
		{ "A.pkg -threads=2 -threads=5", 5, false, false, {}, false },
		{ "A.pkg -threads=2 -threads=0", 2, false, false, {}, true },
		{ "A.pkg", 0, false, false, {}, false },
		{ "threads=4.pkg", 0, false, false, {}, false },
		{ "", 0, false, false, {}, false },
		{ "Meshes.pkg -gallery", 0, true, false, {}, false },
		{ "-GALLERY Meshes.pkg", 0, true, false, {}, false },
		{ "a.pkg b.pkg -gallery -nopause", 0, true, true, {}, false },
		{ "Meshes.pkg gallery", 0, false, false, {}, false },
		{ "Meshes.pkg -nogallery", 0, false, false, {}, false },
		{ "mods/my-gallery/Meshes.pkg", 0, false, false, {}, false },
		{ "C:\\Mods\\my-gallery\\Meshes.pkg -nopause", 0, false, true, {}, false },
		{ "C:\\x-nopause\\Meshes.pkg", 0, false, false, {}, false },
		{ "\"C:\\my -gallery\\x.pkg\"", 0, false, false, {}, false },
		{ Odd, 0, false, false, {}, false },
		{ "-NoPause=1 Meshes.pkg", 0, false, true, {}, false },
		{ "A.pkg -format=obj", 0, false, false, { "obj" }, false },
		{ "A.pkg -format=glb", 0, false, false, { "glb" }, false },
		{ "A.pkg -FORMAT=GLB,Obj", 0, false, false, { "glb", "obj" }, false },
		{ "A.pkg -format=obj,glb,OBJ,,glb", 0, false, false, { "obj", "glb" }, false },
		{ "A.pkg -format=glb -format=obj", 0, false, false, { "obj" }, false },
		{ "A.pkg -format=obj,glb -format=GLB", 0, false, false, { "glb" }, false },
		{ "A.pkg -format=stl -format=obj", 0, false, false, { "obj" }, true },
		{ "A.pkg -format=stl", 0, false, false, {}, true },
		{ "A.pkg -format=obj,fbx", 0, false, false, { "obj" }, true },
		{ "A.pkg -format=", 0, false, false, {}, true },
		{ "A.pkg -format=,", 0, false, false, {}, true },
	};
	for (const auto& C : Cases)
	{
		const FCmdLine Cmd = Read(C.Line);
		EXPECT_EQ(Cmd.Export.Threads, C.Threads ? C.Threads : Default) << C.Line;
		EXPECT_EQ(Cmd.Export.Gallery != 0, C.Gallery) << C.Line;
		EXPECT_EQ(Cmd.NoPause != 0, C.NoPause) << C.Line;
		std::vector<std::string> Formats;
		for (const FOutputFormat* F : Cmd.Export.Formats)
			Formats.push_back(ToStd(F->Name()));
		EXPECT_EQ(Formats, C.Formats) << C.Line;
		EXPECT_EQ(Cmd.BadSwitch != 0, C.Bad) << C.Line;
	}
	const std::string Pointer = "; " + ToStd(appPackage()) + " --help lists the formats";
	EXPECT_EQ(Warnings("A.pkg -format=obj,Fbx,stl"),
	          (std::vector<std::string>{ "Unknown format fbx in -format=obj,Fbx,stl" + Pointer,
	                                     "Unknown format stl in -format=obj,Fbx,stl" + Pointer }));
	EXPECT_EQ(Warnings("A.pkg -format="),
	          (std::vector<std::string>{ "-format= names no format" + Pointer }));
	EXPECT_EQ(Warnings("A.pkg -threads=1000"),
	          (std::vector<std::string>{
	              "-threads=1000: the thread count must be a whole number from 1 to 64" }));
	EXPECT_TRUE(appIsKnownFormat(ToF("obj")));
	EXPECT_TRUE(appIsKnownFormat(ToF("glb")));
	EXPECT_FALSE(appIsKnownFormat(ToF("OBJ")));
	EXPECT_FALSE(appIsKnownFormat(ToF("")));
}

// A switch is known when the switch rule finds a name that something reads
// in it; every other switch is reported once, in line order, and left out.
TEST_F(PackageSelection, UnknownSwitchesAreReportedAndNeverPackages)
{
	const std::string B = NativePath(Dir, "B.pkg");
	const std::string Unknown = " ignored; " + ToStd(appPackage()) + " --help lists the switches";
	const std::string Alone = " works only alone: " + ToStd(appPackage()) + " ";
	std::vector<std::string> Slashes;
	const struct
	{
		std::string Line;
		std::vector<std::string> Packages;
		std::vector<std::string> Warnings;
	} Cases[] = {
		// Every name the runtime and the export read, as the rule finds them.
		{ B
		      + " -nopause -NoPause=1 -warningsaserrors --WARNINGSASERRORS -CPUSPEED=2400 "
		        "-cpuspeed=x -threads=4 -gallery -silent -memstat -format=obj",
		  { B },
		  {} },
		{ B + " --hlep", { B }, { "Unknown switch --hlep" + Unknown } },
		{ "-foo " + B + " -CPUSPEED -",
		  { B },
		  { "Unknown switch -foo" + Unknown, "Unknown switch -CPUSPEED" + Unknown,
		    "Unknown switch -" + Unknown } },
		{ B + " -xnopause", { B }, { "Unknown switch -xnopause" + Unknown } },
		{ B + " -h", { B }, { "-h" + Alone + "-h" } },
		// Nothing names a file: the one-path reading, which never begins with
		// an unknown switch.
		{ "--hlep", {}, { "Unknown switch --hlep" + Unknown } },
		{ "--hlep -nopause", {}, { "Unknown switch --hlep" + Unknown } },
		{ "--hlep My Missing.pkg -nopause",
		  { "My Missing.pkg" },
		  { "Unknown switch --hlep" + Unknown } },
		{ "-nopause --hlep My Missing.pkg",
		  { "My Missing.pkg" },
		  { "Unknown switch --hlep" + Unknown } },
		{ "\"--hlep\" \"My Missing.pkg\"",
		  { "My Missing.pkg" },
		  { "Unknown switch --hlep" + Unknown } },
		{ "Missing.pkg --hlep", { "Missing.pkg" }, { "Unknown switch --hlep" + Unknown } },
		// Known switches alone name no package either.
		{ "-nopause --hlep", {}, { "Unknown switch --hlep" + Unknown } },
		{ "-warningsaserrors", {}, {} },
	};
	for (const auto& C : Cases)
	{
		EXPECT_EQ(Packages(C.Line), C.Packages) << C.Line;
		EXPECT_EQ(Warnings(C.Line), C.Warnings) << C.Line;
	}
	// On Windows '/' starts a switch too, unless the item names a file, and
	// the slash forms of help and version work only alone.
	if (OnWindows())
	{
		EXPECT_EQ(Packages(B + " /foo /nopause"), std::vector<std::string>{ B });
		EXPECT_EQ(Warnings(B + " /foo /nopause"),
		          std::vector<std::string>{ "Unknown switch /foo" + Unknown });
		for (const char* Form : { "/version", "/help", "/h", "/?" })
		{
			EXPECT_EQ(Packages(std::string(Form) + " " + B), std::vector<std::string>{ B });
			EXPECT_EQ(Warnings(std::string(Form) + " " + B),
			          std::vector<std::string>{ Form + Alone + Form });
		}
	}
}
} // namespace
