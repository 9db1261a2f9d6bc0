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

std::vector<std::string> Packages(const std::string& Line, bool* PatternFailed = nullptr)
{
	TArray<FString> Found;
	UBOOL Failed = 0;
	FQuietWarnScope Quiet;
	appPackagesFromCmdLine(*ToF(Line), Found, Failed);
	if (PatternFailed)
		*PatternFailed = Failed != 0;
	std::vector<std::string> Out;
	for (const FString& Item : Found)
		Out.push_back(ToStd(Item));
	return Out;
}

bool OnWindows()
{
	return PlatPathSeparator() == u'\\';
}

// A path inside Dir with the system's separator throughout.
std::string Native(const std::string& Dir, const std::string& Relative)
{
	std::string Path = JoinPath(Dir, Relative);
	for (char& C : Path)
		if (C == '/' || C == '\\')
			C = (char)PlatPathSeparator();
	return Path;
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
		{ "tab\tkept -warningsaserrors", { "tab\tkept", "-warningsaserrors" } },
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
TEST(CommandLineItems, RebuiltLineGivesEveryArgumentBackWhole)
{
	if (OnWindows())
		GTEST_SKIP() << "Windows keeps the command line it was started with";
	std::vector<std::string> Args = {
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
		"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
	};
	std::vector<char*> Argv;
	for (std::string& A : Args)
		Argv.push_back(&A[0]);
	char16_t Line[8192];
	PlatGetCommandLine((int)Argv.size(), Argv.data(), Line, 8192);
	const std::vector<std::string> Expected(Args.begin() + 1, Args.end());
	std::vector<std::string> Got = Items(ToStd(Line));
	ASSERT_FALSE(Got.empty());
	// The program name stands first, in plain double quotes.
	EXPECT_EQ(Got[0], Args[0]);
	Got.erase(Got.begin());
	EXPECT_EQ(Got, Expected) << ToStd(Line);
}

class PackageSelection : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Dir = MakeTempDir("cmdline");
		for (const char* Folder : { "UT - Maps", "My-Files", "Mod Files", "p", "p/sub.pkg" })
			ASSERT_TRUE(PlatCreateDirectory(*ToF(Native(Dir, Folder)))) << Folder;
		for (const char* File : { "UT - Maps/T.pkg", "My-Files/a -b.pkg", "Mod Files/A.pkg",
		                          "B.pkg", "p/b.pkg", "p/A.pkg", "p/c.txt", "p/a2.pkg" })
			ASSERT_TRUE(WriteFileBytes(Native(Dir, File), "x")) << File;
	}
	std::string Dir;
};

TEST_F(PackageSelection, WholeLineThatNamesAFileIsTheOnePackage)
{
	// Unquoted, with the blank-and-dash that would otherwise start a switch.
	for (const char* Relative : { "UT - Maps/T.pkg", "My-Files/a -b.pkg" })
	{
		const std::string Path = Native(Dir, Relative);
		EXPECT_EQ(Packages(Path), std::vector<std::string>{ Path }) << Path;
		EXPECT_EQ(Packages(Path + "   "), std::vector<std::string>{ Path }) << Path;
		EXPECT_EQ(Packages("\"" + Path + "\""), std::vector<std::string>{ Path }) << Path;
	}
}

TEST_F(PackageSelection, ListsNameSeveralPackagesInTheirOrder)
{
	const std::string A = Native(Dir, "Mod Files/A.pkg"), B = Native(Dir, "B.pkg");
	const std::string Missing = Native(Dir, "Gone.pkg");
	const struct
	{
		std::string Line;
		std::vector<std::string> Packages;
	} Cases[] = {
		// Explorer's drop: quoted only where a path holds a blank.
		{ "\"" + A + "\" " + B, { A, B } },
		{ B + " \"" + A + "\" " + B, { B, A, B } },
		{ B + " -warningsaserrors", { B } },
		{ "-nopause " + B + " " + Missing, { B, Missing } },
		{ "\"" + A + "\" -CPUSPEED=2400", { A } },
		// A directory among the items is a package that cannot be opened.
		{ B + " " + Native(Dir, "p"), { B, Native(Dir, "p") } },
		// Nothing in the list names a file: the line is one path, cut where
		// switches begin, as it always was.
		{ "Missing.pkg", { "Missing.pkg" } },
		{ "My Missing.pkg -warningsaserrors", { "My Missing.pkg" } },
		{ "\"My Missing.pkg\"  ", { "My Missing.pkg" } },
		{ Native(Dir, "UT - Maps/T.pkg") + " -warningsaserrors", { Native(Dir, "UT") } },
	};
	for (const auto& C : Cases)
		EXPECT_EQ(Packages(C.Line), C.Packages) << C.Line;
}

