// The program's life: the command line, switches, the executable's name, a
// whole run of the built tool as its log file records it, and the fatal end.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cctype>
#include <string>
#include <vector>

void appSplitCommandLine(const TCHAR* CommandLine);
void appCheckPageSize();

namespace
{

// The run goes on after a package that cannot be opened and tells the caller
// by its exit code; 1 would be a fatal end.
const int MissingPackageExitCode = 2;

const char* Stamp = "##/##/## ##:##:##";

// One run of the built tool, copied into a folder of its own so that its log
// file and output folders land there.
struct FToolRun
{
	int Code = -1;
	std::string Stdout;
	bool LogExists = false;
	std::vector<std::string> Log;
};

FToolRun RunTool(const std::string& Dir, const std::string& BaseName,
                 const std::vector<std::string>& Args, const std::string& LogName)
{
	FToolRun Run;
	const std::string Exe = CopyMeshtool(Dir, BaseName);
	EXPECT_FALSE(Exe.empty()) << Dir;
	Run.Code = RunProgram(Exe, Args, &Run.Stdout, true);
	std::string Bytes;
	Run.LogExists = ReadFileBytes(JoinPath(Dir, LogName), Bytes);
	Run.Log = SplitCrLf(Bytes);
	return Run;
}

// Index of the first line at or after From that matches, or -1.
int FindLine(const std::vector<std::string>& Lines, int From, const std::string& Pattern)
{
	for (int i = From; i < (int)Lines.size(); i++)
		if (Like(Lines[i], Pattern))
			return i;
	return -1;
}

// Each pattern matches a line after the previous pattern's line.
void ExpectInOrder(const std::vector<std::string>& Lines, const std::vector<std::string>& Patterns)
{
	int At = 0;
	for (const std::string& Pattern : Patterns)
	{
		const int Found = FindLine(Lines, At, Pattern);
		ASSERT_GE(Found, 0) << "no line /" << Pattern << "/ after line " << At << " in:\n"
		                    << Joined(Lines);
		At = Found + 1;
	}
}

// A file name that the parent of a death test and its child both compute:
// on Windows the child is a fresh run of this program, not a fork.
std::string FatalLogPath(const char* Tag)
{
	char16_t Temp[1024];
	PlatTempDirectory(Temp, 1024);
	const size_t Build = std::hash<std::string>()(MeshtoolExe()) & 0xFFFFFFFF;
	const std::string Path =
	    ToStd(Temp) + "meshtool-fatal-" + std::to_string(Build) + "-" + Tag + ".log";
	PlatDeleteFile(*ToF(Path));
	return Path;
}

std::vector<std::string> ReadLog(const std::string& Path)
{
	std::string Bytes;
	EXPECT_TRUE(ReadFileBytes(Path, Bytes)) << Path;
	return SplitCrLf(Bytes);
}

// The system's text for Code itself (0 included, which appSystemErrorText
// reads as "the last error").
std::string ErrorText(uint32_t Code)
{
	PlatSetLastError(Code);
	return ToStd(FString(appSystemErrorText(Code)));
}

// Starts logging to Path through GLog, as start-up does with the log file.
void LogTo(const std::string& Path)
{
	static FOutputDeviceFile* Device = nullptr;
	Device = new FOutputDeviceFile(*ToF(Path));
	GLog->AddOutputDevice(Device);
}
} // namespace

/*-----------------------------------------------------------------------------
	Command line and switches.
-----------------------------------------------------------------------------*/

