/*
 * Exercises file managers against real files: opening, sizes, flags, deleting, moving, copying,
 * directory trees, wildcard searches and the default directory. The fixture gives a test its own
 * temporary directory and borrows the global manager; its helpers turn short names into full
 * paths, write through the manager and read back through the C library, so the two sides check one
 * another. Two small doubles script a copy observer and record directory creations, the latter
 * letting path rules be tested without touching the disk. Fatal outcomes run in child processes,
 * where the log is echoed to stderr for matching.
 */
#include "TestSupport.h"
#include "FFileManagerWindows.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace
{
// A directory search promises no order, so names are sorted before they are compared. Duplicates
// stay, which lets a test notice that a name was added twice.
std::vector<std::string> Sorted(const TArray<FString>& List)
{
	std::vector<std::string> Out;
	for (INT i = 0; i < List.Num(); i++)
		Out.push_back(ToStd(List[i]));
	std::sort(Out.begin(), Out.end());
	return Out;
}

// Sets the mark through the C library rather than the manager under test. An ASSERT can only stand
// in a function returning void, and its failure leaves this helper, not the calling test.
void SetReadOnly(const std::string& Path, bool ReadOnly)
{
	ASSERT_EQ(chmod(Path.c_str(), ReadOnly ? S_IREAD : (S_IREAD | S_IWRITE)), 0) << Path;
}

// FM is borrowed from the global and is not deleted here. Dir ends in the host's separator: P
// takes the separator from its last character, and several tests append names to it directly.
class FileManager : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Dir = MakeTempDir("files");
		// A fatal failure in SetUp keeps the test body from running. That matters because P calls
		// Dir.back(), which is undefined on an empty string.
		ASSERT_FALSE(Dir.empty());
		FM = GFileManager;
	}
	// Name with '/' between its parts, turned into a path of the host's own
	// notation so that the C library reaches the same file.
	std::string P(std::string Name) const
	{
		// Backslashes already in Name are left as they are, so tests may also spell out a path
		// such as "missing\\two".
		std::replace(Name.begin(), Name.end(), '/', Dir.back());
		return JoinPath(Dir, Name);
	}
	FString W(const std::string& Name) const { return ToF(P(Name)); }
	// Returns a marker instead of an empty string when the file cannot be read, so a missing file
	// is not mistaken for an empty one.
	std::string Contents(const std::string& Name) const
	{
		std::string Bytes;
		return ReadFileBytes(P(Name), Bytes) ? Bytes : std::string("<missing>");
	}
	// Gives bare names, not paths. With the default arguments it lists files and directories of
	// Dir itself, so one comparison also shows that nothing unexpected was left behind.
	std::vector<std::string> Listing(const std::string& Sub = "", UBOOL Files = 1, UBOOL Dirs = 1)
	{
		TArray<FString> List;
		FM->FindFiles(List, *ToF(JoinPath(Sub.empty() ? Dir : P(Sub), "*")), Files, Dirs);
		return Sorted(List);
	}
	// Writes through the manager, so the test depends on nothing else.
	void Write(const std::string& Name, const std::string& Bytes, DWORD Flags = 0)
	{
		// The unique_ptr destroys the writer on return, so the file is free again when the caller
		// opens, moves or deletes it.
		std::unique_ptr<FArchive> Writer(FM->CreateFileWriter(*W(Name), Flags));
		ASSERT_TRUE(Writer) << Name;
		Writer->Serialize((void*)Bytes.data(), (INT)Bytes.size());
		// Close is checked as well, because an error may surface only when buffered bytes reach
		// the disk.
		ASSERT_TRUE(Writer->Close());
	}

	std::string Dir;
	FFileManager* FM = nullptr;
};

// Answers with a scripted list and records every fraction it was shown.
class FScriptedObserver : public FCopyObserver
{
public:
	// The argument is the zero-based call that answers "stop". The default of -1 matches no call,
	// so such an observer lets the copy finish.
	explicit FScriptedObserver(INT InCancelAtCall = -1) : CancelAtCall(InCancelAtCall) {}
	UBOOL OnProgress(FLOAT Fraction) override
	{
		Fractions.push_back(Fraction);
		// The fraction was pushed first, so size minus one is the index of the current call: with
		// CancelAtCall 2, calls 0 and 1 return true and the third returns false.
		return (INT)Fractions.size() - 1 != CancelAtCall;
	}
	INT CancelAtCall;
	std::vector<FLOAT> Fractions;
};

// Records the single-directory creations that the tree form asks for and
// pretends each one succeeded, so that paths of any shape can be followed.
class FRecordingManager : public FFileManagerWindows
{
public:
	UBOOL MakeDirectory(const TCHAR* Path, UBOOL Tree = 0) override
	{
		// The tree request goes to the real code, whose single-level calls come back through this
		// override because the method is virtual. Recording the tree request as well would put a
		// path in the list that was never asked for as one level.
		if (Tree)
			return FFileManagerWindows::MakeDirectory(Path, Tree);
		Made.push_back(ToStd(Path));
		return 1;
	}
	std::vector<std::string> Made;
};
} // namespace

