/*
 * Tests the base archive, the buffered file reader and writer, and array transfer through them,
 * using real files in a temporary directory. The fixture writes files with a known byte pattern
 * and opens archives through GFileManager as their concrete classes, so tests can check the
 * buffer's state as well as the bytes. The reader is expected to end its refills at multiples of
 * 1024. The writer holds up to 4096 bytes until more data, a seek, Close or destruction pushes
 * them out. A bad length or failed transfer sets IsError, after which Close returns false.
 */
#include "TestSupport.h"
#include "FFileManagerWindows.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Byte i of the test files: distinct across every 1024-byte block, so a read
// from the wrong place shows up.
BYTE PatternByte(INT i)
{
	// The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, while byte 1024 is (7168
	// + 4) & 0xFF = 4.
	return (BYTE)((i * 7 + i / 251) & 0xFF);
}

// A byte depends only on its index, so a shorter pattern is a prefix of a longer one. Tests that
// shrink or append to a file rely on this.
std::string PatternBytes(INT Size)
{
	std::string Bytes(Size, '\0');
	for (INT i = 0; i < Size; i++)
		Bytes[i] = (char)PatternByte(i);
	return Bytes;
}

class ArchiveFiles : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Dir = MakeTempDir("archive");
		// A fatal failure here keeps the test body from running, so no test works with an empty
		// Dir.
		ASSERT_FALSE(Dir.empty());
	}

	std::string MakeFile(const char* Name, const std::string& Bytes)
	{
		const std::string Path = JoinPath(Dir, Name);
		// EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
		// a function that returns a string.
		EXPECT_TRUE(WriteFileBytes(Path, Bytes));
		return Path;
	}
	// The reader the file manager hands out, as its concrete class so that the
	// buffer's state can be looked at.
	std::unique_ptr<FArchiveFileReader> OpenReader(const std::string& Path,
	                                               FOutputDevice* Error = GNull)
	{
		FArchive* Ar = GFileManager->CreateFileReader(*ToF(Path), 0, Error);
		// The cast is unchecked, so it holds only while the file manager returns this class. A
		// null result stays null, which is why callers assert the pointer before using it.
		return std::unique_ptr<FArchiveFileReader>(static_cast<FArchiveFileReader*>(Ar));
	}
	std::unique_ptr<FArchiveFileWriter> OpenWriter(const std::string& Path, DWORD Flags = 0,
	                                               FOutputDevice* Error = GNull)
	{
		FArchive* Ar = GFileManager->CreateFileWriter(*ToF(Path), Flags, Error);
		return std::unique_ptr<FArchiveFileWriter>(static_cast<FArchiveFileWriter*>(Ar));
	}
	INT SizeOnDisk(const std::string& Path)
	{
		std::string Bytes;
		// -1 marks a file that could not be read, which keeps it apart from an empty file's 0.
		return ReadFileBytes(Path, Bytes) ? (INT)Bytes.size() : -1;
	}

	std::string Dir;
};
} // namespace

/*-----------------------------------------------------------------------------
	The base archive.
-----------------------------------------------------------------------------*/

TEST(ArchiveBase, DoesNothingAndReportsUnknownPositions)
{
	FArchive Ar;
	EXPECT_EQ(Ar.Tell(), -1);
	EXPECT_EQ(Ar.TotalSize(), -1);
	BYTE Data[4] = { 1, 2, 3, 4 };
	// The base Serialize must leave the caller's bytes as they were, which the two checks below
	// confirm.
	Ar.Serialize(Data, 4);
	EXPECT_EQ(Data[0], 1);
	EXPECT_EQ(Data[3], 4);
	EXPECT_FALSE(Ar.IsLoading || Ar.IsSaving || Ar.IsPersistent || Ar.IsError);
	EXPECT_EQ(Ar.ReadObject(), nullptr);
	EXPECT_TRUE(Ar.Close());
	// Close reports the error flag, so setting it by hand is enough to turn the result false.
	Ar.IsError = 1;
	EXPECT_FALSE(Ar.Close());
}

/*-----------------------------------------------------------------------------
	The file reader.
-----------------------------------------------------------------------------*/

