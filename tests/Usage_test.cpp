// The questions a new user asks the tool first: its help text, its version,
// and what it says to a switch it does not know. Each run is the real tool in
// a folder of its own, so that whatever it creates beside itself shows.
#include "TestSupport.h"
#include "MeshtoolVersion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// The names in Dir, files and folders alike, sorted.
std::vector<std::string> Entries(const std::string& Dir)
{
	std::vector<std::string> Out;
	char16_t Name[1024];
	bool IsDir = false;
	PlatFind Find = PlatFindFirst(*ToF(JoinPath(Dir, "*")), Name, 1024, &IsDir);
	if (!Find)
		return Out;
	do
	{
		const std::string N = ToStd(Name);
		if (N != "." && N != "..")
			Out.push_back(N);
	} while (PlatFindNext(Find, Name, 1024, &IsDir));
	PlatFindClose(Find);
	std::sort(Out.begin(), Out.end());
	return Out;
}

struct FUsageRun
{
	int Code = -1;
	std::vector<std::string> Console; // standard output only
	std::vector<std::string> Log;
	std::vector<std::string> Beside; // what the folder holds afterwards
	std::vector<std::string> Before; // what it held before the run
};

FUsageRun RunIn(const std::string& Dir, const std::vector<std::string>& Args)
{
	FUsageRun Run;
	const std::string Exe = CopyMeshtool(Dir);
	EXPECT_FALSE(Exe.empty());
	Run.Before = Entries(Dir);
	std::string Out, LogBytes;
	Run.Code = RunProgram(Exe, Args, &Out);
	Run.Console = SplitLines(Out);
	ReadFileBytes(JoinPath(Dir, "meshtool.log"), LogBytes);
	Run.Log = SplitLines(LogBytes);
	Run.Beside = Entries(Dir);
	return Run;
}

// The run left nothing but its log file.
void ExpectOnlyTheLogAdded(const FUsageRun& Run, const std::string& What)
{
	std::vector<std::string> Expected = Run.Before;
	Expected.push_back("meshtool.log");
	std::sort(Expected.begin(), Expected.end());
	EXPECT_EQ(Run.Beside, Expected) << What;
}

// The first ```text block of the README, line by line.
std::vector<std::string> ReadmeHelpBlock()
{
	std::string Bytes;
	EXPECT_TRUE(ReadFileBytes(SourceDir() + "/README.md", Bytes));
	std::vector<std::string> Block;
	bool Inside = false;
	for (const std::string& Line : SplitLines(Bytes))
	{
		if (!Inside && Line == "```text")
			Inside = true;
		else if (Inside && Line == "```")
			return Block;
		else if (Inside)
			Block.push_back(Line);
	}
	ADD_FAILURE() << "README.md holds no complete ```text block";
	return Block;
}

TEST(Usage, EveryHelpFormPrintsTheHelpTextAndCreatesNothing)
{
	std::vector<std::string> Forms = { "--help", "-help", "-h", "-?", "-HELP" };
	if (OnWindows())
		for (const char* Slash : { "/?", "/help", "/h", "/HELP" })
			Forms.push_back(Slash);
	std::vector<std::string> First;
	for (const std::string& Form : Forms)
	{
		const FUsageRun Run = RunIn(MakeTempDir("help"), { Form });
		EXPECT_EQ(Run.Code, 0) << Form << "\n" << Joined(Run.Console);
		ExpectOnlyTheLogAdded(Run, Form);
		ASSERT_FALSE(Run.Console.empty()) << Form;
		EXPECT_EQ(Run.Console[0], "Usage: meshtool <package file> [<package file> ...] [switches]")
		    << Form;
		if (First.empty())
			First = Run.Console;
		EXPECT_EQ(Run.Console, First) << Form;
		// The log holds the start-up, the text and the shut-down, and no package.
		EXPECT_NE(std::find(Run.Log.begin(), Run.Log.end(), "Init: Command line: " + Form),
		          Run.Log.end())
		    << Joined(Run.Log);
		EXPECT_NE(std::find(Run.Log.begin(), Run.Log.end(), "Log: " + First[0]), Run.Log.end())
		    << Joined(Run.Log);
		EXPECT_EQ(Joined(Run.Log).find("Couldn't load"), std::string::npos) << Joined(Run.Log);
	}
}

