// The place a run writes into, through the real program: links standing in
// it, what killed runs left there, and two runs beside one executable at
// once.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
class OutputPlaceRun : public ::testing::Test, public FScratchFolder
{
protected:
	void SetUp() override
	{
		Dir = MakeTempDir("output-place");
		ASSERT_FALSE(Dir.empty());
		Exe = CopyMeshtool(Dir);
		ASSERT_FALSE(Exe.empty());
		std::string Package;
		ASSERT_TRUE(ReadFileBytes(SourceDir() + "/samples/Sample.pkg", Package));
		ASSERT_TRUE(WriteFileBytes(P("Sample.pkg"), Package));
		ASSERT_TRUE(PlatCreateDirectory(*ToF(P("outside"))));
	}
	// The files and folders of one folder, sorted.
	std::vector<std::string> In(const std::string& Folder) const
	{
		TArray<FString> List;
		GFileManager->FindFiles(List, *ToF(JoinPath(P(Folder), "*")), 1, 1);
		std::vector<std::string> Names;
		for (const FString& Name : List)
			Names.push_back(ToStd(Name));
		std::sort(Names.begin(), Names.end());
		return Names;
	}
	std::string Exe;
};

const std::vector<std::string> SampleObjs = { "Cube.obj", "Pillar.obj", "Plate.obj", "Wedge.obj" };
} // namespace

// Links to files outside the package folder, in place of the page and of a
// mesh's file: each is replaced by what the run writes, and the files they
// led to keep what they held.
TEST_F(OutputPlaceRun, ALinkInThePackageFolderIsReplacedNeverWrittenThrough)
{
	ASSERT_TRUE(PlatCreateDirectory(*ToF(P("Sample"))));
	ASSERT_TRUE(WriteFileBytes(P("outside/page.html"), "victim"));
	ASSERT_TRUE(WriteFileBytes(P("outside/cube.obj"), "victim"));
	ASSERT_TRUE(MakeSymbolicLink(P("Sample"), "index.html", "../outside/page.html"));
	ASSERT_TRUE(MakeSymbolicLink(P("Sample"), "Cube.obj", "../outside/cube.obj"));
	std::string Console;
	EXPECT_EQ(RunProgram(Exe, { P("Sample.pkg"), "-gallery", "-nopause" }, &Console, true), 0)
	    << Console;
	EXPECT_EQ(Contents("outside/page.html"), "victim");
	EXPECT_EQ(Contents("outside/cube.obj"), "victim");
	EXPECT_EQ(In("outside"), (std::vector<std::string>{ "cube.obj", "page.html" }));
	std::vector<std::string> Expected = SampleObjs;
	Expected.push_back("index.html");
	std::sort(Expected.begin(), Expected.end());
	EXPECT_EQ(In("Sample"), Expected);
	EXPECT_FALSE(PlatIsLink(*ToF(P("Sample/index.html"))));
	EXPECT_FALSE(PlatIsLink(*ToF(P("Sample/Cube.obj"))));
	EXPECT_EQ(Contents("Sample/index.html").rfind("<!DOCTYPE html>", 0), 0u);
	EXPECT_EQ(Contents("Sample/Cube.obj").rfind("# Generated", 0), 0u);
}

// A link in place of the package folder: the run makes a folder of its own
// there, and the folder the link led to stays as it was. Where the system
// will not remove the link (Wine, for a host's link), the package writes
// nothing and says it has no folder.
TEST_F(OutputPlaceRun, ALinkInPlaceOfThePackageFolderIsNeverWrittenThrough)
{
	ASSERT_TRUE(WriteFileBytes(P("outside/keep.txt"), "kept"));
	ASSERT_TRUE(MakeSymbolicLink(Dir, "Sample", "outside"));
	std::string Console;
	const int Code = RunProgram(Exe, { P("Sample.pkg"), "-gallery", "-nopause" }, &Console, true);
	EXPECT_EQ(In("outside"), std::vector<std::string>{ "keep.txt" }) << Console;
	EXPECT_EQ(Contents("outside/keep.txt"), "kept");
	if (UnderWine() && PlatIsLink(*ToF(P("Sample"))))
	{
		EXPECT_EQ(Code, 2);
		EXPECT_NE(Console.find("Couldn't create folder: " + NativePath(Dir, "Sample")),
		          std::string::npos)
		    << Console;
		return;
	}
	EXPECT_EQ(Code, 0) << Console;
	EXPECT_FALSE(PlatIsLink(*ToF(P("Sample"))));
	std::vector<std::string> Expected = SampleObjs;
	Expected.push_back("index.html");
	std::sort(Expected.begin(), Expected.end());
	EXPECT_EQ(In("Sample"), Expected);
}

