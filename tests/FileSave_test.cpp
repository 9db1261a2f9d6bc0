#include "TestSupport.h"
#include "UnFileSave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace
{
class FileSave : public ::testing::Test, public FScratchFolder
{
protected:
	void SetUp() override
	{
		Dir = MakeTempDir("save");
		ASSERT_FALSE(Dir.empty());
	}
	FString F(const std::string& Name) const { return ToF(P(Name)); }
};

// The counter of the next temporary name this process would try.
DWORD NextTempCounter()
{
	TCHAR Name[TEMP_NAME_CHARS];
	appNextTempName(Name);
	const std::string Text = ToStd(Name);
	return (DWORD)std::stoul(Text.substr(Text.find('-') + 1));
}

std::string TempNameOf(DWORD Counter)
{
	return "~meshtool" + std::to_string(PlatProcessId()) + "-" + std::to_string(Counter) + ".tmp";
}
} // namespace

// Small pieces gather and large ones go straight out: the file holds them all
// in order, whichever way each took.
TEST_F(FileSave, WritesBytesAndTextInOrder)
{
	std::string Expected;
	FFileSave Save(*F("out.bin"));
	const std::string Small("\x00\xFF\x7F\x80", 4);
	ASSERT_TRUE(Save.Write(Small.data(), (SQWORD)Small.size()));
	Expected += Small;
	// Filled in place: a room's bytes count once filled, and a room asked
	// where less is free comes after what is buffered went out.
	INT Bytes = 0;
	BYTE* Room = Save.Room(16, Bytes);
	ASSERT_TRUE(Room);
	ASSERT_GE(Bytes, 16);
	memcpy(Room, "in place", 8);
	Save.Filled(8);
	Expected += "in place";
	Room = Save.Room(16, Bytes);
	ASSERT_TRUE(Room);
	ASSERT_GT(Bytes, 8);
	memset(Room, 'r', (size_t)Bytes);
	Save.Filled(Bytes - 8);
	Expected += std::string((size_t)Bytes - 8, 'r');
	Room = Save.Room(16, Bytes);
	ASSERT_TRUE(Room);
	ASSERT_GE(Bytes, 16);
	memset(Room, 'z', 16);
	Save.Filled(16);
	Expected += std::string(16, 'z');
	std::string Large(200000, 0);
	for (size_t i = 0; i < Large.size(); i++)
		Large[i] = (char)(i * 7);
	ASSERT_TRUE(Save.Write(Large.data(), (SQWORD)Large.size()));
	Expected += Large;
	// One byte per character, 0x7F above U+00FF; longer than the buffer too.
	const FString Text = ToF("caf\xC3\xA9 \xE4\xB8\xAD!");
	ASSERT_TRUE(Save.WriteText(*Text, Text.Len()));
	Expected += std::string("caf\xE9 \x7F!", 7);
	const FString Long(*ToF(std::string(70000, 't')));
	ASSERT_TRUE(Save.WriteText(*Long, Long.Len()));
	Expected += std::string(70000, 't');
	ASSERT_TRUE(Save.Write("", 0));
	EXPECT_TRUE(Save.IsPending());
	ASSERT_TRUE(Save.Commit());
	EXPECT_TRUE(Save.IsCommitted());
	EXPECT_FALSE(Save.IsPending());
	EXPECT_FALSE(Save.HasFailed());
	EXPECT_EQ(Contents("out.bin"), Expected);
	EXPECT_EQ(Listing(), std::vector<std::string>{ "out.bin" });
	// Done is done.
	EXPECT_FALSE(Save.Write("x", 1));
	EXPECT_FALSE(Save.Room(16, Bytes));
	EXPECT_FALSE(Save.Commit());
	EXPECT_EQ(Contents("out.bin"), Expected);
	// A room larger than a save promises fails it, leaving nothing.
	FFileSave Greedy(*F("greedy.bin"));
	EXPECT_FALSE(Greedy.Room(1 << 20, Bytes));
	EXPECT_TRUE(Greedy.HasFailed());
	EXPECT_EQ(Listing(), std::vector<std::string>{ "out.bin" });
}