// The README shows the help text as the tool prints it, so that the two
// cannot drift apart.
TEST(Usage, ReadmeShowsTheHelpTextWordForWord)
{
	const FUsageRun Run = RunIn(MakeTempDir("readme"), { "--help" });
	ASSERT_EQ(Run.Code, 0);
	EXPECT_EQ(Joined(ReadmeHelpBlock()), Joined(Run.Console));
}

TEST(Usage, HelpTextNamesEverySwitchAndEveryExitCode)
{
	const FUsageRun Run = RunIn(MakeTempDir("switches"), { "-h" });
	const std::string Text = Joined(Run.Console);
	for (const char* Switch :
	     { "  -nopause ", "  -warningsaserrors ", "  -CPUSPEED=MHz ", "  -threads=N ",
	       "  -gallery ", "  -format=LIST ", "  -out=DIR ", "  -report=FILE ", "  -noprogress ",
	       "--version", "  --  ", "*.pkg", "  0  ", "  1  ", "  2  ", "meshtool.log" })
		EXPECT_NE(Text.find(Switch), std::string::npos) << Switch << " in:\n" << Text;
	EXPECT_NE(Text.find("  -threads=N             export with N threads, 1 to 64 (default: one "
	                    "per processor it may run on, at most 16; 1 = one after another)\n"),
	          std::string::npos)
	    << Text;
	EXPECT_NE(Text.find("  -gallery               also write index.html, a page with a picture "
	                    "of every mesh, into each package folder\n"),
	          std::string::npos)
	    << Text;
}

TEST(Usage, VersionFormsPrintOneLineWithTheBuildsVersion)
{
	std::vector<std::string> Forms = { "--version", "-version", "-VERSION" };
	if (OnWindows())
		Forms.push_back("/version");
	for (const std::string& Form : Forms)
	{
		const FUsageRun Run = RunIn(MakeTempDir("version"), { Form });
		EXPECT_EQ(Run.Code, 0) << Form;
		ExpectOnlyTheLogAdded(Run, Form);
		EXPECT_EQ(Run.Console, std::vector<std::string>{ "meshtool " MESHTOOL_VERSION }) << Form;
		ASSERT_EQ(Run.Console.size(), 1u);
		EXPECT_TRUE(Like(Run.Console[0], "meshtool %.%.%")) << Run.Console[0];
		EXPECT_NE(std::find(Run.Log.begin(), Run.Log.end(), "Log: " + Run.Console[0]),
		          Run.Log.end())
		    << Joined(Run.Log);
	}
}

// A line of nothing but switches names no package: before, the first of them
// became a folder of that name.
TEST(Usage, SwitchesAloneAreReportedAndCreateNothing)
{
	struct FCase
	{
		std::vector<std::string> Args;
		std::vector<std::string> Warnings;
	};
	std::vector<FCase> Cases = {
		{ { "--hlep" }, { "Unknown switch --hlep ignored; meshtool --help lists the switches" } },
		{ { "-foo", "-version", "-x=1" },
		  { "Unknown switch -foo ignored; meshtool --help lists the switches",
		    "-version works only alone: meshtool -version",
		    "Unknown switch -x=1 ignored; meshtool --help lists the switches" } },
		// Known switches alone: nothing to export either.
		{ { "-nopause" }, {} },
		{ { "-warningsaserrors", "-CPUSPEED=2400", "-gallery" }, {} },
	};
	if (OnWindows())
		Cases.push_back({ { "/version", "/nopause", "/h" },
		                  { "/version works only alone: meshtool /version",
		                    "/h works only alone: meshtool /h" } });
	for (const auto& C : Cases)
	{
		const FUsageRun Run = RunIn(MakeTempDir("unknown"), C.Args);
		const std::string What = Joined(C.Args);
		EXPECT_EQ(Run.Code, 2) << What;
		ExpectOnlyTheLogAdded(Run, What);
		ASSERT_GT(Run.Console.size(), C.Warnings.size()) << What << Joined(Run.Console);
		const std::vector<std::string> Reported(Run.Console.begin(),
		                                        Run.Console.begin() + C.Warnings.size());
		EXPECT_EQ(Reported, C.Warnings) << Joined(Run.Console);
		// Then the hint of an empty line.
		EXPECT_EQ(Run.Console[C.Warnings.size()],
		          "Usage: meshtool <package file> [-warningsaserrors]");
		for (const std::string& Warning : C.Warnings)
			EXPECT_NE(std::find(Run.Log.begin(), Run.Log.end(), "Warning: " + Warning),
			          Run.Log.end())
			    << Joined(Run.Log);
	}
}
} // namespace