TEST_F(PackageSelection, PatternsStandForTheirFilesInNameOrder)
{
	const std::string P = Native(Dir, "p/");
	bool Failed = true;
	EXPECT_EQ(Packages(P + "*.pkg", &Failed),
	          (std::vector<std::string>{ P + "A.pkg", P + "a2.pkg", P + "b.pkg" }));
	EXPECT_FALSE(Failed);
	EXPECT_EQ(Packages(P + "?.pkg " + Native(Dir, "B.pkg"), &Failed),
	          (std::vector<std::string>{ P + "A.pkg", P + "b.pkg", Native(Dir, "B.pkg") }));
	EXPECT_FALSE(Failed);

	// Nothing matches: a warning, and nothing to run for it.
	FLogCapture Log;
	TArray<FString> Found;
	UBOOL PatternFailed = 0;
	{
		FQuietWarnScope Quiet;
		appPackagesFromCmdLine(*ToF(P + "*.none"), Found, PatternFailed);
	}
	EXPECT_EQ(Found.Num(), 0);
	EXPECT_TRUE(PatternFailed);
	EXPECT_NE(Log.Joined().find("Warning: No file matches " + P + "*.none\n"), std::string::npos)
	    << Log.Joined();
}

TEST_F(PackageSelection, SlashStartsASwitchOnlyOnWindows)
{
	const std::string B = Native(Dir, "B.pkg");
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
		{ "/?", OnWindows() ? REQUEST_Help : REQUEST_Run },
		{ "--version", REQUEST_Version },
		{ "-VERSION", REQUEST_Version },
		{ "-h -nopause", REQUEST_Run },
		{ "A.pkg --help", REQUEST_Run },
		{ "--helpme", REQUEST_Run },
		{ "---help", REQUEST_Run },
		{ "-v", REQUEST_Run },
		{ "help", REQUEST_Run },
		{ "", REQUEST_Run },
	};
	for (const auto& C : Cases)
		EXPECT_EQ(appCmdLineRequest(*ToF(C.Line)), C.Request) << C.Line;
}

// A switch is known when the switch rule finds a name that something reads
// in it; every other switch is reported once, in line order, and left out.
TEST_F(PackageSelection, UnknownSwitchesAreReportedAndNeverPackages)
{
	const std::string B = Native(Dir, "B.pkg");
	const std::string Unknown = " ignored; " + ToStd(appPackage()) + " --help lists the switches";
	const struct
	{
		std::string Line;
		std::vector<std::string> Packages;
		std::vector<std::string> Warnings;
	} Cases[] = {
		// Every name the runtime and the export read, as the rule finds them.
		{ B
		      + " -nopause -NoPause=1 -warningsaserrors --WARNINGSASERRORS -CPUSPEED=2400 "
		        "-cpuspeed=x -threads=4 -gallery -silent -memstat",
		  { B },
		  {} },
		{ B + " --hlep", { B }, { "Unknown switch --hlep" + Unknown } },
		{ "-foo " + B + " -CPUSPEED -",
		  { B },
		  { "Unknown switch -foo" + Unknown, "Unknown switch -CPUSPEED" + Unknown,
		    "Unknown switch -" + Unknown } },
		{ B + " -xnopause", { B }, { "Unknown switch -xnopause" + Unknown } },
		{ B + " -h", { B }, { "Warning: -h works only alone: " + ToStd(appPackage()) + " -h" } },
		// Nothing names a file: the one-path reading, which never begins with
		// an unknown switch.
		{ "--hlep", {}, { "Unknown switch --hlep" + Unknown } },
		{ "--hlep -nopause", {}, { "Unknown switch --hlep" + Unknown } },
		{ "--hlep My Missing.pkg -nopause",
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
		FLogCapture Log;
		EXPECT_EQ(Packages(C.Line), C.Packages) << C.Line;
		std::vector<std::string> Warnings;
		for (const std::string& Line : Log.Lines)
			if (Line.compare(0, 9, "Warning: ") == 0)
				Warnings.push_back(Line);
		std::vector<std::string> Expected;
		for (const std::string& W : C.Warnings)
			Expected.push_back(W.compare(0, 9, "Warning: ") == 0 ? W : "Warning: " + W);
		EXPECT_EQ(Warnings, Expected) << C.Line;
	}
	// On Windows '/' starts a switch too, unless the item names a file.
	if (OnWindows())
	{
		EXPECT_EQ(Packages(B + " /foo /nopause"), std::vector<std::string>{ B });
	}
}
} // namespace