/*-----------------------------------------------------------------------------
	Opening files.
-----------------------------------------------------------------------------*/

TEST_F(FileManager, MissingFilesAndDirectoriesGiveNoReaderSilently)
{
	FLogCapture Log;
	EXPECT_EQ(FM->CreateFileReader(*W("missing.bin")), nullptr);
	ASSERT_TRUE(FM->MakeDirectory(*W("sub")));
	// A directory exists but is no file: it must give neither a reader nor a size, just like a
	// missing name, and without a log line.
	EXPECT_EQ(FM->CreateFileReader(*W("sub")), nullptr);
	EXPECT_EQ(FM->FileSize(*W("sub")), -1);
	EXPECT_TRUE(Log.Lines.empty()) << Log.Joined();
}

TEST_F(FileManager, FileSizeOfMissingEmptyAndFullFiles)
{
	EXPECT_EQ(FM->FileSize(*W("missing.bin")), -1);
	Write("empty.bin", "");
	// An empty file has size 0 and a missing one -1, so callers can use the sign to test for
	// existence.
	EXPECT_EQ(FM->FileSize(*W("empty.bin")), 0);
	Write("full.bin", std::string(5000, 'x'));
	EXPECT_EQ(FM->FileSize(*W("full.bin")), 5000);
}

TEST_F(FileManager, CreateFlagsDecideWhatHappensToAnExistingFile)
{
	Write("f.txt", "old contents");
	Write("f.txt", "new");
	EXPECT_EQ(Contents("f.txt"), "new");

	// The refusal must come before the file is truncated, which the unchanged contents on the next
	// line show.
	EXPECT_EQ(FM->CreateFileWriter(*W("f.txt"), WRITE_NoReplaceExisting), nullptr);
	EXPECT_EQ(Contents("f.txt"), "new");
	Write("fresh.txt", "made", WRITE_NoReplaceExisting);
	EXPECT_EQ(Contents("fresh.txt"), "made");

	// Appending ignores WRITE_NoReplaceExisting and creates a missing file.
	Write("f.txt", "+more", WRITE_Append | WRITE_NoReplaceExisting);
	EXPECT_EQ(Contents("f.txt"), "new+more");
	Write("appended.txt", "first", WRITE_Append);
	EXPECT_EQ(Contents("appended.txt"), "first");

	// The flag without a name is accepted and changes nothing.
	Write("f.txt", "x", WRITE_Unbuffered);
	EXPECT_EQ(Contents("f.txt"), "x");
}

TEST_F(FileManager, ReadOnlyFilesNeedEvenIfReadOnly)
{
	Write("ro.txt", "protected");
	SetReadOnly(P("ro.txt"), true);
	EXPECT_TRUE(FM->IsReadOnly(*W("ro.txt")));
	EXPECT_EQ(FM->CreateFileWriter(*W("ro.txt")), nullptr);
	EXPECT_EQ(Contents("ro.txt"), "protected");

	// Replacing the file also clears its read-only mark, as the last check of this test shows.
	Write("ro.txt", "replaced", WRITE_EvenIfReadOnly);
	EXPECT_EQ(Contents("ro.txt"), "replaced");
	EXPECT_FALSE(FM->IsReadOnly(*W("ro.txt")));
}

TEST_F(FileManager, IsReadOnlyOfMissingAndWritableFiles)
{
	FLogCapture Log;
	EXPECT_FALSE(FM->IsReadOnly(*W("missing.txt")));
	Write("rw.txt", "x");
	EXPECT_FALSE(FM->IsReadOnly(*W("rw.txt")));
	EXPECT_TRUE(Log.Lines.empty()) << Log.Joined();
}

TEST_F(FileManager, AllowReadLetsOthersReadWhileWriting)
{
	std::unique_ptr<FArchive> Writer(
	    FM->CreateFileWriter(*W("log.txt"), WRITE_AllowRead | WRITE_Unbuffered));
	ASSERT_TRUE(Writer);
	Writer->Serialize((void*)"line", 4);
	// The writer stays open during the read that follows, so the bytes must have left it by now;
	// closing it first would no longer test sharing.
	Writer->Flush();
	// Another program: the C library opens with every sharing mode allowed.
	std::string Bytes;
	ASSERT_TRUE(ReadFileBytes(P("log.txt"), Bytes));
	EXPECT_EQ(Bytes, "line");
}