TEST_F(ArchiveFiles, ReaderStartsEmptyAndLoading)
{
	auto Reader = OpenReader(MakeFile("a.bin", PatternBytes(3000)));
	ASSERT_TRUE(Reader);
	EXPECT_TRUE(Reader->IsLoading);
	EXPECT_TRUE(Reader->IsPersistent);
	EXPECT_FALSE(Reader->IsSaving);
	EXPECT_EQ(Reader->TotalSize(), 3000);
	EXPECT_EQ(Reader->Tell(), 0);
	// Opening fetches nothing; the buffer is filled by the first read that needs it.
	EXPECT_EQ(Reader->BufferCount, 0);
}

TEST_F(ArchiveFiles, RefillsStopAtBlockBoundaries)
{
	auto Reader = OpenReader(MakeFile("a.bin", PatternBytes(3000)));
	ASSERT_TRUE(Reader);
	Reader->Seek(1022);
	BYTE Data[4];
	Reader->Serialize(Data, 4);
	for (INT i = 0; i < 4; i++)
		EXPECT_EQ(Data[i], PatternByte(1022 + i));
	// Bytes 1022 and 1023 came first, then the whole next block.
	EXPECT_EQ(Reader->BufferStart, 1024);
	EXPECT_EQ(Reader->BufferCount, 1024);
	EXPECT_EQ(Reader->Tell(), 1026);

	// The last block only holds the file's end.
	Reader->Seek(2047);
	// Byte 2047 is the last of its block, so the second byte forces another refill at 2048. That
	// one is cut off by the file's end at 3000 - 2048 = 952 bytes.
	Reader->Serialize(Data, 2);
	EXPECT_EQ(Reader->BufferStart, 2048);
	EXPECT_EQ(Reader->BufferCount, 3000 - 2048);
	EXPECT_EQ(Data[1], PatternByte(2048));
	EXPECT_TRUE(Reader->Close());
}

TEST_F(ArchiveFiles, LargeReadsBypassAnEmptyBuffer)
{
	const std::string Bytes = PatternBytes(6000);
	auto Reader = OpenReader(MakeFile("a.bin", Bytes));
	ASSERT_TRUE(Reader);
	std::string Data(5000, '\0');
	// With nothing buffered, a read this large goes straight to the caller's memory. Tell moves
	// on, but BufferCount stays 0.
	Reader->Serialize(&Data[0], 5000);
	EXPECT_EQ(Data, Bytes.substr(0, 5000));
	EXPECT_EQ(Reader->Tell(), 5000);
	EXPECT_EQ(Reader->BufferCount, 0);

	BYTE One = 0;
	Reader->Serialize(&One, 1);
	EXPECT_EQ(One, PatternByte(5000));
	EXPECT_EQ(Reader->BufferStart, 5000);
	// The refill starts at 5000 and stops at the next multiple of 1024, which is 5120, hence 120
	// bytes although the file goes on to 6000.
	EXPECT_EQ(Reader->BufferCount, 120);
	EXPECT_TRUE(Reader->Close());
}

TEST_F(ArchiveFiles, SmallReadsAcrossTheWholeFileMatchItsBytes)
{
	// Mixed sizes, some straddling blocks, some large enough to go direct
	// once the buffer runs dry.
	const std::string Bytes = PatternBytes(20000);
	auto Reader = OpenReader(MakeFile("a.bin", Bytes));
	ASSERT_TRUE(Reader);
	std::string Read;
	const INT Sizes[] = { 1, 3, 4, 7, 2, 1500, 13, 1024, 8, 900 };
	for (INT i = 0; (INT)Read.size() < 20000; i++)
	{
		// The last piece is clipped to what remains, so the loop never asks for bytes past the
		// end. The loop condition keeps Want at 1 or more, which keeps &Piece[0] valid.
		const INT Want = std::min<INT>(Sizes[i % ARRAY_COUNT(Sizes)], 20000 - (INT)Read.size());
		std::string Piece(Want, '\0');
		Reader->Serialize(&Piece[0], Want);
		Read += Piece;
		ASSERT_EQ(Reader->Tell(), (INT)Read.size());
	}
	EXPECT_EQ(Read, Bytes);
	EXPECT_TRUE(Reader->Close());
}

