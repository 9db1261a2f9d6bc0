// The ini cache on real files in a scratch folder.
#include "TestSupport.h"
#include "FConfigCacheIni.h"

#include <gtest/gtest.h>

namespace
{
// Google Test builds a new fixture object for each test, so every test starts with its own scratch
// folder and an empty cache. The tests put known bytes on disk or write through the cache, then
// check either what the cache returns or the exact bytes that a flush left behind. Writes change
// the cached copy; the checks on disk come after a Flush.
struct ConfigTest : public ::testing::Test
{
	std::string Dir = MakeTempDir("config");
	FConfigCacheIni Cache;

	std::string Path(const char* Name) { return JoinPath(Dir, Name); }
	// Bypasses the cache, so it sees what is on disk and not pending changes. EXPECT is used
	// because ASSERT needs a void function; after a failed read the test goes on.
	std::string Read(const std::string& P)
	{
		std::string Bytes;
		EXPECT_TRUE(ReadFileBytes(P, Bytes));
		return Bytes;
	}
};

TEST_F(ConfigTest, ParsesSectionsKeysAndRepeatedHeaders)
{
	const std::string File = Path("five.ini");
	ASSERT_TRUE(WriteFileBytes(File, "a=1\r\n[S]\r\nk = v\r\nk=w\r\n[S]\r\n"));
	const FString F = ToF(File);

	FConfigFile* Parsed = Cache.FindFile(*F, 0);
	ASSERT_NE(Parsed, nullptr);
	// The second [S] reopens the first section instead of adding another, and a=1 creates none.
	ASSERT_EQ(Parsed->Num(), 1);
	FIniSection* S = Parsed->Find(TEXT("S"));
	ASSERT_NE(S, nullptr);
	ASSERT_EQ(S->Num(), 2);
	// The line is split at '=' without trimming, so "k = v" gives key "k " and value " v", a
	// separate pair from "k" and "w".
	EXPECT_EQ(ToStd(S->GetPair(0).Key), "k ");
	EXPECT_EQ(ToStd(S->GetPair(0).Value), " v");
	EXPECT_EQ(ToStd(S->GetPair(1).Key), "k");
	EXPECT_EQ(ToStd(S->GetPair(1).Value), "w");

	// Lines before the first header are ignored; the last repeated key wins.
	FString Value;
	EXPECT_FALSE(Cache.ReadString(TEXT(""), TEXT("a"), Value, *F));
	// Section and key names match regardless of case.
	EXPECT_TRUE(Cache.ReadString(TEXT("s"), TEXT("K"), Value, *F));
	EXPECT_EQ(ToStd(Value), "w");
	TArray<FString> Lines;
	EXPECT_TRUE(Cache.ReadSectionLines(TEXT("S"), Lines, *F));
	ASSERT_EQ(Lines.Num(), 2);
	// Rejoining the untrimmed halves with '=' gives back the original text.
	EXPECT_EQ(ToStd(Lines(0)), "k = v");
}

TEST_F(ConfigTest, QuotesCommentsAndByteOrderMarks)
{
	const std::string File = Path("quotes.ini");
	// Quotes are stripped only as a pair: "word" loses both, while "start keeps its single opening
	// quote. A leading semicolon does not make a comment here; the line is an ordinary key.
	ASSERT_TRUE(WriteFileBytes(
	    File,
	    "[Q]\nbare=\"word\"\nsingle=\"\nopen=\"start\n;comment=yes\nnoequals\n\n[]\nempty=1\n"));
	const FString F = ToF(File);
	struct
	{
		const TCHAR* Section;
		const TCHAR* Key;
		const char* Expected;
	} Cases[] = {
		{ TEXT("Q"), TEXT("bare"), "word" },    { TEXT("Q"), TEXT("single"), "" },
		{ TEXT("Q"), TEXT("open"), "\"start" }, { TEXT("Q"), TEXT(";comment"), "yes" },
		{ TEXT(""), TEXT("empty"), "1" },
	};
	for (const auto& C : Cases)
	{
		FString Value;
		EXPECT_TRUE(Cache.ReadString(C.Section, C.Key, Value, *F)) << ToStd(C.Key);
		EXPECT_EQ(ToStd(Value), C.Expected) << ToStd(C.Key);
	}

	// UTF-16 little-endian with its mark reads the same way.
	const std::string Wide = Path("wide.ini");
	const char Utf16[] = "\xFF\xFE[\0W\0]\0\n\0k\0=\0\xE9\0";
	// The explicit length keeps the embedded zero bytes, and the -1 drops only the literal's own
	// terminator. The last written \0 stays, being the high byte of 0x00E9.
	ASSERT_TRUE(WriteFileBytes(Wide, std::string(Utf16, sizeof(Utf16) - 1)));
	FString Value;
	EXPECT_TRUE(Cache.ReadString(TEXT("W"), TEXT("k"), Value, *ToF(Wide)));
	EXPECT_EQ(ToStd(Value), "\xC3\xA9");
}

TEST_F(ConfigTest, TypedReads)
{
	const std::string File = Path("typed.ini");
	ASSERT_TRUE(WriteFileBytes(File, "[T]\nt=true\none=1\ntwo=2\nf=False\nn=  -42x\nx=2.5\n"));
	const FString F = ToF(File);
	struct
	{
		const TCHAR* Key;
		UBOOL Bool;
	} Bools[] = {
		{ TEXT("t"), 1 },
		{ TEXT("one"), 1 },
		{ TEXT("two"), 0 },
		{ TEXT("f"), 0 },
	};
	for (const auto& C : Bools)
	{
		// Starting from 7 shows that the read stores a result even when it is false. "2" counts as
		// found but false.
		UBOOL Value = 7;
		EXPECT_TRUE(Cache.ReadBool(TEXT("T"), C.Key, Value, *F));
		EXPECT_EQ(Value, C.Bool) << ToStd(C.Key);
	}
	INT Int = 0;
	EXPECT_TRUE(Cache.ReadInt(TEXT("T"), TEXT("n"), Int, *F));
	// Leading blanks are skipped and parsing stops at the x.
	EXPECT_EQ(Int, -42);
	FLOAT Float = 0;
	EXPECT_TRUE(Cache.ReadFloat(TEXT("T"), TEXT("x"), Float, *F));
	EXPECT_EQ(Float, 2.5f);
	EXPECT_FALSE(Cache.ReadInt(TEXT("T"), TEXT("missing"), Int, *F));
	EXPECT_EQ(ToStd(Cache.ReadStringValue(TEXT("T"), TEXT("missing"), *F)), "");
	// A file that does not exist is not cached by a read.
	EXPECT_FALSE(Cache.ReadInt(TEXT("T"), TEXT("n"), Int, *ToF(Path("absent.ini"))));
	EXPECT_EQ(Cache.Num(), 1);
}

TEST_F(ConfigTest, SavesTheExactText)
{
	const std::string File = Path("saved.ini");
	const FString F = ToF(File);
	Cache.WriteInt(TEXT("S"), TEXT("k"), 1, *F);
	// The 1 asks for a missing section to be created; even without pairs it is saved as a header
	// and a blank line.
	ASSERT_NE(Cache.FindSection(TEXT("T"), 1, 0, *F), nullptr);
	Cache.Flush(0, *F);
	EXPECT_EQ(Read(File), "[S]\r\nk=1\r\n\r\n[T]\r\n\r\n");

	// Quoted values, floats and bools as the writers format them.
	FConfigFile* Parsed = Cache.FindFile(*F, 0);
	ASSERT_NE(Parsed, nullptr);
	// Quoting is applied to the whole file when it is saved, so k, written earlier, gains quotes
	// too.
	Parsed->QuoteValues = 1;
	Cache.WriteFloat(TEXT("S"), TEXT("f"), 0.5f, *F);
	Cache.WriteBool(TEXT("T"), TEXT("b"), 0, *F);
	Cache.Flush(0, *F);
	EXPECT_EQ(Read(File), "[S]\r\nk=\"1\"\r\nf=\"0.500000\"\r\n\r\n[T]\r\nb=\"False\"\r\n\r\n");
}

// A NUL byte is dropped inside its line: it neither ends the text (losing the
// lines after it on the next flush) nor cuts the value it stands in.
TEST_F(ConfigTest, NulBytesStayInsideTheirLine)
{
	const std::string File = Path("zerobyte.ini");
	// The length of 31 is needed because the text contains NUL bytes, at which a plain C string
	// would end.
	ASSERT_TRUE(
	    WriteFileBytes(File, std::string("[S]\r\nk=v\0x\r\nm=2\r\n\0\r\n[T]\0\r\nn=3\r\n", 31)));
	const FString F = ToF(File);
	FString Value;
	EXPECT_TRUE(Cache.ReadString(TEXT("S"), TEXT("m"), Value, *F));
	EXPECT_EQ(ToStd(Value), "2");
	EXPECT_TRUE(Cache.ReadString(TEXT("S"), TEXT("k"), Value, *F));
	EXPECT_EQ(ToStd(Value), "vx");
	EXPECT_TRUE(Cache.ReadString(TEXT("T"), TEXT("n"), Value, *F));
	EXPECT_EQ(ToStd(Value), "3");

	Cache.WriteInt(TEXT("S"), TEXT("w"), 1, *F);
	Cache.Flush(0, *F);
	EXPECT_EQ(Read(File), "[S]\r\nk=vx\r\nm=2\r\nw=1\r\n\r\n[T]\r\nn=3\r\n\r\n");
}

TEST_F(ConfigTest, CaseOnlyWritesAreNotStored)
{
	const std::string File = Path("case.ini");
	ASSERT_TRUE(WriteFileBytes(File, "[S]\nk=Value\n"));
	const FString F = ToF(File);
	Cache.WriteString(TEXT("S"), TEXT("K"), TEXT("VALUE"), *F);
	FConfigFile* Parsed = Cache.FindFile(*F, 0);
	ASSERT_NE(Parsed, nullptr);
	// "VALUE" equals the stored "Value" when case is ignored, so the write neither replaces the
	// text nor marks the file.
	EXPECT_FALSE(Parsed->Modified);
	EXPECT_EQ(ToStd(Cache.ReadStringValue(TEXT("S"), TEXT("k"), *F)), "Value");

	Cache.WriteString(TEXT("S"), TEXT("k"), TEXT("Other"), *F);
	EXPECT_TRUE(Parsed->Modified);
	EXPECT_EQ(ToStd(Cache.ReadStringValue(TEXT("S"), TEXT("k"), *F)), "Other");
}

TEST_F(ConfigTest, FlushDiscardForgetAndNeverWrite)
{
	const FString A = ToF(Path("a.ini")), B = ToF(Path("b.ini"));
	Cache.WriteString(TEXT("S"), TEXT("k"), TEXT("1"), *A);
	Cache.WriteString(TEXT("S"), TEXT("k"), TEXT("2"), *B);
	Cache.SetNeverWrite(*B);
	ASSERT_EQ(Cache.Num(), 2);

	// With 1 as first argument the file is saved and then dropped from the cache, taking the count
	// from 2 to 1.
	Cache.Flush(1, *A);
	EXPECT_EQ(Cache.Num(), 1);
	EXPECT_EQ(Read(Path("a.ini")), "[S]\r\nk=1\r\n\r\n");
	// A null name covers every cached file. b.ini leaves the cache too, but its never-write mark
	// keeps it off the disk.
	Cache.Flush(1, nullptr);
	EXPECT_EQ(Cache.Num(), 0);
	EXPECT_EQ(Cache.GetHashSlots(), 8);
	EXPECT_FALSE(FileExists(Path("b.ini")));

	// Forgetting drops changes without writing them.
	Cache.WriteString(TEXT("S"), TEXT("k"), TEXT("3"), *A);
	EXPECT_EQ(Cache.ForgetFile(*A), 1);
	Cache.Flush(0, nullptr);
	EXPECT_EQ(Read(Path("a.ini")), "[S]\r\nk=1\r\n\r\n");

	// ClearSection empties an existing section and marks the file.
	EXPECT_EQ(ToStd(Cache.ReadStringValue(TEXT("S"), TEXT("k"), *A)), "1");
	Cache.ClearSection(TEXT("S"), *A);
	Cache.Flush(0, *A);
	EXPECT_EQ(Read(Path("a.ini")), "[S]\r\n\r\n");
}

TEST_F(ConfigTest, ExitOnEmptyCacheIsHarmlessTwice)
{
	Cache.Exit();
	Cache.Exit();
	EXPECT_EQ(Cache.Num(), 0);
	FLogCapture Log;
	Cache.Dump(Log);
	// Stops the test before the two indexed reads below if fewer lines were logged.
	ASSERT_GE(Log.Lines.size(), 2u);
	EXPECT_EQ(Log.Lines[0], "Log: Files map:");
	EXPECT_EQ(Log.Lines[1], "Log: TMapBase: 0 items, 8 hash slots");
}

TEST_F(ConfigTest, FailedSaveKeepsChangesAndWarns)
{
	// A directory in the file's place cannot be replaced by a file.
	const std::string Blocked = Path("blocked.ini");
	ASSERT_TRUE(PlatCreateDirectory(*ToF(Blocked)));
	const FString F = ToF(Blocked);
	Cache.WriteString(TEXT("S"), TEXT("k"), TEXT("1"), *F);
	{
		FLogCapture Log;
		Cache.Flush(0, *F);
		EXPECT_NE(Log.Joined().find("Warning: Couldn't save ini file: "), std::string::npos)
		    << Log.Joined();
	}
	FConfigFile* File = Cache.FindFile(*F, 0);
	ASSERT_NE(File, nullptr);
	// The flag must survive a failed save, since it is what makes the next flush try again.
	EXPECT_TRUE(File->Modified);

	// Once the obstacle is gone the next flush writes the same changes.
	ASSERT_TRUE(PlatRemoveDirectory(*F));
	Cache.Flush(0, *F);
	// File is still valid here because flushing with 0 keeps the entry cached.
	EXPECT_FALSE(File->Modified);
	EXPECT_EQ(Read(Blocked), "[S]\r\nk=1\r\n\r\n");
}
} // namespace
