#include "TestSupport.h"
#include "UnFileSave.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace
{
class TextFile : public ::testing::Test, public FScratchFolder
{
protected:
	void SetUp() override
	{
		Dir = MakeTempDir("text");
		ASSERT_FALSE(Dir.empty());
	}
};

// The number the next temporary file's name would get: it moves on with
// every name a save tries.
std::string NextTempName()
{
	TCHAR Name[TEMP_NAME_CHARS];
	appNextTempName(Name);
	return ToStd(FString(Name));
}

std::vector<int> Codes(const FString& Text)
{
	std::vector<int> Out;
	for (INT i = 0; i < Text.Len(); i++)
		Out.push_back(Text[i]);
	return Out;
}
} // namespace

/*-----------------------------------------------------------------------------
	Loading.
-----------------------------------------------------------------------------*/

TEST_F(TextFile, LoadsEachEncoding)
{
	struct FCase
	{
		std::string Bytes;
		std::vector<int> Chars;
	};
	const FCase Cases[] = {
		{ std::string("\xFF\xFE\x41\x00", 4), { 'A' } },
		{ "AB", { 'A', 'B' } },
		{ std::string("\xFF\xFE\x41", 3), { 0xFF, 0xFE, 0x41 } },
		{ std::string("\xFE\xFF\x00\x41", 4), { 'A' } },
		{ std::string("\xFF\xFE\x2D\x4E\xE9\x00", 6), { 0x4E2D, 0xE9 } },
		{ std::string("\xFE\xFF\x4E\x2D", 4), { 0x4E2D } },
		{ std::string("\xE9\x7F\x80", 3), { 0xE9, 0x7F, 0x80 } },
		{ std::string("\xFF\xFE", 2), {} },
		{ "", {} },
	};
	for (const FCase& Case : Cases)
	{
		ASSERT_TRUE(WriteFileBytes(P("t.txt"), Case.Bytes));
		FString Result(TEXT("previous"));
		EXPECT_TRUE(appLoadTextFile(Result, *ToF(P("t.txt"))));
		EXPECT_EQ(Codes(Result), Case.Chars) << "file of " << Case.Bytes.size() << " bytes";
		// The terminator is always there, even for an empty text.
		EXPECT_EQ(Result.Num(), (INT)Case.Chars.size() + 1);
		EXPECT_EQ(Result[Result.Num() - 1], 0);
	}
}

TEST_F(TextFile, LoadsLongFilesWhole)
{
	std::string Bytes;
	for (INT i = 0; i < 10000; i++)
		Bytes += (char)('a' + i % 26);
	ASSERT_TRUE(WriteFileBytes(P("long.txt"), Bytes));
	FString Result;
	ASSERT_TRUE(appLoadTextFile(Result, *ToF(P("long.txt"))));
	EXPECT_EQ(ToStd(Result), Bytes);
}

TEST_F(TextFile, MissingFileLeavesTheResultAlone)
{
	FString Result(TEXT("untouched"));
	EXPECT_FALSE(appLoadTextFile(Result, *ToF(P("missing.txt"))));
	EXPECT_EQ(ToStd(Result), "untouched");
}

/*-----------------------------------------------------------------------------
	Saving.
-----------------------------------------------------------------------------*/

TEST_F(TextFile, SavesOneBytePerCharacter)
{
	FString Text = ToF("caf\xC3\xA9 \xE4\xB8\xAD!"); // "café 中!"
	ASSERT_TRUE(appSaveTextFile(Text, *ToF(P("out.txt"))));
	EXPECT_EQ(Contents("out.txt"), std::string("caf\xE9 \x7F!", 7));
	EXPECT_EQ(Listing(), std::vector<std::string>{ "out.txt" });
}

TEST_F(TextFile, SavesLongTextsWhole)
{
	std::string Expected;
	FString Text;
	for (INT i = 0; i < 9000; i++)
		Expected += (char)(' ' + i % 90);
	Text = ToF(Expected);
	ASSERT_TRUE(appSaveTextFile(Text, *ToF(P("long.txt"))));
	EXPECT_EQ(Contents("long.txt"), Expected);
}

TEST_F(TextFile, EmptyTextTouchesNothing)
{
	EXPECT_FALSE(appSaveTextFile(FString(), *ToF(P("new.txt"))));
	EXPECT_TRUE(Listing().empty());
	ASSERT_TRUE(WriteFileBytes(P("old.txt"), "old"));
	EXPECT_FALSE(appSaveTextFile(FString(TEXT("")), *ToF(P("old.txt"))));
	EXPECT_EQ(Contents("old.txt"), "old");
}