TEST_F(FileSave, CommitModes)
{
	const struct
	{
		const char* Old; // what stands at the target first, null for nothing
		FFileSave::ECommit Mode;
		bool Committed;
	} Cases[] = {
		{ nullptr, FFileSave::COMMIT_Always, true },
		{ "old", FFileSave::COMMIT_Always, true },
		{ nullptr, FFileSave::COMMIT_IfNoTarget, true },
		{ "old", FFileSave::COMMIT_IfNoTarget, false },
	};
	for (const auto& C : Cases)
	{
		SCOPED_TRACE(std::string(C.Old ? C.Old : "none") + " " + std::to_string(C.Mode));
		PlatDeleteFile(*F("out.txt"));
		if (C.Old)
		{
			ASSERT_TRUE(WriteFileBytes(P("out.txt"), C.Old));
		}
		FFileSave Save(*F("out.txt"));
		ASSERT_TRUE(Save.WriteText(TEXT("new"), 3));
		EXPECT_EQ(!!Save.Commit(C.Mode), C.Committed);
		EXPECT_FALSE(Save.HasFailed());
		if (C.Committed)
		{
			EXPECT_EQ(Contents("out.txt"), "new");
			EXPECT_EQ(Listing(), std::vector<std::string>{ "out.txt" });
			continue;
		}
		// Pending, whole, beside the old file, until the later commit.
		EXPECT_TRUE(Save.IsPending());
		EXPECT_EQ(Contents("out.txt"), C.Old);
		EXPECT_EQ(Listing().size(), 2u);
		ASSERT_TRUE(Save.Commit(FFileSave::COMMIT_Always));
		EXPECT_EQ(Contents("out.txt"), "new");
		EXPECT_EQ(Listing(), std::vector<std::string>{ "out.txt" });
	}
}

// Whether this system gives the save files without a name (then nothing of a
// save shows in its folder before the commit).
bool UnnamedFiles(const FString& Beside)
{
	const PlatFile File = PlatCreateUnnamedFile(*Beside);
	if (File)
		PlatClose(File);
	return File != nullptr;
}

// Whatever ends a save without its commit leaves the target as it was and
// nothing beside it.
TEST_F(FileSave, UncommittedSavesLeaveNothing)
{
	ASSERT_TRUE(WriteFileBytes(P("out.txt"), "old"));
	{
		FFileSave Dropped(*F("out.txt"));
		ASSERT_TRUE(Dropped.WriteText(TEXT("new"), 3));
		// The bytes are in a temporary file beside the target, or in one
		// without a name.
		EXPECT_EQ(Listing().size(), UnnamedFiles(F("out.txt")) ? 1u : 2u);
	}
	EXPECT_EQ(Listing(), std::vector<std::string>{ "out.txt" });

	FFileSave Abandoned(*F("out.txt"));
	ASSERT_TRUE(Abandoned.WriteText(TEXT("new"), 3));
	ASSERT_TRUE(Abandoned.Close());
	Abandoned.Abandon();
	EXPECT_FALSE(Abandoned.IsPending());
	EXPECT_FALSE(Abandoned.Commit());
	EXPECT_FALSE(Abandoned.WriteText(TEXT("x"), 1));

	// A write that fails removes the temporary file at once, not only when
	// the save goes.
	FFileSave Full(*F("out.txt"));
	{
		FScopedWriteLimit Limit(5);
		EXPECT_FALSE(Full.Write(std::string(100000, 'n').data(), 100000));
	}
	EXPECT_TRUE(Full.HasFailed());
	EXPECT_FALSE(Full.IsPending());
	EXPECT_EQ(Listing(), std::vector<std::string>{ "out.txt" });
	EXPECT_FALSE(Full.Commit());

	// Nothing written is nothing to commit.
	FFileSave Empty(*F("empty.txt"));
	EXPECT_FALSE(Empty.Commit());
	EXPECT_TRUE(Empty.HasFailed());

	// A folder at the target is refused before any file is made.
	ASSERT_TRUE(PlatCreateDirectory(*F("folder")));
	FFileSave Folder(*F("folder"));
	EXPECT_TRUE(Folder.HasFailed());
	EXPECT_EQ(Folder.GetTarget(), nullptr);
	EXPECT_FALSE(Folder.WriteText(TEXT("x"), 1));
	EXPECT_EQ(Contents("out.txt"), "old");
	EXPECT_EQ(Listing(), (std::vector<std::string>{ "folder", "out.txt" }));
}

