// The built tool in unfriendly surroundings: where its own path is long,
// unreadable or outside the ANSI code page, standard output closed or gone,
// a file size limit, an interruption in the middle of a save, and leftovers of
// earlier runs in the output folder. And the processor check's decision.
//
// The cases that need POSIX signals, descriptors or limits start the tool
// through /bin/sh and run on the native build only.
#include "TestSupport.h"
#include "PackageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>

namespace
{

bool IsWindowsBuild()
{
	const std::string Exe = MeshtoolExe();
	return Exe.size() > 4 && Exe.compare(Exe.size() - 4, 4, ".exe") == 0;
}

// Names in a folder ("name" for files, "name/" for folders), through the
// platform so that any name works.
std::set<std::string> ListFolder(const std::string& Dir)
{
	std::set<std::string> Names;
	char16_t Name[1024];
	bool IsDirectory = false;
	PlatFind Find = PlatFindFirst(*ToF(Dir + "*"), Name, 1024, &IsDirectory);
	for (bool More = Find != nullptr; More; More = PlatFindNext(Find, Name, 1024, &IsDirectory))
	{
		const std::string Entry = ToStd(Name);
		if (Entry != "." && Entry != "..")
			Names.insert(Entry + (IsDirectory ? "/" : ""));
	}
	if (Find)
		PlatFindClose(Find);
	return Names;
}

// A whole file through the platform (any name), "<missing>" when it cannot be opened.
std::string ReadAll(const std::string& Path)
{
	PlatFile File = PlatOpenRead(*ToF(Path));
	if (!File)
		return "<missing>";
	std::string Bytes;
	char Buf[65536];
	int32_t Got = 0;
	while (PlatRead(File, Buf, sizeof(Buf), &Got) && Got > 0)
		Bytes.append(Buf, size_t(Got));
	PlatClose(File);
	return Bytes;
}

std::string Golden(const std::string& Name)
{
	std::string Bytes;
	EXPECT_TRUE(ReadFileBytes(JoinPath(SourceDir(), "tests/golden/Sample/" + Name), Bytes)) << Name;
	return Bytes;
}

const char* const GSampleMeshes[] = { "Cube.obj", "Pillar.obj", "Plate.obj", "Wedge.obj" };

// The sample package's four OBJ files are in Folder, whole.
void ExpectSampleWritten(const std::string& Folder)
{
	for (const char* Name : GSampleMeshes)
		EXPECT_EQ(ReadAll(Folder + Name), Golden(Name)) << Folder << Name;
}

std::string SamplePackage()
{
	return JoinPath(SourceDir(), "samples/Sample.pkg");
}

// The last line of a log that was closed normally.
bool LogClosed(const std::string& Bytes)
{
	const std::vector<std::string> Lines = SplitCrLf(Bytes);
	return !Lines.empty() && Like(Lines.back(), "*: Log file closed, *");
}

// Runs a POSIX shell script with the tool as $0 and Args as $1...; returns the
// shell's exit code.
int RunShell(const std::string& Script, const std::string& Exe,
             const std::vector<std::string>& Args, std::string* Output)
{
	std::vector<std::string> All = { "-c", Script, Exe };
	All.insert(All.end(), Args.begin(), Args.end());
	return RunProgram("/bin/sh", All, Output, true);
}

} // namespace

/*-----------------------------------------------------------------------------
	The processor check.
-----------------------------------------------------------------------------*/