TEST_F(TextFile, ReplacesAnExistingFile)
{
	ASSERT_TRUE(WriteFileBytes(P("out.txt"), std::string(10000, 'o')));
	ASSERT_TRUE(appSaveTextFile(FString(TEXT("new")), *ToF(P("out.txt"))));
	EXPECT_EQ(Contents("out.txt"), "new");
	EXPECT_EQ(Listing(), std::vector<std::string>{ "out.txt" });
}

TEST_F(TextFile, ReadOnlyTargetFailsAndKeepsTheOldFile)
{
	ASSERT_TRUE(WriteFileBytes(P("ro.txt"), "old"));
	ASSERT_EQ(chmod(P("ro.txt").c_str(), S_IREAD), 0);
	EXPECT_FALSE(appSaveTextFile(FString(TEXT("new")), *ToF(P("ro.txt"))));
	EXPECT_EQ(Contents("ro.txt"), "old");
	EXPECT_EQ(Listing(), std::vector<std::string>{ "ro.txt" });
}

TEST_F(TextFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
	ASSERT_TRUE(WriteFileBytes(P("out.txt"), "old"));
	// Failing in the first buffer (seen at close) and after several buffers.
	const FString Text(*ToF(std::string(300000, 'n')));
	for (INT BytesLeft : { 0, 5, 9000, 200000 })
	{
		FScopedWriteLimit Limit(BytesLeft);
		EXPECT_FALSE(appSaveTextFile(Text, *ToF(P("out.txt"))));
		EXPECT_EQ(Contents("out.txt"), "old") << BytesLeft;
		EXPECT_EQ(Listing(), std::vector<std::string>{ "out.txt" }) << BytesLeft;
	}
	// A missing file stays missing.
	FScopedWriteLimit Limit(0);
	EXPECT_FALSE(appSaveTextFile(FString(TEXT("new")), *ToF(P("fresh.txt"))));
	EXPECT_EQ(Listing(), std::vector<std::string>{ "out.txt" });
}

TEST_F(TextFile, TargetThatCannotBeReplacedLeavesNoTemporary)
{
	// A directory of the same name: the text can be written, not put in place.
	ASSERT_TRUE(GFileManager->MakeDirectory(*ToF(P("out.txt"))));
	EXPECT_FALSE(appSaveTextFile(FString(TEXT("new")), *ToF(P("out.txt"))));
	EXPECT_EQ(Listing(), std::vector<std::string>{ "out.txt" });
	EXPECT_FALSE(appSaveTextFile(FString(TEXT("new")), *ToF(P("nodir\\x.txt"))));
}

// What stands at the target and is not a regular file stays what it is: the
// save is refused before any file is created beside it.
TEST_F(TextFile, TargetThatIsNotARegularFileIsRefusedBeforeAnythingIsWritten)
{
	ASSERT_TRUE(GFileManager->MakeDirectory(*ToF(P("folder.txt"))));
	std::vector<std::string> Targets = { "folder.txt" };
	// Wine has no pipes.
	if (!UnderWine())
	{
		ASSERT_EQ(RunProgram("/usr/bin/mkfifo", { P("pipe.txt") }, nullptr), 0);
		Targets.push_back("pipe.txt");
	}
	const std::vector<std::string> Before = Listing();
	for (const std::string& Target : Targets)
	{
		// No temporary name was tried between the two.
		const std::string Name = NextTempName();
		EXPECT_FALSE(appSaveTextFile(FString(TEXT("new")), *ToF(P(Target)))) << Target;
		const std::string Later = NextTempName();
		EXPECT_EQ(std::stoul(Later.substr(Later.find('-') + 1)),
		          std::stoul(Name.substr(Name.find('-') + 1)) + 1)
		    << Target;
		EXPECT_EQ(Listing(), Before) << Target;
	}
	uint32_t Attributes = 0;
	ASSERT_TRUE(PlatGetAttributes(*ToF(P("folder.txt")), &Attributes));
	EXPECT_TRUE(Attributes & PLAT_ATTR_DIRECTORY);
	if (!UnderWine())
	{
		struct stat St;
		ASSERT_EQ(stat(P("pipe.txt").c_str(), &St), 0);
		EXPECT_TRUE(S_ISFIFO(St.st_mode));
	}
}