TEST(CommandLine, SplitDropsTheProgramNameAndKeepsTheRestUnchanged)
{
	const struct
	{
		const char16_t* Whole;
		const char16_t* Rest;
	} Cases[] = {
		{ u"tool.exe C:\\Pkg\\Meshes.pkg", u"C:\\Pkg\\Meshes.pkg" },
		{ u"\"C:\\My Tools\\tool.exe\"   Meshes.pkg", u"Meshes.pkg" },
		{ u"tool.exe \"C:\\My Pkg\\Meshes.pkg\"  ", u"\"C:\\My Pkg\\Meshes.pkg\"  " },
		{ u"tool.exe", u"" },
		{ u"", u"" },
		{ u"\"C:\\My Tools\\tool.exe Meshes.pkg", u"" },
		{ u"\"tool\"x.exe a b", u"a b" },
		// The name ends at a blank or tab outside quotes, as the C run time's.
		{ u"tool.exe\tMeshes.pkg", u"Meshes.pkg" },
		{ u"tool.exe \tMeshes.pkg -warningsaserrors", u"Meshes.pkg -warningsaserrors" },
		{ u".\\\"f7 x\"\\..\\tool.exe sample.pkg", u"sample.pkg" },
		{ u"\"a b\"\"c d\" x", u"x" },
		{ u"\"tool\tx\"\ty", u"y" },
	};
	TCHAR Saved[4096];
	appStrcpy(Saved, appCmdLine);
	for (const auto& C : Cases)
	{
		appSplitCommandLine(C.Whole);
		EXPECT_EQ(ToStd(appCmdLine), ToStd(C.Rest)) << ToStd(C.Whole);
	}
	// Longer than the buffer: cut, still terminated.
	const std::u16string Long = u"tool.exe " + std::u16string(5000, u'a');
	appSplitCommandLine(Long.c_str());
	EXPECT_EQ(appStrlen(appCmdLine), 4095);
	appStrcpy(appCmdLine, Saved);
}

TEST(CommandLine, SwitchNeedsADashOrSlashRightBeforeIt)
{
	const struct
	{
		const char16_t* CmdLine;
		bool Set;
	} Cases[] = {
		{ u"Meshes.pkg -warningsaserrors", true },
		{ u"Meshes.pkg /WarningsAsErrors", true },
		{ u"Meshes.pkg -WARNINGSASERRORSPLEASE", true },
		{ u"Meshes.pkg x-warningsaserrors", true },
		{ u"-warningsaserrors", true },
		{ u"Meshes.pkg warningsaserrors", false },
		{ u"warningsaserrors", false },
		{ u"Meshes.pkg _-xwarningsaserrors", false },
		{ u"Meshes.pkg -_warningsaserrors", false },
		{ u"Meshes.pkg -warnings", false },
		{ u"pkgwarningsaserrors warningsaserrors -warningsaserrors", true },
		{ u"", false },
	};
	for (const auto& C : Cases)
		EXPECT_EQ(appParseSwitch(C.CmdLine, TEXT("WARNINGSASERRORS")) != 0, C.Set)
		    << ToStd(C.CmdLine);
}

TEST(CommandLine, ExecutableNameAndFolderComeFromTheSystemAndStayFixed)
{
	char16_t Path[1024];
	ASSERT_GT(PlatExecutablePath(Path, 1024), 0);
	const std::string Full = ToStd(Path);
	const std::string Dir = ToStd(appExeDir());
	const std::string Name = ToStd(appPackage());
	ASSERT_FALSE(Dir.empty());
	EXPECT_TRUE(Dir.back() == '/' || Dir.back() == '\\') << Dir;
	EXPECT_EQ(Name, "Lifecycle_test");
	EXPECT_EQ(Full.compare(0, Dir.size() + Name.size(), Dir + Name), 0) << Full;
	EXPECT_EQ(appExeDir(), appExeDir());
	EXPECT_EQ(ToStd(appPackage()), Name);
}

/*-----------------------------------------------------------------------------
	Whole runs of the tool.
-----------------------------------------------------------------------------*/