TEST_F(ArchiveFiles, PrefetchWithBytesStillBufferedReadsFromPos)
{
	auto Reader = OpenReader(MakeFile("a.bin", PatternBytes(3000)));
	ASSERT_TRUE(Reader);
	BYTE Data[2];
	Reader->Serialize(Data, 1);
	// The first read buffered bytes 0 to 1023 and used one. Prefetching refills from the current
	// position 1, and even this huge request stops at the block boundary, leaving 1023 bytes.
	Reader->Prefetch(0x7FFFFFFF);
	EXPECT_EQ(Reader->BufferStart, 1);
	EXPECT_EQ(Reader->BufferCount, 1023);
	Reader->Serialize(Data, 2);
	EXPECT_EQ(Data[0], PatternByte(1));
	EXPECT_EQ(Data[1], PatternByte(2));
	EXPECT_TRUE(Reader->Close());
}

TEST_F(ArchiveFiles, ReadingPastTheEndFailsWithoutMovingOrReading)
{
	auto Reader = OpenReader(MakeFile("a.bin", PatternBytes(100)));
	ASSERT_TRUE(Reader);
	Reader->Seek(100);
	BYTE Data[1] = { 0xAB };
	// A read of no bytes at the very end is legal. Only the one-byte read that follows crosses the
	// size, and it must leave both the marker 0xAB and the position alone.
	Reader->Serialize(Data, 0);
	EXPECT_FALSE(Reader->IsError);

	Reader->Serialize(Data, 1);
	EXPECT_TRUE(Reader->IsError);
	EXPECT_EQ(Data[0], 0xAB);
	EXPECT_EQ(Reader->Tell(), 100);
	EXPECT_FALSE(Reader->Close());
}

TEST_F(ArchiveFiles, DamagedLengthsSetTheErrorFlagAndTouchNothing)
{
	auto Reader = OpenReader(MakeFile("a.bin", PatternBytes(100)));
	ASSERT_TRUE(Reader);
	BYTE Data[8] = {};
	Reader->Serialize(Data, 4);
	Reader->Serialize(Data, -1);
	EXPECT_TRUE(Reader->IsError);
	EXPECT_EQ(Reader->Tell(), 4);

	// Pos + Length beyond the 32-bit range.
	auto Second = OpenReader(JoinPath(Dir, "a.bin"));
	ASSERT_TRUE(Second);
	Second->Seek(50);
	// 50 + 0x7FFFFFF0 is 2147483682, above the largest INT, 2147483647. A sum wrapped to a
	// negative value would look as if it fitted in the file. A second reader is used because the
	// first already has its error flag set.
	Second->Serialize(Data, 0x7FFFFFF0);
	EXPECT_TRUE(Second->IsError);
	EXPECT_EQ(Second->Tell(), 50);
}

TEST_F(ArchiveFiles, SkipMovesThroughTheReadersSeek)
{
	auto Reader = OpenReader(MakeFile("a.bin", PatternBytes(3000)));
	ASSERT_TRUE(Reader);
	BYTE Data[1];
	Reader->Serialize(Data, 1);
	Reader->Skip(1500);
	EXPECT_EQ(Reader->Tell(), 1501);
	// Seeking drops the buffer, so the next read fetches from 1501 instead of serving old bytes.
	EXPECT_EQ(Reader->BufferCount, 0);
	Reader->Serialize(Data, 1);
	EXPECT_EQ(Data[0], PatternByte(1501));
}

TEST_F(ArchiveFiles, SeekToTheEndIsAllowed)
{
	auto Reader = OpenReader(MakeFile("a.bin", PatternBytes(10)));
	ASSERT_TRUE(Reader);
	// The end position equals the size and is still valid; the fatal cases below start one byte
	// further on.
	Reader->Seek(10);
	EXPECT_EQ(Reader->Tell(), 10);
	EXPECT_TRUE(Reader->Close());
}