// A later run removes the temporary files that a run of this tool killed
// hard left in a package folder, once its process no longer runs, and only
// those: a running process's, its own id's and every other name stay.
TEST_F(OutputPlaceRun, TemporaryFilesOfEndedProcessesGoWithTheNextRun)
{
	ASSERT_TRUE(PlatCreateDirectory(*ToF(P("Sample"))));
	// No process has an id this large on either system.
	const std::string Ended = "2147483600";
	const std::string Running = std::to_string(PlatProcessId());
	const std::vector<std::string> Kept = {
		"~meshtool" + Running + "-3.tmp",
		"~meshtool" + Ended + "-3.tmp.bak",
		"~meshtool" + Ended + ".tmp",
		"~meshtoolx-3.tmp",
		"~meshtool-3.tmp",
		"~meshtool" + Ended + "-3x.tmp",
		"~meshtool99999999999-3.tmp",
		"meshtool" + Ended + "-3.tmp",
	};
	for (const std::string& Name : Kept)
		ASSERT_TRUE(WriteFileBytes(P("Sample/" + Name), "other")) << Name;
	const std::string Folder = "~meshtool" + Ended + "-4.tmp";
	ASSERT_TRUE(PlatCreateDirectory(*ToF(P("Sample/" + Folder))));
	for (const char* Counter : { "-3", "-0" })
		ASSERT_TRUE(WriteFileBytes(P("Sample/~meshtool" + Ended + Counter + ".tmp"), "left"));
	std::string Console;
	EXPECT_EQ(RunProgram(Exe, { P("Sample.pkg"), "-nopause" }, &Console, true), 0) << Console;
	std::vector<std::string> Expected = Kept;
	Expected.insert(Expected.end(), SampleObjs.begin(), SampleObjs.end());
	Expected.push_back(Folder);
	std::sort(Expected.begin(), Expected.end());
	EXPECT_EQ(In("Sample"), Expected);
}

namespace
{
// Holds a run's log as a run of the tool beside the same executable does,
// until the run waiting for it has said so on its console (or a time is up).
struct FLogHolder
{
	PlatFile Held = nullptr;
	std::string ConsolePath, LogPath, FolderPath;
	bool SawWait = false;
	bool WroteWhileWaiting = true;
};

void ReleaseOnceWaited(void* Arg)
{
	FLogHolder& H = *static_cast<FLogHolder*>(Arg);
	for (const uint64_t Start = PlatMilliseconds(); PlatMilliseconds() - Start < 30000;)
	{
		std::string Console;
		if (ReadFileBytes(H.ConsolePath, Console)
		    && Console.find("Another run of meshtool is writing into ") != std::string::npos)
		{
			H.SawWait = true;
			// A moment more: the waiting run must still have written nothing.
			PlatSleep(300);
			std::string Log;
			H.WroteWhileWaiting =
			    !ReadFileBytes(H.LogPath, Log) || Log != "held" || FileExists(H.FolderPath);
			break;
		}
		PlatSleep(20);
	}
	PlatClose(H.Held);
}
} // namespace

// While another process writes the log beside the executable, a run waits
// for it, says so, and neither truncates the log nor makes a folder; once
// the log is free it runs as ever.
TEST_F(OutputPlaceRun, ASecondRunWaitsForTheFirstBeforeItWritesAnything)
{
	FLogHolder Holder;
	Holder.LogPath = P("meshtool.log");
	Holder.FolderPath = P("Sample");
	const std::string Out = MakeTempDir("output-place-console");
	Holder.ConsolePath = JoinPath(Out, "console.txt");
	Holder.Held = PlatOpenWrite(*ToF(Holder.LogPath), PLAT_CREATE_ALWAYS, true);
	ASSERT_NE(Holder.Held, nullptr);
	int32_t Written = 0;
	ASSERT_TRUE(PlatWrite(Holder.Held, "held", 4, &Written));
	const PlatThread Releaser = PlatStartThread(ReleaseOnceWaited, &Holder);
	ASSERT_NE(Releaser, nullptr);
	const FString Package = ToF(P("Sample.pkg"));
	const char16_t* Args[] = { *Package, u"-nopause" };
	const int Code = PlatRunProcess(*ToF(Exe), Args, 2, *ToF(Holder.ConsolePath), true);
	PlatJoinThread(Releaser);
	std::string Console;
	ReadFileBytes(Holder.ConsolePath, Console);
	EXPECT_EQ(Code, 0) << Console;
	EXPECT_TRUE(Holder.SawWait) << Console;
	EXPECT_FALSE(Holder.WroteWhileWaiting);
	const std::vector<std::string> Lines = SplitLines(Console);
	ASSERT_EQ(Lines.size(), 5u) << Console;
	EXPECT_EQ(Lines[0],
	          "Another run of meshtool is writing into " + Dir + "; waiting until it ends.");
	EXPECT_EQ(Lines[1], "Found StaticMesh: Cube");
	const std::vector<std::string> Log = SplitCrLf(Contents("meshtool.log"));
	ASSERT_FALSE(Log.empty());
	EXPECT_EQ(Log.front().rfind("Log: Log file open, ", 0), 0u);
	EXPECT_TRUE(Like(Log.back(), "*: Log file closed, *")) << Log.back();
	EXPECT_EQ(In("Sample"), SampleObjs);
}