// A worker writes and closes the save; the main thread commits it.
TEST_F(FileSave, ChangesHandsBetweenThreads)
{
	struct FJob
	{
		FFileSave Save;
		UBOOL Closed = 0;
	};
	FJob Job{ FFileSave(*F("out.txt")) };
	PlatThread Thread = PlatStartThread(
	    [](void* Arg)
	    {
		    FJob& J = *static_cast<FJob*>(Arg);
		    const std::string Bytes(100000, 'w');
		    J.Closed = J.Save.Write(Bytes.data(), (SQWORD)Bytes.size()) && J.Save.Close();
	    },
	    &Job);
	ASSERT_NE(Thread, nullptr);
	PlatJoinThread(Thread);
	ASSERT_TRUE(Job.Closed);
	EXPECT_EQ(Contents("out.txt"), "<missing>");
	ASSERT_TRUE(Job.Save.Commit());
	EXPECT_EQ(Contents("out.txt"), std::string(100000, 'w'));
	EXPECT_EQ(Listing(), std::vector<std::string>{ "out.txt" });
}

// An earlier process of the same id may have left any number of temporary
// files (a killed run; containers reuse ids): the save passes over them and
// leaves them alone.
TEST_F(FileSave, LeftoversOfTheSameProcessIdNeverBlock)
{
	const DWORD Next = NextTempCounter() + 1;
	std::vector<std::string> Expected;
	for (DWORD Counter = Next; Counter < Next + 300; Counter++)
	{
		ASSERT_TRUE(WriteFileBytes(P(TempNameOf(Counter)), "left"));
		Expected.push_back(TempNameOf(Counter));
	}
	// A file to replace: the new bytes take a temporary name on every system.
	ASSERT_TRUE(WriteFileBytes(P("out.txt"), "old"));
	FFileSave Save(*F("out.txt"));
	ASSERT_TRUE(Save.WriteText(TEXT("new"), 3));
	ASSERT_TRUE(Save.Commit());
	EXPECT_EQ(Contents("out.txt"), "new");
	Expected.push_back("out.txt");
	std::sort(Expected.begin(), Expected.end());
	EXPECT_EQ(Listing(), Expected);
	EXPECT_EQ(Contents(TempNameOf(Next)), "left");
	// The later saves start past them at once.
	EXPECT_GE(NextTempCounter(), Next + 300);
}