TEST_F(FileManager, ReportFlagsMakeFailedOpensFatal)
{
	const FString Missing = W("missing.bin");
	// The statement runs in a child process, so the fatal exit does not end the test program. The
	// pattern is matched against the child's stderr, which is why the log is echoed there first.
	// The predicate demands exit code 1, so a crash would not pass.
	EXPECT_EXIT(
	    {
		    EchoLogToStderr();
		    FM->CreateFileReader(*Missing, READ_ReportFailure);
	    },
	    ::testing::ExitedWithCode(1), "Failed to read file: .*missing.bin");
	const FString NoDir = W("nodir/x.bin");
	EXPECT_EXIT(
	    {
		    EchoLogToStderr();
		    FM->CreateFileWriter(*NoDir, WRITE_ReportFailure);
	    },
	    ::testing::ExitedWithCode(1), "Failed to create file: .*x.bin");
}

TEST_F(FileManager, NarrowAndWideCallsBehaveAlike)
{
	EXPECT_TRUE(GWideApi) << "the tests run the system calls the tool runs";
	for (bool Wide : { false, true })
	{
		// The choice is an object local to the loop body, so it lasts for one pass, with the
		// narrow calls tried first.
		const FApiChoice Api(Wide);
		const std::string Name = Wide ? "wide.txt" : "narrow.txt";
		Write(Name, "text");
		EXPECT_EQ(FM->FileSize(*W(Name)), 4) << ApiName(Wide);
		TArray<FString> List;
		// A search for an exact name without a wildcard must return just that name.
		FM->FindFiles(List, *W(Name), 1, 0);
		EXPECT_EQ(Sorted(List), std::vector<std::string>{ Name }) << ApiName(Wide);
		EXPECT_TRUE(FM->Delete(*W(Name), 1)) << ApiName(Wide);
	}
}

// Names beyond Latin-1, a character outside the basic plane included, go
// through every operation of the manager with the wide calls.
TEST_F(FileManager, NamesBeyondLatin1SurviveEveryOperation)
{
	// The name mixes UTF-8 sequences of two, three and four bytes. The four-byte one takes two
	// units in UTF-16, so code that treats one unit as one character would damage it.
	const std::string Name = "caf\xC3\xA9-\xE4\xB8\xAD-\xF0\x9F\x98\x80.txt";
	const std::string Folder = "\xE4\xB8\xAD\xE6\x96\x87";
	Write(Name, "text");
	EXPECT_EQ(FM->FileSize(*W(Name)), 4);
	EXPECT_FALSE(FM->IsReadOnly(*W(Name)));
	std::unique_ptr<FArchive> Reader(FM->CreateFileReader(*W(Name)));
	ASSERT_TRUE(Reader);
	char Bytes[4];
	Reader->Serialize(Bytes, 4);
	EXPECT_TRUE(Reader->Close());
	EXPECT_EQ(std::string(Bytes, 4), "text");
	Reader.reset();
	EXPECT_EQ(Listing(), std::vector<std::string>{ Name });

	ASSERT_TRUE(FM->MakeDirectory(*W(Folder)));
	EXPECT_EQ(FM->Copy(*W(Folder + "/" + Name), *W(Name)), (DWORD)COPY_OK);
	// Destination comes first in both Copy and Move. The copy leaves the source in place and the
	// move takes it away, so the folder ends up with two files and the parent with the folder
	// alone.
	EXPECT_TRUE(FM->Move(*W(Folder + "/moved-" + Name), *W(Name)));
	EXPECT_EQ(Listing(Folder), (std::vector<std::string>{ Name, "moved-" + Name }));
	EXPECT_TRUE(FM->Delete(*W(Folder + "/" + Name), 1));
	EXPECT_TRUE(FM->DeleteDirectory(*W(Folder), 1, 1));
	EXPECT_TRUE(Listing().empty());
}

/*-----------------------------------------------------------------------------
	Delete, move, copy.
-----------------------------------------------------------------------------*/

TEST_F(FileManager, DeleteResultsAndWarnings)
{
	FLogCapture Log;
	// The second argument says whether the file must exist. With 0 a missing file counts as
	// deleted and nothing is logged; with 1 the same call fails and warns.
	EXPECT_TRUE(FM->Delete(*W("missing.txt"), 0));
	EXPECT_TRUE(Log.Lines.empty()) << Log.Joined();

	EXPECT_FALSE(FM->Delete(*W("missing.txt"), 1));
	ASSERT_EQ(Log.Lines.size(), 1u);
	EXPECT_EQ(Log.Lines[0], "Warning: Error deleting file '" + P("missing.txt") + "' (0x2)");

	Write("ro.txt", "x");
	SetReadOnly(P("ro.txt"), true);
	// The third argument allows a read-only file to be deleted without clearing its mark
	// beforehand.
	EXPECT_TRUE(FM->Delete(*W("ro.txt"), 1, 1));
	EXPECT_FALSE(FileExists(P("ro.txt")));
}