TEST(ToolRun, LogRecordsStartUpMachineAndShutDownInOrder)
{
	const std::string Dir = MakeTempDir("run");
	const FToolRun Run = RunTool(Dir, "meshtool", { "Missing.pkg" }, "meshtool.log");
	// A package that cannot be opened is reported, not fatal.
	EXPECT_EQ(Run.Code, MissingPackageExitCode) << Run.Stdout;
	ASSERT_TRUE(Run.LogExists);
	// Start-up writes nothing else: the first twelve lines are exactly these.
	const std::vector<std::string> StartUp = {
		std::string("Log: Log file open, ") + Stamp,
		"Init: Name subsystem initialized",
		"Init: Command line: Missing.pkg",
		"Init: Base directory: *",
		"Init: Character set: Unicode",
		"Init: Computer: @",
		"Init: User: @",
		"Init: CPU Page size=%, Processors=%",
		"Init: CPU Detected: *",
		"Init: CPU Speed=0.000001 MHz",
		"Init: Memory total: Phys=%K Pagef=%K Virt=%K",
	};
	ASSERT_GE(Run.Log.size(), StartUp.size() + 4) << Joined(Run.Log);
	for (size_t i = 0; i < StartUp.size(); i++)
		EXPECT_TRUE(Like(Run.Log[i], StartUp[i])) << "line " << i << " /" << StartUp[i] << "/ in:\n"
		                                          << Joined(Run.Log);
	// The work may log in between; shut-down comes last, the final two lines
	// written after the name table is gone.
	ExpectInOrder(Run.Log,
	              { "Init: Memory total: *", "Exit: Preparing to exit.", "Exit: Exiting." });
	const size_t N = Run.Log.size();
	EXPECT_EQ(Run.Log[N - 3], "Exit: Exiting.");
	EXPECT_EQ(Run.Log[N - 2], "Uninitialized: Name subsystem shut down");
	EXPECT_TRUE(Like(Run.Log[N - 1], std::string("Uninitialized: Log file closed, ") + Stamp))
	    << Run.Log[N - 1];
	EXPECT_EQ(FindLine(Run.Log, 0, "Critical: *"), -1);
}

TEST(ToolRun, CommandLineLinesShowTheTextAfterTheProgramName)
{
	const struct
	{
		std::vector<std::string> Args;
		std::string Line;
	} Cases[] = {
		{ {}, "Init: Command line: " },
		{ { "My Meshes.pkg" }, "Init: Command line: \"My Meshes.pkg\"" },
		{ { "Meshes.pkg", "-warningsaserrors" },
		  "Init: Command line: Meshes.pkg -warningsaserrors" },
	};
	for (const auto& C : Cases)
	{
		const std::string Dir = MakeTempDir("cmdline");
		const FToolRun Run = RunTool(Dir, "meshtool", C.Args, "meshtool.log");
		EXPECT_EQ(Run.Code, MissingPackageExitCode);
		EXPECT_NE(std::find(Run.Log.begin(), Run.Log.end(), C.Line), Run.Log.end())
		    << C.Line << " in:\n"
		    << Joined(Run.Log);
	}
}

TEST(ToolRun, CpuSpeedOverrideAddsItsLineAfterTheSpeedLine)
{
	const std::string Dir = MakeTempDir("cpuspeed");
	const FToolRun Run =
	    RunTool(Dir, "meshtool", { "Meshes.pkg", "CPUSPEED=1000" }, "meshtool.log");
	EXPECT_EQ(Run.Code, MissingPackageExitCode);
	const int Speed = FindLine(Run.Log, 0, "Init: CPU Speed=0.000001 MHz");
	ASSERT_GE(Speed, 0) << Joined(Run.Log);
	ASSERT_LT(Speed + 1, (int)Run.Log.size());
	EXPECT_EQ(Run.Log[Speed + 1], "Init: CPU Speed Overridden=1000.000000 MHz");
}

TEST(ToolRun, LogIsNamedAfterTheExecutableUpToItsFirstDot)
{
	const std::string Dir = MakeTempDir("name");
	const FToolRun Run = RunTool(Dir, "tool.old", {}, "tool.log");
	EXPECT_EQ(Run.Code, MissingPackageExitCode);
	EXPECT_TRUE(Run.LogExists);
	EXPECT_FALSE(FileExists(JoinPath(Dir, "tool.old.log")));
}

TEST(ToolRun, LogThatCannotBeCreatedLeavesTheRunWorkingAndSilent)
{
	const std::string Normal = MakeTempDir("normal");
	const FToolRun Reference = RunTool(Normal, "meshtool", { "Missing.pkg" }, "meshtool.log");
	ASSERT_EQ(Reference.Code, MissingPackageExitCode);

	// A folder in place of the log file: no rights can make it a file.
	const std::string Dir = MakeTempDir("nolog");
	ASSERT_TRUE(PlatCreateDirectory(*ToF(JoinPath(Dir, "meshtool.log"))));
	std::string Output;
	const std::string Exe = CopyMeshtool(Dir);
	ASSERT_FALSE(Exe.empty()) << Dir;
	const int Code = RunProgram(Exe, { "Missing.pkg" }, &Output, true);
	EXPECT_EQ(Code, Reference.Code);
	EXPECT_EQ(Output, Reference.Stdout);
	uint32_t Attributes = 0;
	ASSERT_TRUE(PlatGetAttributes(*ToF(JoinPath(Dir, "meshtool.log")), &Attributes));
	EXPECT_TRUE(Attributes & PLAT_ATTR_DIRECTORY);
}