TEST(ProcessorCheck, NeedsSseAndTheSse2ThatTheBuildUses)
{
	const uint32_t Sse = 1u << 25, Sse2 = 1u << 26, Others = 0x0183FBFF; // FPU, TSC, CMOV, MMX, ...
	const struct
	{
		bool BuildUsesSse2;
		bool HasLeaf1;
		uint32_t Edx;
		bool Fits;
	} Cases[] = {
		{ true, true, Others | Sse | Sse2, true },
		{ true, true, Sse | Sse2, true },
		{ true, true, Others | Sse, false }, // SSE without SSE2 (Pentium III, Athlon XP)
		{ true, true, Others | Sse2, false },
		{ true, true, Others, false },
		{ true, true, 0, false },
		{ true, false, 0, false }, // no identification instruction: an old processor
		{ false, true, Others | Sse, true },
		{ false, true, Others | Sse | Sse2, true },
		{ false, true, Others | Sse2, false },
		{ false, false, 0, true }, // another family: nothing to ask for
	};
	for (const auto& C : Cases)
		EXPECT_EQ(appProcessorFits(C.BuildUsesSse2, C.HasLeaf1, C.Edx), C.Fits)
		    << C.BuildUsesSse2 << " " << C.HasLeaf1 << " " << std::hex << C.Edx;
	// The machine running the tests runs the tool.
	uint32_t Regs[4];
	const bool HasLeaf1 = PlatCpuid(0, Regs) && Regs[0] >= 1 && PlatCpuid(1, Regs);
	EXPECT_TRUE(appProcessorFits(PlatBuildUsesSse2(), HasLeaf1, HasLeaf1 ? Regs[3] : 0));
}

/*-----------------------------------------------------------------------------
	Where the tool is.
-----------------------------------------------------------------------------*/

// Folders and names outside the ANSI code page, and a path longer than the
// 1,024 characters the path used to be cut at: everything lands beside the
// executable.
TEST(ToolSurroundings, OutputGoesBesideTheExecutableWhateverItsPath)
{
	// The tool's own choice of calls, which names outside the ANSI code page need.
	const FApiChoice Wide(PlatOSPlatformId() == 2);
	// Under Wine the test's own file calls refuse to make a folder that deep
	// (the tool itself runs and writes there when it is made from the Unix side).
	std::string Long = MakeTempDir("long");
	while (!IsWindowsBuild() && Long.size() <= 1100)
	{
		Long = JoinPath(Long, std::string(100, 'd')) + (IsWindowsBuild() ? "\\" : "/");
		ASSERT_TRUE(PlatCreateDirectory(*ToF(Long))) << Long;
	}
	std::string Unicode[2];
	for (std::string& Dir : Unicode)
	{
		Dir = JoinPath(MakeTempDir("unicode"), "\xE5\xB7\xA5\xE5\x85\xB7 dir") // 工具 dir
		      + (IsWindowsBuild() ? "\\" : "/");
		ASSERT_TRUE(PlatCreateDirectory(*ToF(Dir)));
	}
	const struct
	{
		std::string Dir;
		std::string BaseName;
	} Cases[] = {
		{ Unicode[0], "meshtool" },
		{ Unicode[1], "\xE5\xB7\xA5\xE5\x85\xB7" },
		{ Long, "meshtool" },
	};
	for (const auto& C : Cases)
	{
		SCOPED_TRACE(C.Dir + C.BaseName);
		const std::string Exe = CopyMeshtool(C.Dir, C.BaseName);
		ASSERT_FALSE(Exe.empty());
		std::string Output;
		EXPECT_EQ(RunProgram(Exe, { SamplePackage() }, &Output, true), 0) << Output;
		EXPECT_EQ(ListFolder(C.Dir), std::set<std::string>({ C.BaseName + ".log", "Sample/",
		                                                     Exe.substr(C.Dir.size()) }));
		EXPECT_TRUE(LogClosed(ReadAll(C.Dir + C.BaseName + ".log")));
		ExpectSampleWritten(JoinPath(C.Dir, "Sample") + (IsWindowsBuild() ? "\\" : "/"));
	}
}