TEST_F(FileManager, MoveReplacesAnExistingDestination)
{
	Write("a.txt", "from a");
	Write("b.txt", "old b");
	EXPECT_TRUE(FM->Move(*W("b.txt"), *W("a.txt"), 0));
	EXPECT_EQ(Contents("b.txt"), "from a");
	EXPECT_FALSE(FileExists(P("a.txt")));

	FLogCapture Log;
	// The first move already took a.txt away, so this one fails for want of a source. The warning
	// names the source before the destination, the reverse of the argument order, and prints a
	// bare 2 where the delete warning has 0x2.
	EXPECT_FALSE(FM->Move(*W("c.txt"), *W("a.txt")));
	ASSERT_EQ(Log.Lines.size(), 1u) << Log.Joined();
	EXPECT_EQ(Log.Lines[0],
	          "Warning: Error moving file '" + P("a.txt") + "' to '" + P("c.txt") + "' (2)");
}

TEST_F(FileManager, SystemCopyResults)
{
	Write("src.bin", "source bytes");
	EXPECT_EQ(FM->Copy(*W("dst.bin"), *W("src.bin")), (DWORD)COPY_OK);
	EXPECT_EQ(Contents("dst.bin"), "source bytes");

	Write("other.bin", "other");
	// The third argument is the permission to replace. With 0 the existing destination must keep
	// its bytes; the same copy with 1 then goes through.
	EXPECT_EQ(FM->Copy(*W("dst.bin"), *W("other.bin"), 0), (DWORD)COPY_MiscFail);
	EXPECT_EQ(Contents("dst.bin"), "source bytes");
	EXPECT_EQ(FM->Copy(*W("dst.bin"), *W("other.bin"), 1), (DWORD)COPY_OK);
	EXPECT_EQ(Contents("dst.bin"), "other");

	// Without an observer a missing source gives COPY_MiscFail. The observer form tells the cases
	// apart and gives COPY_ReadFail for it.
	EXPECT_EQ(FM->Copy(*W("dst2.bin"), *W("missing.bin")), (DWORD)COPY_MiscFail);

	// Without keep-attributes the copy of a read-only file is writable.
	SetReadOnly(P("src.bin"), true);
	EXPECT_EQ(FM->Copy(*W("plain.bin"), *W("src.bin")), (DWORD)COPY_OK);
	EXPECT_FALSE(FM->IsReadOnly(*W("plain.bin")));
	// A read-only destination is only overwritten with even-if-read-only.
	EXPECT_EQ(FM->Copy(*W("rocopy.bin"), *W("src.bin"), 1, 0, 1), (DWORD)COPY_OK);
	// Sets the mark explicitly, so the next copy meets a read-only destination whether or not the
	// attributes were carried over by the copy above.
	SetReadOnly(P("rocopy.bin"), true);
	EXPECT_EQ(FM->Copy(*W("rocopy.bin"), *W("other.bin"), 1, 1), (DWORD)COPY_OK);
	EXPECT_EQ(Contents("rocopy.bin"), "other");
}

TEST_F(FileManager, GenericCopyWithObserver)
{
	// Large enough for several chunks, so the percentage moves.
	const std::string Bytes = std::string(200000, 'a') + "end";
	Write("src.bin", Bytes);
	FScriptedObserver Observer;
	// Passing an observer selects the chunked copy whose progress is checked here. The first
	// report is 0 and the last is 1, with the chunk reports between them.
	EXPECT_EQ(FM->Copy(*W("dst.bin"), *W("src.bin"), 1, 0, 0, 0, &Observer), (DWORD)COPY_OK);
	EXPECT_EQ(Contents("dst.bin"), Bytes);
	ASSERT_GE(Observer.Fractions.size(), 3u);
	EXPECT_EQ(Observer.Fractions.front(), 0.f);
	EXPECT_EQ(Observer.Fractions.back(), 1.f);
	EXPECT_TRUE(std::is_sorted(Observer.Fractions.begin(), Observer.Fractions.end()));
	// 200003 bytes in 32768-byte chunks: progress after chunks 1 to 6.
	EXPECT_EQ(Observer.Fractions.size(), 8u);
	// One chunk is 32768 / 200003 = 0.1638 of the file, and the report is cut down to whole
	// percents, hence 0.16.
	EXPECT_FLOAT_EQ(Observer.Fractions[1], 0.16f);
}