/*-----------------------------------------------------------------------------
	The fatal end. Each case runs in a child process whose log goes to a file
	that the parent reads afterwards.
-----------------------------------------------------------------------------*/

// One death test per test: on Windows the child is a fresh run of the whole
// test body, so a body holding several would let the child redo the others'
// file handling.
void ExpectFailedCheckLog(const char* Tag, uint32_t LastError)
{
	const std::string Path = FatalLogPath(Tag);
	EXPECT_EXIT(
	    {
		    LogTo(Path);
		    EchoLogToStderr();
		    GLog->Logf(NAME_Init, TEXT("working"));
		    PlatSetLastError(LastError);
		    appFailAssert("InPos>=0", "Core\\Inc\\FFileManagerWindows", 52);
	    },
	    ::testing::ExitedWithCode(1), "Assertion failed: InPos>=0");
	const std::vector<std::string> Log = ReadLog(Path);
	ASSERT_EQ(Log.size(), 6u) << Joined(Log);
	EXPECT_TRUE(Like(Log[0], std::string("Log: Log file open, ") + Stamp)) << Log[0];
	EXPECT_EQ(Log[1], "Init: working");
	EXPECT_EQ(Log[2], "Critical: appError called:");
	EXPECT_EQ(
	    Log[3],
	    "Critical: Assertion failed: InPos>=0 [File:Core\\Inc\\FFileManagerWindows] [Line: 52]");
	EXPECT_EQ(Log[4], "Critical: Windows GetLastError: " + ErrorText(LastError) + " ("
	                      + std::to_string(LastError) + ")");
	EXPECT_TRUE(Like(Log[5], std::string("Log: Log file closed, ") + Stamp)) << Log[5];
	PlatDeleteFile(*ToF(Path));
}

TEST(FatalError, FailedCheckEndsWithThreeCriticalLinesAndTheClosingLine)
{
	ExpectFailedCheckLog("check2", 2);
}

TEST(FatalError, FailedCheckAfterSuccessNamesTheTextOfCodeZero)
{
	ExpectFailedCheckLog("check0", 0);
}

namespace
{
// Raises a second error while the first one is being written to the log.
class FReentrant : public FOutputDevice
{
public:
	void Serialize(const TCHAR*, EName Event) override
	{
		if (Event == NAME_Critical && !Fired)
		{
			Fired = true;
			appErrorf(TEXT("inner %i"), 7);
		}
	}
	bool Fired = false;
};
FReentrant GReentrant;

} // namespace

// Outside the anonymous namespace: the optimiser must not know every class
// that could override Pure, or it may drop the call into the empty slot.
class FLifecyclePureBase
{
public:
	FLifecyclePureBase();
	virtual ~FLifecyclePureBase() {}
	virtual void Pure() = 0;
};
[[gnu::noinline]] void LifecycleCallPure(FLifecyclePureBase* Object)
{
	asm volatile("" : "+r"(Object));
	Object->Pure();
}
FLifecyclePureBase::FLifecyclePureBase()
{
	// Still only the base here: the call lands in the empty slot.
	LifecycleCallPure(this);
}
class FLifecyclePureDerived : public FLifecyclePureBase
{
public:
	void Pure() override { Calls++; }
	int Calls = 0;
};

TEST(FatalError, ErrorDuringTheReportIsLoggedAsReentered)
{
	const std::string Path = FatalLogPath("reentered");
	EXPECT_EXIT(
	    {
		    LogTo(Path);
		    GLog->AddOutputDevice(&GReentrant);
		    EchoLogToStderr();
		    appErrorf(TEXT("outer"));
	    },
	    ::testing::ExitedWithCode(1), "Error reentered: inner 7");
	const std::vector<std::string> Log = ReadLog(Path);
	ASSERT_EQ(Log.size(), 4u) << Joined(Log);
	EXPECT_EQ(Log[1], "Critical: appError called:");
	EXPECT_EQ(Log[2], "Critical: Error reentered: inner 7");
	EXPECT_TRUE(Like(Log[3], std::string("Log: Log file closed, ") + Stamp)) << Log[3];
	PlatDeleteFile(*ToF(Path));
}