// Linux reports no path longer than a page: the tool, started by a relative
// name from a folder that deep, cannot know where it is and writes nothing.
TEST(ToolSurroundings, ExecutablePathThatCannotBeReadEndsTheRunBeforeAnyWrite)
{
	if (IsWindowsBuild())
		GTEST_SKIP() << "the system reports every path it can start";
	const std::string Top = MakeTempDir("deep");
	std::string Script = "cd \"$1\" || exit 99\n"
	                     "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22; do\n"
	                     "  mkdir "
	                     + std::string(200, 'd') + " && cd -P " + std::string(200, 'd')
	                     + " || exit 98\n"
	                       "done\n"
	                       "cp \"$0\" ./meshtool || exit 97\n"
	                       "./meshtool \"$2\"\n";
	std::string Output;
	EXPECT_EQ(RunShell(Script, MeshtoolExe(), { Top, SamplePackage() }, &Output), 2);
	EXPECT_NE(Output.find("Couldn't read the executable's path, so nothing is written: "
	                      "The file name or path is too long. (206)"),
	          std::string::npos)
	    << Output;
	// Nothing in the deep folder but the tool, and nothing in any folder on the way.
	std::string Names;
	ASSERT_EQ(RunShell("cd \"$1\" && find . -mindepth 1 -not -type d -printf '%f\\n' && "
	                   "find . -mindepth 1 -type d -not -name 'ddd*' -printf '%f/\\n'",
	                   MeshtoolExe(), { Top }, &Names),
	          0);
	EXPECT_EQ(Names, "meshtool\n");
	RunProgram("/bin/rm", { "-rf", Top }, nullptr);
}

/*-----------------------------------------------------------------------------
	Standard streams and signals (POSIX).
-----------------------------------------------------------------------------*/

TEST(ToolSurroundings, ClosedStandardOutputStaysClosed)
{
	if (IsWindowsBuild())
		GTEST_SKIP() << "Windows keeps standard handles apart from files";
	const std::string Dir = MakeTempDir("closed");
	const std::string Exe = CopyMeshtool(Dir);
	ASSERT_FALSE(Exe.empty());
	for (const char* Redirect : { ">&-", "<&- >&- 2>&-" })
	{
		SCOPED_TRACE(Redirect);
		PlatDeleteFile(*ToF(Dir + "meshtool.log"));
		std::string Output;
		EXPECT_EQ(RunShell(std::string("exec \"$0\" \"$1\" ") + Redirect, Exe, { SamplePackage() },
		                   &Output),
		          0);
		const std::string Log = ReadAll(Dir + "meshtool.log");
		// One line per mesh, each through the log device alone: no console
		// line (LF only, without an event) in between.
		size_t Found = 0;
		for (size_t At = Log.find("Found "); At != std::string::npos;
		     At = Log.find("Found ", At + 1))
			Found++;
		EXPECT_EQ(Found, 4u) << Log;
		EXPECT_EQ(std::count(Log.begin(), Log.end(), '\n'),
		          std::count(Log.begin(), Log.end(), '\r'))
		    << Log;
		EXPECT_NE(Log.find("\r\nLog: Found StaticMesh: Pillar\r\n"), std::string::npos) << Log;
		EXPECT_TRUE(LogClosed(Log));
		ExpectSampleWritten(Dir + "Sample/");
	}
}

TEST(ToolSurroundings, ConsoleThatWentAwayEndsOnlyTheConsoleOutput)
{
	if (IsWindowsBuild())
		GTEST_SKIP() << "no SIGPIPE on Windows";
	const std::string Dir = MakeTempDir("pipe");
	const std::string Exe = CopyMeshtool(Dir);
	ASSERT_FALSE(Exe.empty());
	// The reader is gone before the tool writes its first line.
	std::string Output;
	const int Code = RunShell("{ sleep 0.3; \"$0\" \"$1\"; echo $? > \"$2\"; } | true; "
	                          "cat \"$2\"",
	                          Exe, { SamplePackage(), Dir + "status" }, &Output);
	EXPECT_EQ(Code, 0);
	EXPECT_EQ(Output, "0\n"); // the run's own outcome, not 141 (SIGPIPE)
	EXPECT_TRUE(LogClosed(ReadAll(Dir + "meshtool.log")));
	ExpectSampleWritten(Dir + "Sample/");
}