TEST_F(FileManager, GenericCopyResultCodes)
{
	Write("src.bin", std::string(100000, 'b'));
	Write("keep.bin", "keep");

	// Cancelled before anything happens, in the middle, and at the very end.
	for (INT CancelAt : { 0, 2 })
	{
		FScriptedObserver Observer(CancelAt);
		EXPECT_EQ(FM->Copy(*W("dst.bin"), *W("src.bin"), 1, 0, 0, 0, &Observer),
		          (DWORD)COPY_Canceled);
		EXPECT_FALSE(FileExists(P("dst.bin"))) << "cancelled at call " << CancelAt;
	}
	// 100000 bytes make three full chunks and a rest of 1696, so calls 1 to 3 follow the full
	// chunks and call 4 is the final 1.0. By then the copy is complete, so the result says
	// cancelled although the file stays.
	FScriptedObserver AtEnd(4);
	EXPECT_EQ(FM->Copy(*W("dst.bin"), *W("src.bin"), 1, 0, 0, 0, &AtEnd), (DWORD)COPY_Canceled);
	EXPECT_EQ(AtEnd.Fractions.back(), 1.f);
	EXPECT_TRUE(FileExists(P("dst.bin")));

	FScriptedObserver Observer;
	EXPECT_EQ(FM->Copy(*W("x.bin"), *W("missing.bin"), 1, 0, 0, 0, &Observer),
	          (DWORD)COPY_ReadFail);
	// Without replace an existing destination cannot be created, and stays.
	EXPECT_EQ(FM->Copy(*W("keep.bin"), *W("src.bin"), 0, 0, 0, 0, &Observer),
	          (DWORD)COPY_WriteFail);
	EXPECT_EQ(Contents("keep.bin"), "keep");
	EXPECT_EQ(FM->Copy(*W("nodir/x.bin"), *W("src.bin"), 1, 0, 0, 0, &Observer),
	          (DWORD)COPY_WriteFail);
}

TEST_F(FileManager, CompressModesOnlyRenameTheFiles)
{
	Write("a.bin", "payload");
	// Mode 1 adds ".cz2" to the destination name and leaves the bytes alone, so b.bin itself is
	// not created.
	EXPECT_EQ(FM->Copy(*W("b.bin"), *W("a.bin"), 1, 0, 0, 1), (DWORD)COPY_OK);
	EXPECT_EQ(Contents("b.bin.cz2"), "payload");
	EXPECT_FALSE(FileExists(P("b.bin")));

	// Mode 2 adds the suffix to the source name instead: b.bin does not exist, and b.bin.cz2 is
	// what gets read.
	EXPECT_EQ(FM->Copy(*W("c.bin"), *W("b.bin"), 1, 0, 0, 2), (DWORD)COPY_OK);
	EXPECT_EQ(Contents("c.bin"), "payload");
}

/*-----------------------------------------------------------------------------
	Directories.
-----------------------------------------------------------------------------*/

TEST_F(FileManager, MakeDirectoryOneLevel)
{
	EXPECT_TRUE(FM->MakeDirectory(*W("one")));
	// A directory that already exists counts as success, which the tree form relies on when it
	// walks over existing levels.
	EXPECT_TRUE(FM->MakeDirectory(*W("one")));
	EXPECT_FALSE(FM->MakeDirectory(*W("missing\\two")));
	EXPECT_EQ(Listing(), std::vector<std::string>{ "one" });
}

TEST_F(FileManager, MakeDirectoryTreeCreatesEveryLevel)
{
	const std::string Deep = Dir + "a\\b\\c";
	EXPECT_TRUE(FM->MakeDirectory(*ToF(Deep), 1));
	EXPECT_EQ(Listing("a/b", 0, 1), std::vector<std::string>{ "c" });
	// Again: every level already exists, which counts as made.
	EXPECT_TRUE(FM->MakeDirectory(*ToF(Deep), 1));
	// A file in the way stops the walk at the level below it.
	Write("a/file", "x");
	EXPECT_FALSE(FM->MakeDirectory(*ToF(Dir + "a\\file\\d"), 1));
}

// Runs without the fixture, since the recording manager creates nothing and the paths need not
// exist on the host.
TEST(FileManagerTree, WhichPrefixesAreCreated)
{
	struct FCase
	{
		const char* Path;
		std::vector<std::string> Made;
		bool Result;
	};
	// The part before the first separator is not made on its own: "C:" is skipped, and "Out\\Pkg"
	// asks for the full path without asking for "Out" first. A path with nothing after that part,
	// such as "Out" or "", makes nothing and fails. For a network path the server and share are
	// skipped too, so only what lies below the share is made.
	const FCase Cases[] = {
		{ "C:\\Out\\Pkg\\Meshes", { "C:\\Out", "C:\\Out\\Pkg", "C:\\Out\\Pkg\\Meshes" }, true },
		{ "Out\\Pkg", { "Out\\Pkg" }, true },
		{ "Out", {}, false },
		{ "", {}, false },
		{ "\\\\server\\share\\new", { "\\\\server\\share\\new" }, true },
		{ "\\\\server\\share", {}, false },
		{ "\\Root\\Sub", { "\\Root", "\\Root\\Sub" }, true },
		{ "/tmp/x", { "/tmp", "/tmp/x" }, true },
	};
	for (const FCase& Case : Cases)
	{
		// A fresh manager per case keeps the recorded list from carrying over.
		FRecordingManager Manager;
		EXPECT_EQ(Manager.MakeDirectory(*ToF(Case.Path), 1) != 0, Case.Result) << Case.Path;
		EXPECT_EQ(Manager.Made, Case.Made) << Case.Path;
	}
}