// A link is replaced by the saved file itself, whatever it leads to: a file
// or a folder outside, or nothing. What it led to stays as it was, and the
// temporary file is made beside the link, never beside what it leads to.
// Wine shows no link that leads nowhere, and neither renames over nor
// removes one that leads to a folder: that save fails, and nothing changes.
TEST_F(TextFile, SaveReplacesALinkItselfAndNeverWritesThroughIt)
{
	ASSERT_TRUE(GFileManager->MakeDirectory(*ToF(P("real"))));
	ASSERT_TRUE(GFileManager->MakeDirectory(*ToF(P("real/folder"))));
	const std::string Real = JoinPath(P("real"), "target.txt");
	ASSERT_TRUE(WriteFileBytes(Real, "old"));
	ASSERT_TRUE(PlatMakeReadOnly(*ToF(Real)));
	ASSERT_TRUE(GFileManager->MakeDirectory(*ToF(P("out"))));
	const struct
	{
		const char* Link;
		const char* LeadsTo;
		bool ShownByWine, ReplacedByWine;
	} Cases[] = {
		{ "file.txt", "../real/target.txt", true, true },
		{ "folder.txt", "../real/folder", true, false },
		{ "nowhere.txt", "../real/missing.txt", false, false },
	};
	INT NumLinks = 0;
	for (const auto& C : Cases)
	{
		SCOPED_TRACE(C.Link);
		if (UnderWine() && !C.ShownByWine)
			continue;
		NumLinks++;
		ASSERT_TRUE(MakeSymbolicLink(P("out"), C.Link, C.LeadsTo));
		const std::string Link = JoinPath(P("out"), C.Link);
		const bool Replaced = !UnderWine() || C.ReplacedByWine;
		EXPECT_EQ(!!appSaveTextFile(FString(TEXT("new")), *ToF(Link)), Replaced);
		EXPECT_EQ(PlatIsLink(*ToF(Link)), !Replaced);
		if (Replaced)
		{
			std::string Bytes;
			EXPECT_TRUE(ReadFileBytes(Link, Bytes));
			EXPECT_EQ(Bytes, "new");
		}
	}
	std::string Bytes;
	ASSERT_TRUE(ReadFileBytes(Real, Bytes));
	EXPECT_EQ(Bytes, "old");
	PlatClearAttributes(*ToF(Real));
	TArray<FString> Beside;
	GFileManager->FindFiles(Beside, *ToF(JoinPath(P("real"), "*")), 1, 1);
	std::vector<std::string> Names;
	for (const FString& Name : Beside)
		Names.push_back(ToStd(Name));
	std::sort(Names.begin(), Names.end());
	EXPECT_EQ(Names, (std::vector<std::string>{ "folder", "target.txt" }));
	TArray<FString> InFolder;
	GFileManager->FindFiles(InFolder, *ToF(JoinPath(P("real/folder"), "*")), 1, 1);
	EXPECT_EQ(InFolder.Num(), 0);
	TArray<FString> Inside;
	GFileManager->FindFiles(Inside, *ToF(JoinPath(P("out"), "*")), 1, 1);
	EXPECT_EQ(Inside.Num(), NumLinks);
}

// The new file has the old one's permission bits. The Windows API has no call
// for the host's bits that Wine keeps, so there only the attributes travel.
TEST_F(TextFile, NewFileKeepsTheOldOnesPermissions)
{
	if (UnderWine())
		GTEST_SKIP() << "no permission bits beyond the read-only attribute through Wine";
	const struct
	{
		const char* Name;
		mode_t Mode;
	} Cases[] = {
		{ "private.txt", 0600 },
		{ "group.txt", 0640 },
		{ "script.txt", 0755 },
	};
	for (const auto& C : Cases)
	{
		ASSERT_TRUE(WriteFileBytes(P(C.Name), "old"));
		ASSERT_EQ(chmod(P(C.Name).c_str(), C.Mode), 0);
		ASSERT_TRUE(appSaveTextFile(FString(TEXT("new")), *ToF(P(C.Name))));
		struct stat St;
		ASSERT_EQ(stat(P(C.Name).c_str(), &St), 0);
		EXPECT_EQ(St.st_mode & 07777, C.Mode) << C.Name;
		EXPECT_EQ(Contents(C.Name), "new") << C.Name;
	}
}