namespace
{
// Twenty meshes from 100 to 20,000 vertices; their OBJ files run from a few
// kilobytes to about a megabyte.
std::string SpreadPackage(const std::string& Dir)
{
	FBenchOptions Options;
	Options.NumMeshes = 20;
	Options.MinVertices = 100;
	Options.MaxVertices = 20000;
	Options.Skew = 1.0;
	const std::string Path = Dir + "Spread.pkg";
	EXPECT_TRUE(BuildBenchPackage(Options).Save(*ToF(Path)));
	return Path;
}

std::set<std::string> Temporaries(const std::string& Dir)
{
	std::set<std::string> Found;
	for (const std::string& Name : ListFolder(Dir))
		if (Name.find(".tmp") != std::string::npos)
			Found.insert(Name);
	return Found;
}
} // namespace

TEST(ToolSurroundings, FileSizeLimitFailsTheSavesBeyondItAndNothingElse)
{
	if (IsWindowsBuild())
		GTEST_SKIP() << "no file size limit on Windows";
	const std::string Data = MakeTempDir("limit-data");
	const std::string Package = SpreadPackage(Data);
	const std::string RefDir = MakeTempDir("limit-ref");
	const std::string RefExe = CopyMeshtool(RefDir);
	std::string Output;
	ASSERT_EQ(RunProgram(RefExe, { Package }, &Output, true), 0) << Output;

	const std::string Dir = MakeTempDir("limit");
	const std::string Exe = CopyMeshtool(Dir);
	// 256 blocks: 128 KiB for dash, 256 KiB for shells that count kilobytes.
	EXPECT_EQ(RunShell("ulimit -f 256 && exec \"$0\" \"$1\"", Exe, { Package }, &Output), 2)
	    << Output;
	char16_t Reason[512];
	ASSERT_GT(PlatErrorText(PLAT_ERROR_FILE_TOO_LARGE, Reason, 512), 0);
	const std::string TooLarge = "  Reason: " + ToStd((const TCHAR*)Reason);
	int Written = 0, Failed = 0;
	for (const std::string& Name : ListFolder(RefDir + "Spread/"))
	{
		const std::string Ref = ReadAll(RefDir + "Spread/" + Name);
		const std::string Got = ReadAll(Dir + "Spread/" + Name);
		if (Ref.size() <= 128 * 1024)
		{
			EXPECT_EQ(Got, Ref) << Name;
			Written++;
		}
		else if (Got == "<missing>")
		{
			// The line names the file, and the next one the system's reason.
			bool Reported = false;
			const std::vector<std::string> Lines = SplitLines(Output);
			for (size_t i = 0; i + 1 < Lines.size(); i++)
				Reported =
				    Reported
				    || (Lines[i].compare(0, 20, "Couldn't save file: ") == 0
				        && Lines[i].size() >= Name.size()
				        && Lines[i].compare(Lines[i].size() - Name.size(), Name.size(), Name) == 0
				        && Lines[i + 1] == TooLarge);
			EXPECT_TRUE(Reported) << Name << "\n" << Output;
			Failed++;
		}
		else
			EXPECT_EQ(Got, Ref) << Name; // within a limit of 256 KiB
	}
	EXPECT_GT(Written, 0);
	EXPECT_GT(Failed, 0);
	EXPECT_EQ(Temporaries(Dir + "Spread/"), std::set<std::string>());
}