TEST(FileManagerTree, PathsThatDoNotFitTheBufferAreRefused)
{
	const std::string Fits = "C:\\" + std::string(252, 'a'); // 255 characters
	FRecordingManager Manager;
	EXPECT_TRUE(Manager.MakeDirectory(*ToF(Fits), 1));
	EXPECT_EQ(Manager.Made, std::vector<std::string>{ Fits });

	FRecordingManager TooLong;
	// One more character makes 256, which is refused, while 255 was accepted above.
	EXPECT_FALSE(TooLong.MakeDirectory(*ToF(Fits + "a"), 1));
	// The first level "C:\\a" would fit, yet nothing may be recorded: the length has to be checked
	// before any level is made, or a refused call would leave directories behind.
	EXPECT_FALSE(TooLong.MakeDirectory(*ToF("C:\\a\\" + std::string(5000, 'b')), 1));
	EXPECT_TRUE(TooLong.Made.empty());
}

TEST(FileManagerTreeDeathTest, TreeFormsCheckTheirFlag)
{
	FFileManagerWindows Manager;
	// The qualified name bypasses virtual dispatch and reaches the generic version directly, which
	// handles only the tree form. Called through the object, the Windows override would take the
	// request instead.
	EXPECT_DEATH(
	    {
		    EchoLogToStderr();
		    Manager.FFileManagerGeneric::MakeDirectory(TEXT("x"), 0);
	    },
	    "Tree.*FFileManagerGeneric.*110");
	EXPECT_DEATH(
	    {
		    EchoLogToStderr();
		    Manager.FFileManagerGeneric::DeleteDirectory(TEXT("x"), 0, 0);
	    },
	    "Tree.*FFileManagerGeneric.*132");
}

TEST_F(FileManager, DeleteDirectoryTreeRemovesEverything)
{
	ASSERT_TRUE(FM->MakeDirectory(*ToF(Dir + "t\\u\\v"), 1));
	ASSERT_TRUE(FM->MakeDirectory(*ToF(Dir + "t\\w"), 1));
	Write("t/a.txt", "a");
	Write("t/u/b.txt", "b");
	Write("t/u/v/c.txt", "c");
	// Puts a read-only file inside the tree, which must not stop the tree delete below.
	SetReadOnly(P("t/u/b.txt"), true);

	// Not empty: the single-level form refuses.
	EXPECT_FALSE(FM->DeleteDirectory(*W("t"), 1));
	EXPECT_TRUE(FM->DeleteDirectory(*W("t"), 1, 1));
	EXPECT_TRUE(Listing().empty());

	// The tree is gone now. The second argument decides again: 0 accepts a missing directory and 1
	// fails. An empty path fails even with 0.
	EXPECT_TRUE(FM->DeleteDirectory(*W("t"), 0));
	EXPECT_FALSE(FM->DeleteDirectory(*W("t"), 1));
	EXPECT_FALSE(FM->DeleteDirectory(TEXT(""), 0, 1));
}

// A link inside the tree, or the tree given as a link, is removed as a link:
// nothing it points to is deleted or changed, read-only marks included.
TEST_F(FileManager, DeleteDirectoryTreeNeverFollowsALink)
{
	ASSERT_TRUE(FM->MakeDirectory(*ToF(Dir + "victim\\inner\\x"), 1));
	ASSERT_TRUE(FM->MakeDirectory(*W("t"), 0));
	Write("victim/keep.txt", "keep");
	Write("victim/inner/deep.txt", "deep");
	Write("t/a.txt", "a");
	SetReadOnly(P("victim/keep.txt"), true);
	// Link targets are relative to the directory holding the link, so from within t the path has
	// to climb with "../" while the link in Dir does not.
	ASSERT_TRUE(MakeSymbolicLink(P("t"), "dir", "../victim"));
	ASSERT_TRUE(MakeSymbolicLink(P("t"), "file", "../victim/keep.txt"));
	ASSERT_TRUE(MakeSymbolicLink(Dir, "whole", "victim/inner"));

	// Both results are kept and judged later, because they depend on the host, whereas the checks
	// on the victim directory right below hold everywhere.
	const UBOOL TreeDeleted = FM->DeleteDirectory(*W("t"), 1, 1);
	// The trailing separator matters: many systems resolve "whole/" to the directory behind the
	// link, which must not happen here.
	const UBOOL LinkDeleted = FM->DeleteDirectory(*W("whole/"), 1, 1);
	EXPECT_EQ(Contents("victim/keep.txt"), "keep");
	EXPECT_EQ(Contents("victim/inner/deep.txt"), "deep");
	EXPECT_EQ(Listing("victim/inner"), (std::vector<std::string>{ "deep.txt", "x" }));
	if (!UnderWine())
	{
		EXPECT_TRUE(TreeDeleted);
		EXPECT_TRUE(LinkDeleted);
		EXPECT_EQ(Listing(), std::vector<std::string>{ "victim" });
		EXPECT_TRUE(FM->IsReadOnly(*W("victim/keep.txt")));
	}
	else
	{
		// Wine opens a link at its target even when asked for the link
		// itself, so no link can be removed there: the delete fails and leaves
		// the links, instead of reaching what they point to.
		EXPECT_FALSE(TreeDeleted);
		EXPECT_FALSE(LinkDeleted);
		// The plain file a.txt is gone, so the failed delete still removed what it could.
		EXPECT_EQ(Listing("t"), (std::vector<std::string>{ "dir", "file" }));
		EXPECT_TRUE(PlatIsLink(*W("whole")));
	}
	// Lifts the mark again, since Windows refuses to delete a read-only file.
	SetReadOnly(P("victim/keep.txt"), false);
}