// The same for the whole tool, one thread or several: a shell leaves the
// temporary files of its own id, then becomes the tool (exec keeps the id).
TEST(FileSaveRun, LeftoversOfTheSameProcessIdFailNoMeshOnAnyThreadCount)
{
	if (WindowsBuild())
		GTEST_SKIP() << "needs a POSIX shell that execs the tool under its own id";
	for (const char* Threads : { "-threads=1", "-threads=4" })
	{
		SCOPED_TRACE(Threads);
		const std::string Dir = MakeTempDir("leftovers-run");
		ASSERT_FALSE(Dir.empty());
		const std::string Exe = CopyMeshtool(Dir);
		std::string Package;
		ASSERT_TRUE(ReadFileBytes(SourceDir() + "/samples/Sample.pkg", Package));
		ASSERT_TRUE(WriteFileBytes(JoinPath(Dir, "Sample.pkg"), Package));
		ASSERT_TRUE(PlatCreateDirectory(*ToF(JoinPath(Dir, "Sample"))));
		const std::string Script =
		    "i=0; while [ $i -le 100 ]; do : > \"$1/Sample/~meshtool$$-$i.tmp\"; "
		    "i=$((i+1)); done; exec \"$0\" \"$1/Sample.pkg\" -nopause \"$2\"";
		std::string Console;
		EXPECT_EQ(RunProgram("/bin/sh", { "-c", Script, Exe, Dir, Threads }, &Console, true), 0)
		    << Console;
		TArray<FString> Objs;
		GFileManager->FindFiles(Objs, *ToF(JoinPath(Dir, "Sample/*.obj")), 1, 0);
		EXPECT_EQ(Objs.Num(), 4) << Console;
		TArray<FString> Leftovers;
		GFileManager->FindFiles(Leftovers, *ToF(JoinPath(Dir, "Sample/~meshtool*.tmp")), 1, 0);
		EXPECT_EQ(Leftovers.Num(), 101);
		GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
	}
}

namespace
{
bool EndedByInterruption(int Status)
{
	// Windows: the exit code of Ctrl+C; POSIX: the end by the signal itself.
	return WindowsBuild() ? (uint32_t)Status == 0xC000013Au : (Status & 0x7F) == SIGINT;
}

// A folder beside the test program: the same in a death test's child, which
// runs the test again, as in the test.
std::string BesideTheTest(const std::string& Name)
{
	char16_t Exe[4096];
	const int Len = PlatExecutablePath(Exe, 4096);
	EXPECT_GT(Len, 0);
	std::string Path = ToStd((const TCHAR*)Exe);
	Path.erase(Path.find_last_of("\\/") + 1);
	return Path + Name;
}

std::atomic<int> GSaves{ 0 };
std::atomic<int> GInterruptAfter{ 0 };
// How long the interruption waits after that save, in rounds of a loop that
// the compiler keeps: a step through the length of a save.
std::atomic<int> GInterruptDelay{ 0 };

void InterruptWhileSaving(void*)
{
	while (GSaves.load() < GInterruptAfter.load())
	{
	}
	for (volatile int Round = 0; Round < GInterruptDelay.load(); Round = Round + 1)
	{
	}
	PlatInterruptProcess();
}
} // namespace

// The main thread saves again and again; another thread interrupts it, as
// Windows does with Ctrl+C, at a moment that moves from trial to trial. Where
// the interruption comes, no temporary file outlives the process.
TEST(FileSaveInterrupt, NoTemporaryFileOutlivesAnInterruptionOfTheMainThreadsSave)
{
	const FString Text(*ToF(std::string(3000, 's')));
	for (int Trial = 0; Trial < 40; Trial++)
	{
		SCOPED_TRACE(Trial);
		const std::string Dir = BesideTheTest("filesave-interrupt-" + std::to_string(Trial));
		const std::string Target = JoinPath(Dir, "out.txt");
		EXPECT_EXIT(
		    {
			    GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
			    PlatCreateDirectory(*ToF(Dir));
			    PlatInitProcess();
			    GInterruptAfter = 1 + Trial % 4;
			    GInterruptDelay = Trial * 400000;
			    PlatStartThread(InterruptWhileSaving, nullptr);
			    for (int Save = 0; Save < 100000; Save++)
			    {
				    appSaveTextFile(Text, *ToF(Target));
				    GSaves++;
			    }
			    exit(3);
		    },
		    EndedByInterruption, "");
		TArray<FString> Names;
		GFileManager->FindFiles(Names, *ToF(JoinPath(Dir, "*")), 1, 1);
		for (INT i = 0; i < Names.Num(); i++)
			EXPECT_EQ(ToStd(Names[i]), "out.txt");
		GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
	}
}