TEST(ToolSurroundings, InterruptedRunLeavesNoTemporaryAndNoPartialFile)
{
	if (IsWindowsBuild())
		GTEST_SKIP() << "signals are POSIX";
	// About half a second of work, in 400 saves.
	const std::string Package = MakeTempDir("interrupt-data") + "Spread.pkg";
	FBenchOptions Options;
	Options.NumMeshes = 400;
	ASSERT_TRUE(BuildBenchPackage(Options).Save(*ToF(Package)));
	const std::string RefDir = MakeTempDir("interrupt-ref");
	std::string Output;
	ASSERT_EQ(RunProgram(CopyMeshtool(RefDir), { Package }, &Output, true), 0) << Output;

	// On every thread the run may take a few tens of milliseconds only, so
	// the signals also go to runs on one thread, which take longer.
	int Interrupted = 0;
	for (const char* Threads : { "-threads=8", "-threads=1" })
		for (const char* Delay : { "0.005", "0.02", "0.05", "0.1", "0.2" })
		{
			SCOPED_TRACE(std::string(Threads) + " " + Delay);
			const std::string Dir = MakeTempDir("interrupt");
			const std::string Exe = CopyMeshtool(Dir);
			RunShell(std::string("\"$0\" \"$1\" \"$2\" >/dev/null & Pid=$!; sleep ") + Delay
			             + "; kill -TERM $Pid; wait $Pid; echo $?",
			         Exe, { Package, Threads }, &Output);
			// 128 + SIGTERM: the handler ends the run as the signal would have.
			Interrupted += Output.size() >= 4 && Output.compare(Output.size() - 4, 4, "143\n") == 0;
			EXPECT_EQ(Temporaries(Dir + "Spread/"), std::set<std::string>());
			for (const std::string& Name : ListFolder(Dir + "Spread/"))
				EXPECT_EQ(ReadAll(Dir + "Spread/" + Name), ReadAll(RefDir + "Spread/" + Name))
				    << Name;
		}
	EXPECT_GT(Interrupted, 0) << "every run ended before its signal";
}

// The same handler for SIGINT, on a file in flight that is still open.
TEST(ToolSurroundings, InterruptionRemovesTheFileInFlight)
{
	if (IsWindowsBuild())
		GTEST_SKIP() << "signals are POSIX";
	const std::string Dir = MakeTempDir("inflight");
	const std::string Path = Dir + "~meshtool1-0.tmp";
	EXPECT_EXIT(
	    {
		    PlatInitProcess();
		    PlatSetFileInFlight(*ToF(Path));
		    PlatFile File = PlatOpenWrite(*ToF(Path), PLAT_CREATE_NEW, false);
		    PlatWrite(File, "partial", 7, nullptr);
		    raise(SIGINT);
	    },
	    [](int Status) { return Status == SIGINT; }, "");
	EXPECT_FALSE(FileExists(Path));
}

/*-----------------------------------------------------------------------------
	Leftovers of earlier runs.
-----------------------------------------------------------------------------*/

TEST(ToolSurroundings, LeftoverTemporaryFilesNeverBlockASave)
{
	const std::string Dir = MakeTempDir("leftovers");
	const std::string Exe = CopyMeshtool(Dir);
	ASSERT_FALSE(Exe.empty());
	const std::string Folder = Dir + "Sample" + (IsWindowsBuild() ? "\\" : "/");
	ASSERT_TRUE(PlatCreateDirectory(*ToF(Folder)));
	// Every name the old scheme tried, and names of other runs of this one.
	std::set<std::string> Leftovers;
	for (int i = 0; i < 64; i++)
		Leftovers.insert("~meshtool" + std::to_string(i) + ".tmp");
	for (int Pid = 1; Pid < 200; Pid += 7)
		for (int i = 0; i < 3; i++)
			Leftovers.insert("~meshtool" + std::to_string(Pid) + "-" + std::to_string(i) + ".tmp");
	for (const std::string& Name : Leftovers)
		ASSERT_TRUE(WriteFileBytes(Folder + Name, "left"));
	std::string Output;
	EXPECT_EQ(RunProgram(Exe, { SamplePackage() }, &Output, true), 0) << Output;
	ExpectSampleWritten(Folder);
	// What processes that no longer run left of this scheme goes; the rest
	// stays (the low ids are the system's own, which run on).
	std::set<std::string> Expected;
	for (const std::string& Name : Leftovers)
	{
		const size_t Dash = Name.find('-');
		if (Dash == std::string::npos
		    || PlatProcessRuns((uint32_t)std::stoul(Name.substr(9, Dash - 9))))
			Expected.insert(Name);
	}
	for (const char* Name : GSampleMeshes)
		Expected.insert(Name);
	EXPECT_EQ(ListFolder(Folder), Expected);
}