// Positions are 32-bit. A write that would end beyond 0x7FFFFFFF is refused
// like a read beyond the end; a file the reader refuses (2 GiB or more)
// cannot be appended to. Sparse files stand in for big ones.
TEST_F(FileManager, WriterPositionsStayWithin32Bits)
{
	{
		std::unique_ptr<FArchive> Writer(FM->CreateFileWriter(*W("far.bin")));
		ASSERT_TRUE(Writer);
		Writer->Seek(0x7FFFFFF0);
		char Bytes[32] = {};
		// 0x7FFFFFF0 plus 32 would end at 0x80000010. The write is refused as a whole: the error
		// is set and the position does not move, so no part of the block is written.
		Writer->Serialize(Bytes, 32);
		EXPECT_TRUE(Writer->IsError);
		EXPECT_EQ(Writer->Tell(), 0x7FFFFFF0);
		// The error flag stays set until it is cleared by hand, so without this the next check
		// would pass on the old error.
		Writer->IsError = 0;
		Writer->Serialize(Bytes, 16); // ends at 0x80000000
		EXPECT_TRUE(Writer->IsError);
		Writer->IsError = 0;
		Writer->Serialize(Bytes, 15); // ends at 0x7FFFFFFF: fits
		EXPECT_FALSE(Writer->IsError);
		EXPECT_EQ(Writer->Tell(), 0x7FFFFFFF);
		Writer->Serialize(Bytes, 1);
		EXPECT_TRUE(Writer->IsError);
		EXPECT_EQ(Writer->Tell(), 0x7FFFFFFF);
		// The error from the refused last byte is still set, and Close reports it. The file itself
		// keeps the 15 bytes that fitted, so its size below is exactly 0x7FFFFFFF.
		EXPECT_FALSE(Writer->Close());
	}
	EXPECT_EQ(FM->FileSize(*W("far.bin")), 0x7FFFFFFF);

	const struct
	{
		int64_t Size;
		// The last size has 5 in its low 32 bits, so a check that looked at those alone would take
		// the file for one of five bytes. The middle one is the first size that no longer fits a
		// signed 32-bit value.
		bool Fits;
	} Cases[] = { { 0x7FFFFFFF, true }, { 0x80000000, false }, { 0x100000005, false } };
	for (const auto& C : Cases)
	{
		PlatFile File = PlatOpenWrite(*W("big.bin"), PLAT_CREATE_ALWAYS, false);
		ASSERT_TRUE(File);
		// Seeking to Size - 1 and writing one byte gives a file of exactly Size bytes without
		// writing the rest.
		ASSERT_TRUE(PlatSeek(File, C.Size - 1, 0, nullptr));
		ASSERT_TRUE(PlatWrite(File, "x", 1, nullptr));
		ASSERT_TRUE(PlatClose(File));

		std::unique_ptr<FArchive> Reader(FM->CreateFileReader(*W("big.bin")));
		EXPECT_EQ(Reader != nullptr, C.Fits) << C.Size;
		// Lets go of the file before it is opened for writing, as an open reader can deny that on
		// Windows.
		Reader.reset();
		std::unique_ptr<FArchive> Appender(FM->CreateFileWriter(*W("big.bin"), WRITE_Append));
		ASSERT_EQ(Appender != nullptr, C.Fits) << C.Size;
		if (Appender)
		{
			// Appending starts at the end, here the highest position there is, so even a single
			// byte must be refused.
			EXPECT_EQ(Appender->Tell(), 0x7FFFFFFF);
			char Byte = 'y';
			Appender->Serialize(&Byte, 1);
			EXPECT_TRUE(Appender->IsError);
		}
	}
	EXPECT_TRUE(FM->Delete(*W("far.bin"), 1));
	EXPECT_TRUE(FM->Delete(*W("big.bin"), 1));
}