TEST_F(ArchiveFiles, ShortReadsAreReportedOnTheErrorDevice)
{
	const std::string Path = MakeFile("a.bin", PatternBytes(3000));
	// Declared before the readers that report to it, so it is destroyed after them.
	FStringOutputDevice Errors;
	auto Reader = OpenReader(Path, &Errors);
	ASSERT_TRUE(Reader);
	// The file shrinks behind the reader's back. Where the system's sharing
	// rules forbid that, the case cannot arise.
	if (!WriteFileBytes(Path, PatternBytes(10)))
		GTEST_SKIP() << "the open reader keeps other writers out";
	BYTE Small[4];
	Reader->Serialize(Small, 4);
	// The 4 bytes asked for do exist, but the refill wanted 1024 and got 10. A short refill is an
	// error even when the request itself could be met.
	EXPECT_TRUE(Reader->IsError);
	// rfind with position 0 tests for a prefix, leaving out the system's error code at the end,
	// which can differ between hosts.
	EXPECT_EQ(ToStd(*Errors).rfind("ReadFile failed: Count=10 BufferCount=1024 Error=", 0), 0u)
	    << ToStd(*Errors);

	auto Direct = OpenReader(MakeFile("b.bin", PatternBytes(3000)), &Errors);
	ASSERT_TRUE(Direct);
	ASSERT_TRUE(WriteFileBytes(JoinPath(Dir, "b.bin"), PatternBytes(1500)));
	std::string Big(2000, 'x');
	// The first reader's message has to go, or the prefix test below would match against it.
	Errors.Empty();
	Direct->Serialize(&Big[0], 2000);
	EXPECT_TRUE(Direct->IsError);
	// Unlike a rejected length, a short direct read still advances by the full 2000. The missing
	// 500 bytes come back as zeros, not as the 'x' put there beforehand.
	EXPECT_EQ(Direct->Tell(), 2000);
	EXPECT_EQ(Big.substr(1500), std::string(500, '\0'));
	EXPECT_EQ(ToStd(*Errors).rfind("ReadFile failed: Count=1500 Length=2000 Error=", 0), 0u)
	    << ToStd(*Errors);
}

TEST_F(ArchiveFiles, ReaderSeekOutsideTheFileIsFatal)
{
	const std::string Path = MakeFile("a.bin", PatternBytes(10));
	// The block runs in a child process, and the pattern is matched against its stderr, so the log
	// has to be echoed there first. 11 is the first position past the end of a 10-byte file.
	EXPECT_DEATH(
	    {
		    EchoLogToStderr();
		    auto Reader = OpenReader(Path);
		    Reader->Seek(11);
	    },
	    "InPos<=Size.*FFileManagerWindows.*53");
	EXPECT_DEATH(
	    {
		    EchoLogToStderr();
		    auto Reader = OpenReader(Path);
		    Reader->Seek(-1);
	    },
	    "InPos>=0.*FFileManagerWindows.*52");
}

/*-----------------------------------------------------------------------------
	The file writer.
-----------------------------------------------------------------------------*/

TEST_F(ArchiveFiles, WriterFlagsAndPositions)
{
	auto Writer = OpenWriter(JoinPath(Dir, "w.bin"));
	ASSERT_TRUE(Writer);
	EXPECT_TRUE(Writer->IsSaving);
	EXPECT_TRUE(Writer->IsPersistent);
	EXPECT_FALSE(Writer->IsLoading);
	EXPECT_EQ(Writer->Tell(), 0);
	EXPECT_EQ(Writer->TotalSize(), -1);
}

TEST_F(ArchiveFiles, WriterReachesTheFileInWholeBuffers)
{
	const std::string Path = JoinPath(Dir, "w.bin");
	const std::string Bytes = PatternBytes(4097);
	// Shared for reading, so the test can look at the file meanwhile.
	auto Writer = OpenWriter(Path, WRITE_AllowRead);
	ASSERT_TRUE(Writer);
	// The cast drops const because Serialize takes a plain void pointer for both directions; a
	// saving archive only reads from it. Exactly 4096 bytes fill the buffer without writing it
	// out, and the next byte triggers that.
	Writer->Serialize((void*)Bytes.data(), 4096);
	EXPECT_EQ(Writer->BufferCount, 4096);
	EXPECT_EQ(SizeOnDisk(Path), 0);
	Writer->Serialize((void*)(Bytes.data() + 4096), 1);
	EXPECT_EQ(SizeOnDisk(Path), 4096);
	EXPECT_EQ(Writer->BufferCount, 1);
	EXPECT_EQ(Writer->Tell(), 4097);
	EXPECT_TRUE(Writer->Close());

	std::string OnDisk;
	ASSERT_TRUE(ReadFileBytes(Path, OnDisk));
	EXPECT_EQ(OnDisk, Bytes);
}