TEST(FatalError, PureVirtualCallIsFatal)
{
	const std::string Path = FatalLogPath("pure");
	EXPECT_EXIT(
	    {
		    LogTo(Path);
		    EchoLogToStderr();
		    appInstallPureCallHandler();
		    FLifecyclePureDerived Object;
		    Object.Pure();
	    },
	    ::testing::ExitedWithCode(1), "Pure virtual function being called");
	const std::vector<std::string> Log = ReadLog(Path);
	ASSERT_EQ(Log.size(), 5u) << Joined(Log);
	EXPECT_EQ(Log[1], "Critical: appError called:");
	EXPECT_EQ(Log[2], "Critical: Pure virtual function being called");
	PlatDeleteFile(*ToF(Path));
}

// The check's text is what the log shows; it must read the same on every build.
TEST(FatalError, PageSizeThatIsNotAPowerOfTwoFailsItsCheck)
{
	EXPECT_EXIT(
	    {
		    EchoLogToStderr();
		    GPageSize = 4096 + 512;
		    appCheckPageSize();
	    },
	    ::testing::ExitedWithCode(1),
	    "Critical: Assertion failed: !\\(GPageSize&\\(GPageSize-1\\)\\) "
	    "\\[File:Core\\\\UnVcWin32\\] \\[Line: 676\\]");
}

// Standard error says why the run ended, in one line whatever the reason
// holds, and where the rest is; a window of its own waits for a key, as at
// any other end (the wait itself returns at once here, with no console).
TEST(FatalError, SaysWhyOnStandardErrorAndWaitsInAWindowOfItsOwn)
{
	const std::string Path = FatalLogPath("stderr");
	EXPECT_EXIT(
	    {
		    LogTo(Path);
		    GPauseBeforeExit = 1;
		    appErrorf(TEXT("two\nlines"));
	    },
	    ::testing::ExitedWithCode(1), "Fatal error: two_lines \\(see \\w+\\.log\\)\n");
	const std::vector<std::string> Log = ReadLog(Path);
	ASSERT_GE(Log.size(), 3u) << Joined(Log);
	EXPECT_EQ(Log[Log.size() - 2], "Log: Press any key to close this window.") << Joined(Log);
	EXPECT_EQ(Log[Log.size() - 3].find("Critical: Windows GetLastError: "), 0u) << Joined(Log);
	PlatDeleteFile(*ToF(Path));
}

TEST(FatalError, EndsWithExitCodeOneWithoutLogOrErrorDevice)
{
	// After shut-down has taken the log down.
	EXPECT_EXIT(
	    {
		    GLog = nullptr;
		    appErrorf(TEXT("late"));
	    },
	    ::testing::ExitedWithCode(1), "");
	// Before start-up has set the error device: the text goes to standard error.
	EXPECT_EXIT(
	    {
		    GError = nullptr;
		    appFailAssert("Early==0", "Core\\Test", 9);
	    },
	    ::testing::ExitedWithCode(1), "Assertion failed: Early==0");
	EXPECT_EXIT(
	    {
		    GError = nullptr;
		    appErrorf(TEXT("early %i"), 5);
	    },
	    ::testing::ExitedWithCode(1), "early 5");
	// The exit request says so while the log is still there.
	EXPECT_EXIT(
	    {
		    EchoLogToStderr();
		    appRequestExit();
	    },
	    ::testing::ExitedWithCode(1), "appRequestExit\\(1\\)");
}

TEST(FatalError, SystemErrorTextHasNoLineEndAndZeroMeansTheLastError)
{
	const std::string FileNotFound = ToStd(FString(appSystemErrorText(2)));
	EXPECT_FALSE(FileNotFound.empty());
	EXPECT_EQ(FileNotFound.find_first_of("\r\n"), std::string::npos) << FileNotFound;
	EXPECT_NE(FileNotFound, ToStd(FString(appSystemErrorText(5))));
	PlatSetLastError(2);
	EXPECT_EQ(ToStd(FString(appSystemErrorText(0))), FileNotFound);
	EXPECT_EQ(ToStd(FString(appSystemErrorText(0x7FFF0123))), "");
}