TEST_F(FileManager, FindFilesSeparatesFilesAndDirectories)
{
	Write("one.obj", "1");
	Write("two.obj", "2");
	Write("three.txt", "3");
	ASSERT_TRUE(FM->MakeDirectory(*W("sub")));

	EXPECT_EQ(Listing("", 1, 0), (std::vector<std::string>{ "one.obj", "three.txt", "two.obj" }));
	// The system's search also reports "." and ".." for a directory; they must not show up in the
	// result.
	EXPECT_EQ(Listing("", 0, 1), std::vector<std::string>{ "sub" });
	EXPECT_EQ(Listing("", 1, 1),
	          (std::vector<std::string>{ "one.obj", "sub", "three.txt", "two.obj" }));

	// Twice into one list appends; a wildcard narrows; no match changes nothing.
	TArray<FString> List;
	FM->FindFiles(List, *W("*.obj"), 1, 1);
	FM->FindFiles(List, *W("*.obj"), 1, 1);
	EXPECT_EQ(Sorted(List),
	          (std::vector<std::string>{ "one.obj", "one.obj", "two.obj", "two.obj" }));
	FM->FindFiles(List, *W("*.none"), 1, 1);
	FM->FindFiles(List, *W("nodir\\*"), 1, 1);
	// Two matches, searched twice, make four. Neither the pattern without a match nor the missing
	// directory may add to the list or clear it.
	EXPECT_EQ(List.Num(), 4);
}

TEST_F(FileManager, DefaultDirectory)
{
	// The default directory belongs to the whole process, so it is saved here and restored at the
	// end; otherwise later tests would resolve relative paths inside this test's directory.
	const FString Before = FM->GetDefaultDirectory();
	EXPECT_FALSE(Before.IsEmpty());

	// Nothing fills the base directory, and the system refuses an empty one.
	ASSERT_EQ(GBaseDirectory[0], 0);
	EXPECT_FALSE(FM->SetDefaultDirectory());

	// Drops the trailing separator so that the path can be compared with what the system reports.
	std::string Target = Dir.substr(0, Dir.size() - 1);
	appStrncpy(GBaseDirectory, *ToF(Target), ARRAY_COUNT(GBaseDirectory));
	EXPECT_TRUE(FM->SetDefaultDirectory());
	const std::string Now = ToStd(FM->GetDefaultDirectory());
	// Only the last component is compared: the system may resolve links above.
	EXPECT_EQ(Now.substr(Now.size() - 20), Target.substr(Target.size() - 20));

	appStrncpy(GBaseDirectory, *Before, ARRAY_COUNT(GBaseDirectory));
	EXPECT_TRUE(FM->SetDefaultDirectory());
	// Emptied again so that the check at the top of this test also holds when it is repeated in
	// the same process.
	GBaseDirectory[0] = 0;
}

/*-----------------------------------------------------------------------------
	The guard.
-----------------------------------------------------------------------------*/

TEST(FileManagerError, EveryOperationFails)
{
	FFileManagerError Guard;
	// The guard answers with the same values as a failed operation, so callers need no special
	// case for it.
	EXPECT_EQ(Guard.FileSize(TEXT("x")), -1);
	EXPECT_FALSE(Guard.IsReadOnly(TEXT("x")));
	EXPECT_FALSE(Guard.Delete(TEXT("x")));
	EXPECT_EQ(Guard.Copy(TEXT("x"), TEXT("y")), (DWORD)COPY_MiscFail);
	EXPECT_FALSE(Guard.Move(TEXT("x"), TEXT("y")));
	EXPECT_FALSE(Guard.MakeDirectory(TEXT("x"), 1));
	EXPECT_FALSE(Guard.DeleteDirectory(TEXT("x"), 0, 1));
	EXPECT_FALSE(Guard.SetDefaultDirectory());
	EXPECT_TRUE(Guard.GetDefaultDirectory().IsEmpty());
	TArray<FString> List;
	// The item put in beforehand shows that the search neither adds to the list nor empties it.
	List.AddItem(FString(TEXT("kept")));
	Guard.FindFiles(List, TEXT("*"), 1, 1);
	EXPECT_EQ(List.Num(), 1);
}

TEST(FileManagerErrorDeathTest, CreatingFilesIsFatal)
{
	FFileManagerError Guard;
	// Opening files is the exception to the quiet failures: the guard ends the program with code 1
	// and names the method that was called.
	EXPECT_EXIT(
	    {
		    EchoLogToStderr();
		    Guard.CreateFileReader(TEXT("x"));
	    },
	    ::testing::ExitedWithCode(1), "Called FFileManagerError::CreateFileReader");
	EXPECT_EXIT(
	    {
		    EchoLogToStderr();
		    Guard.CreateFileWriter(TEXT("x"));
	    },
	    ::testing::ExitedWithCode(1), "Called FFileManagerError::CreateFileWriter");
}