TEST_F(ArchiveFiles, WriterTakesLargeAndZeroLengthPieces)
{
	const std::string Path = JoinPath(Dir, "w.bin");
	const std::string Bytes = PatternBytes(20000);
	auto Writer = OpenWriter(Path);
	ASSERT_TRUE(Writer);
	Writer->Serialize((void*)Bytes.data(), 3);
	// A zero length must not touch the pointer, so null is accepted and the error flag stays
	// clear.
	Writer->Serialize(nullptr, 0);
	Writer->Serialize((void*)(Bytes.data() + 3), 19997);
	EXPECT_EQ(Writer->Tell(), 20000);
	Writer->Serialize((void*)Bytes.data(), -5);
	EXPECT_TRUE(Writer->IsError);
	EXPECT_EQ(Writer->Tell(), 20000);
	// Close returns false because of the bad length, yet the 20000 bytes accepted before it still
	// have to reach the file.
	EXPECT_FALSE(Writer->Close());

	std::string OnDisk;
	ASSERT_TRUE(ReadFileBytes(Path, OnDisk));
	EXPECT_EQ(OnDisk, Bytes);
}

TEST_F(ArchiveFiles, WriterSeekFlushesAndOverwrites)
{
	const std::string Path = JoinPath(Dir, "w.bin");
	auto Writer = OpenWriter(Path, WRITE_AllowRead);
	ASSERT_TRUE(Writer);
	Writer->Serialize((void*)"abcdef", 6);
	// The pending bytes must go out before the position changes, or "abcdef" would land at offset
	// 2. Afterwards "XY" replaces only bytes 2 and 3.
	Writer->Seek(2);
	EXPECT_EQ(Writer->Tell(), 2);
	EXPECT_EQ(SizeOnDisk(Path), 6);
	Writer->Serialize((void*)"XY", 2);
	EXPECT_TRUE(Writer->Close());
	std::string OnDisk;
	ASSERT_TRUE(ReadFileBytes(Path, OnDisk));
	EXPECT_EQ(OnDisk, "abXYef");
}

TEST_F(ArchiveFiles, DestroyingAnOpenWriterKeepsItsBytes)
{
	const std::string Path = JoinPath(Dir, "w.bin");
	{
		auto Writer = OpenWriter(Path);
		ASSERT_TRUE(Writer);
		// Close is never called; leaving the scope destroys the writer, which has to flush on its
		// own.
		Writer->Serialize((void*)"hello", 5);
	}
	std::string OnDisk;
	ASSERT_TRUE(ReadFileBytes(Path, OnDisk));
	EXPECT_EQ(OnDisk, "hello");
}

TEST_F(ArchiveFiles, AppendingWriterStartsAtTheOldSize)
{
	const std::string Path = MakeFile("w.bin", PatternBytes(100));
	auto Writer = OpenWriter(Path, WRITE_Append);
	ASSERT_TRUE(Writer);
	// Tell counts from the start of the file, not from the start of the appended part.
	EXPECT_EQ(Writer->Tell(), 100);
	Writer->Serialize((void*)"tail", 4);
	EXPECT_EQ(Writer->Tell(), 104);
	EXPECT_TRUE(Writer->Close());
	std::string OnDisk;
	ASSERT_TRUE(ReadFileBytes(Path, OnDisk));
	EXPECT_EQ(OnDisk, PatternBytes(100) + "tail");
}

TEST_F(ArchiveFiles, FailedWritesSetTheErrorFlagAndReport)
{
	// A device that is always full, where the host has one.
	const std::string Full = "/dev/full";
	if (!FileExists(Full))
		GTEST_SKIP() << "no always-full device";
	FStringOutputDevice Errors;
	auto Writer = OpenWriter(Full, 0, &Errors);
	if (!Writer)
		GTEST_SKIP() << "the full device cannot be opened";
	Writer->Serialize((void*)"data", 4);
	// Four bytes only go into the buffer, so the failure cannot show yet. Close flushes them,
	// meets the full device and returns false, so callers have to check its result.
	EXPECT_FALSE(Writer->IsError);
	EXPECT_FALSE(Writer->Close());
	EXPECT_EQ(ToStd(*Errors), "WriteFailed");
}

/*-----------------------------------------------------------------------------
	Array transfer.
-----------------------------------------------------------------------------*/

TEST_F(ArchiveFiles, ArraysRoundTripThroughTheFileArchives)
{
	const std::string Path = JoinPath(Dir, "array.bin");
	{
		TArray<INT> Out;
		for (INT i = 0; i < 100; i++)
			Out.AddItem(i * 1000 - 7);
		auto Writer = OpenWriter(Path);
		ASSERT_TRUE(Writer);
		*Writer << Out;
		EXPECT_TRUE(Writer->Close());
	}
	std::string OnDisk;
	ASSERT_TRUE(ReadFileBytes(Path, OnDisk));
	// Two bytes of count, then 100 elements of 4 bytes each.
	ASSERT_EQ(OnDisk.size(), 2u + 400u);
	// The first byte keeps the low 6 bits of the value, with 0x40 meaning that more follows: 100 &
	// 0x3F is 0x24, which becomes 0x64. The next byte holds 100 >> 6 = 1.
	EXPECT_EQ((BYTE)OnDisk[0], 0x64); // 100 as a compact index
	EXPECT_EQ((BYTE)OnDisk[1], 0x01);

	// Loading replaces what the array held.
	TArray<INT> In;
	for (INT i = 0; i < 5; i++)
		In.AddItem(42);
	auto Reader = OpenReader(Path);
	ASSERT_TRUE(Reader);
	*Reader << In;
	ASSERT_EQ(In.Num(), 100);
	// Loading allocates exactly the count, without the slack that adding elements one by one would
	// leave.
	EXPECT_EQ(In.GetMax(), 100);
	for (INT i = 0; i < 100; i++)
		EXPECT_EQ(In[i], i * 1000 - 7);
	EXPECT_TRUE(Reader->Close());
}

TEST_F(ArchiveFiles, LoadingACountOfZeroLeavesNoBuffer)
{
	// A single zero byte is the compact index 0, so the file is a complete, empty array.
	auto Reader = OpenReader(MakeFile("zero.bin", std::string(1, '\0')));
	ASSERT_TRUE(Reader);
	TArray<INT> In;
	In.AddItem(1);
	*Reader << In;
	EXPECT_EQ(In.Num(), 0);
	EXPECT_EQ(In.GetMax(), 0);
	EXPECT_EQ(In.GetData(), nullptr);
	EXPECT_TRUE(Reader->Close());
}

TEST_F(ArchiveFiles, ImpossibleArrayCountsLeaveTheArrayEmpty)
{
	// -5; 1000 elements in a 10-byte file; a count whose buffer exceeds 32 bits.
	const std::string Cases[] = { std::string("\x85", 1),
		                          std::string("\x68\x0F") + std::string(8, '\0'),
		                          std::string("\x40\x80\x80\x80\x04", 5) };
	// 0x85 is the sign bit with 5. 0x68 0x0F gives 40 + 15 * 64 = 1000, which needs 4000 bytes
	// where 8 remain. The last one gives 4 << 27 = 2^29 elements, or 2^31 bytes, one more than an
	// INT can hold.
	for (const std::string& Bytes : Cases)
	{
		// The reader is destroyed at the end of each pass, so the file is closed again before the
		// next case rewrites it.
		auto Reader = OpenReader(MakeFile("bad.bin", Bytes));
		ASSERT_TRUE(Reader);
		TArray<INT> In;
		In.AddItem(1);
		*Reader << In;
		// The old element must be gone as well: a rejected count leaves an empty array, not the
		// previous contents.
		EXPECT_EQ(In.Num(), 0);
		EXPECT_TRUE(Reader->IsError);
	}
}
