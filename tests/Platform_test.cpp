// The platform layer as its callers rely on it, on real files in a scratch
// folder: the Windows error codes the runtime tests for, create modes and
// sharing, read-only files, wildcards, the atomic replace, 64 KB regions, and
// child processes (this executable, started again as the child).
#include "UnPlatform.h"
#include "../Core/Platform/FilesInFlight.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#if !defined(_WIN32)
#include "../Core/Platform/Posix/Common.h"
#include <sys/mman.h>
#include <unistd.h>
#else
// The two calls the affinity test makes, declared here: windows.h clashes
// with the runtime's own TCHAR and DWORD.
extern "C" __declspec(dllimport) int __stdcall GetProcessAffinityMask(void* Process,
                                                                      uintptr_t* ProcessMask,
                                                                      uintptr_t* SystemMask);
extern "C" __declspec(dllimport) int __stdcall SetProcessAffinityMask(void* Process,
                                                                      uintptr_t Mask);
#endif
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
typedef std::u16string FText;

FText U(const char* Ascii)
{
	return FText(Ascii, Ascii + strlen(Ascii));
}

// Plain UTF-8, to compare what a child wrote with what it was given.
std::string Utf8(const FText& Text)
{
	std::string Out;
	for (size_t i = 0; i < Text.size(); i++)
	{
		uint32_t C = Text[i];
		if (C >= 0xD800 && C < 0xDC00 && i + 1 < Text.size())
			C = 0x10000 + ((C - 0xD800) << 10) + (Text[++i] - 0xDC00);
		if (C < 0x80)
			Out += char(C);
		else if (C < 0x800)
			Out += { char(0xC0 | (C >> 6)), char(0x80 | (C & 0x3F)) };
		else if (C < 0x10000)
			Out +=
			    { char(0xE0 | (C >> 12)), char(0x80 | ((C >> 6) & 0x3F)), char(0x80 | (C & 0x3F)) };
		else
			Out += { char(0xF0 | (C >> 18)), char(0x80 | ((C >> 12) & 0x3F)),
				     char(0x80 | ((C >> 6) & 0x3F)), char(0x80 | (C & 0x3F)) };
	}
	return Out;
}

bool WriteWhole(const FText& Path, const std::string& Bytes)
{
	PlatFile File = PlatOpenWrite(Path.c_str(), PLAT_CREATE_ALWAYS, false);
	if (!File)
		return false;
	int32_t Written = 0;
	const bool Ok = PlatWrite(File, Bytes.data(), int32_t(Bytes.size()), &Written)
	                && Written == int32_t(Bytes.size());
	return PlatClose(File) && Ok;
}

// The file's bytes, or "<missing>" when it cannot be opened.
std::string ReadWhole(const FText& Path)
{
	PlatFile File = PlatOpenRead(Path.c_str());
	if (!File)
		return "<missing>";
	std::string Bytes(size_t(PlatFileSize(File)), '\0');
	int32_t Read = 0;
	PlatRead(File, &Bytes[0], int32_t(Bytes.size()), &Read);
	PlatClose(File);
	Bytes.resize(size_t(Read));
	return Bytes;
}

void RemoveTree(const FText& Dir)
{
	char16_t Name[260];
	bool IsDir = false;
	std::vector<std::pair<FText, bool>> Entries;
	if (PlatFind Find = PlatFindFirst((Dir + u"*").c_str(), Name, 260, &IsDir))
	{
		do
			if (FText(Name) != u"." && FText(Name) != u"..")
				Entries.push_back({ Dir + Name, IsDir });
		while (PlatFindNext(Find, Name, 260, &IsDir));
		PlatFindClose(Find);
	}
	for (const auto& Entry : Entries)
		if (Entry.second)
			RemoveTree(Entry.first + u"\\");
		else
		{
			PlatClearAttributes(Entry.first.c_str());
			PlatDeleteFile(Entry.first.c_str());
		}
	PlatRemoveDirectory(Dir.substr(0, Dir.size() - 1).c_str());
}

// A fresh folder per test. Paths below it are written the Windows way, with
// '\\', which the POSIX backend must accept.
class PlatformTest : public ::testing::Test
{
protected:
	FText Root;

	void SetUp() override
	{
		char16_t Temp[1024];
		const int Len = PlatTempDirectory(Temp, 1024);
		ASSERT_GT(Len, 0);
		ASSERT_TRUE(Temp[Len - 1] == u'/' || Temp[Len - 1] == u'\\');
		for (int Attempt = 0; Root.empty(); Attempt++)
		{
			ASSERT_LT(Attempt, 100);
			const FText Dir = Temp + U("meshtool-platform-")
			                  + U(std::to_string(PlatMilliseconds()).c_str()) + u"-"
			                  + U(std::to_string(Attempt).c_str());
			if (PlatCreateDirectory(Dir.c_str()))
				Root = Dir + u"\\";
			else
				ASSERT_EQ(PlatGetLastError(), PLAT_ERROR_ALREADY_EXISTS);
		}
	}
	void TearDown() override
	{
		if (!Root.empty())
			RemoveTree(Root);
	}
	FText At(const char* Name) const { return Root + U(Name); }
};

/*-----------------------------------------------------------------------------
	Error codes.
-----------------------------------------------------------------------------*/

struct FErrorCase
{
	const char* What;
	uint32_t Code;
	bool (*Fails)(const PlatformTest& T, const FText& Root);
};

bool OpenReadFails(const FText& Path)
{
	PlatFile File = PlatOpenRead(Path.c_str());
	if (File)
		PlatClose(File);
	return !File;
}

bool OpenWriteFails(const FText& Path, EPlatCreate Mode)
{
	PlatFile File = PlatOpenWrite(Path.c_str(), Mode, false);
	if (File)
		PlatClose(File);
	return !File;
}

const FErrorCase ErrorCases[] = {
	{ "read a missing file", PLAT_ERROR_FILE_NOT_FOUND,
	  [](const PlatformTest&, const FText& R) { return OpenReadFails(R + u"missing.txt"); } },
	{ "read in a missing folder", PLAT_ERROR_PATH_NOT_FOUND,
	  [](const PlatformTest&, const FText& R) { return OpenReadFails(R + u"nodir\\file.txt"); } },
	{ "read a directory", PLAT_ERROR_ACCESS_DENIED,
	  [](const PlatformTest&, const FText& R) { return OpenReadFails(R + u"full"); } },
	{ "create-new over a file", PLAT_ERROR_FILE_EXISTS,
	  [](const PlatformTest&, const FText& R)
	  { return OpenWriteFails(R + u"file.txt", PLAT_CREATE_NEW); } },
	{ "write in a missing folder", PLAT_ERROR_PATH_NOT_FOUND,
	  [](const PlatformTest&, const FText& R)
	  { return OpenWriteFails(R + u"nodir\\x.txt", PLAT_CREATE_ALWAYS); } },
	{ "truncate a read-only file", PLAT_ERROR_ACCESS_DENIED,
	  [](const PlatformTest&, const FText& R)
	  { return OpenWriteFails(R + u"ro.txt", PLAT_CREATE_ALWAYS); } },
	{ "append to a read-only file", PLAT_ERROR_ACCESS_DENIED,
	  [](const PlatformTest&, const FText& R)
	  { return OpenWriteFails(R + u"ro.txt", PLAT_OPEN_ALWAYS); } },
	{ "delete a read-only file", PLAT_ERROR_ACCESS_DENIED,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatDeleteFile((R + u"ro.txt").c_str()); } },
	{ "delete a missing file", PLAT_ERROR_FILE_NOT_FOUND,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatDeleteFile((R + u"missing.txt").c_str()); } },
	{ "create an existing folder", PLAT_ERROR_ALREADY_EXISTS,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatCreateDirectory((R + u"full").c_str()); } },
	{ "create a folder over a file", PLAT_ERROR_ALREADY_EXISTS,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatCreateDirectory((R + u"file.txt").c_str()); } },
	{ "create a folder in a missing one", PLAT_ERROR_PATH_NOT_FOUND,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatCreateDirectory((R + u"nodir\\sub").c_str()); } },
	{ "remove a folder that is not empty", PLAT_ERROR_DIR_NOT_EMPTY,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatRemoveDirectory((R + u"full").c_str()); } },
	{ "remove a missing folder", PLAT_ERROR_FILE_NOT_FOUND,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatRemoveDirectory((R + u"missing").c_str()); } },
	{ "copy onto a file, failing if it exists", PLAT_ERROR_FILE_EXISTS,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatCopyFile((R + u"file.txt").c_str(), (R + u"other.txt").c_str(), true); } },
	{ "copy onto a read-only file", PLAT_ERROR_ACCESS_DENIED,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatCopyFile((R + u"ro.txt").c_str(), (R + u"other.txt").c_str(), false); } },
	{ "copy a missing file", PLAT_ERROR_FILE_NOT_FOUND,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatCopyFile((R + u"new.txt").c_str(), (R + u"missing.txt").c_str(), false); } },
	{ "move onto a file", PLAT_ERROR_ALREADY_EXISTS,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatMoveFile((R + u"file.txt").c_str(), (R + u"other.txt").c_str()); } },
	{ "move a missing file", PLAT_ERROR_FILE_NOT_FOUND,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatMoveFile((R + u"new.txt").c_str(), (R + u"missing.txt").c_str()); } },
	{ "replace a read-only file", PLAT_ERROR_ACCESS_DENIED,
	  [](const PlatformTest&, const FText& R)
	  { return !PlatReplaceFile((R + u"ro.txt").c_str(), (R + u"other.txt").c_str()); } },
	{ "attributes of a missing file", PLAT_ERROR_FILE_NOT_FOUND,
	  [](const PlatformTest&, const FText& R)
	  {
	      uint32_t A;
	      return !PlatGetAttributes((R + u"missing.txt").c_str(), &A);
	  } },
	{ "find in a missing folder", PLAT_ERROR_PATH_NOT_FOUND,
	  [](const PlatformTest&, const FText& R)
	  {
	      char16_t N[260];
	      return !PlatFindFirst((R + u"nodir\\*").c_str(), N, 260, nullptr);
	  } },
	{ "find with no match", PLAT_ERROR_FILE_NOT_FOUND,
	  [](const PlatformTest&, const FText& R)
	  {
	      char16_t N[260];
	      return !PlatFindFirst((R + u"*.none").c_str(), N, 260, nullptr);
	  } },
	{ "an empty path", PLAT_ERROR_PATH_NOT_FOUND,
	  [](const PlatformTest&, const FText&) { return OpenReadFails(u""); } },
};

TEST_F(PlatformTest, FailuresReportTheWindowsErrorCode)
{
	ASSERT_TRUE(WriteWhole(At("file.txt"), "file"));
	ASSERT_TRUE(WriteWhole(At("other.txt"), "other"));
	ASSERT_TRUE(WriteWhole(At("ro.txt"), "read-only"));
	ASSERT_TRUE(PlatMakeReadOnly(At("ro.txt").c_str()));
	ASSERT_TRUE(PlatCreateDirectory(At("full").c_str()));
	ASSERT_TRUE(WriteWhole(At("full\\inside.txt"), ""));

	for (bool Wide : { true, false })
	{
		const FApiChoice Api(Wide);
		for (const FErrorCase& Case : ErrorCases)
		{
			PlatSetLastError(0);
			EXPECT_TRUE(Case.Fails(*this, Root)) << Case.What << ApiName(Wide);
			EXPECT_EQ(PlatGetLastError(), Case.Code) << Case.What << ApiName(Wide);
		}
	}

	// No failed call touched what it refused.
	EXPECT_EQ(ReadWhole(At("file.txt")), "file");
	EXPECT_EQ(ReadWhole(At("other.txt")), "other");
	EXPECT_EQ(ReadWhole(At("ro.txt")), "read-only");
	EXPECT_EQ(ReadWhole(At("full\\inside.txt")), "");
	EXPECT_EQ(ReadWhole(At("new.txt")), "<missing>");
}

TEST(Platform, ErrorTextsAreSingleLinesAndLeaveTheLastError)
{
	for (bool Wide : { true, false })
	{
		const FApiChoice Api(Wide);
		for (uint32_t Code :
		     { PLAT_ERROR_SUCCESS, PLAT_ERROR_FILE_NOT_FOUND, PLAT_ERROR_PATH_NOT_FOUND,
		       PLAT_ERROR_ACCESS_DENIED, PLAT_ERROR_FILE_EXISTS, PLAT_ERROR_ALREADY_EXISTS,
		       PLAT_ERROR_DIR_NOT_EMPTY, PLAT_ERROR_DISK_FULL })
		{
			char16_t Text[1024];
			PlatSetLastError(1234);
			const int Len = PlatErrorText(Code, Text, 1024);
			EXPECT_EQ(PlatGetLastError(), 1234u);
			const FText Got(Text);
			EXPECT_GT(Len, 0) << Code;
			EXPECT_EQ(size_t(Len), Got.size()) << Code;
			EXPECT_EQ(Got.find_first_of(u"\r\n"), FText::npos) << Code;
		}
		// A code the system has no message for: empty text.
		char16_t Text[64] = u"x";
		EXPECT_EQ(PlatErrorText(0x2000ABCDu, Text, 64), 0);
		EXPECT_EQ(Text[0], 0);
	}
}

/*-----------------------------------------------------------------------------
	Opening, sharing and attributes.
-----------------------------------------------------------------------------*/

TEST_F(PlatformTest, CreateModesAndAppend)
{
	const FText Path = At("modes.bin");
	for (bool Wide : { true, false })
	{
		const FApiChoice Api(Wide);
		PlatDeleteFile(Path.c_str());
		// Open-always creates a missing file; create-new creates too.
		PlatFile File = PlatOpenWrite(Path.c_str(), PLAT_OPEN_ALWAYS, false);
		ASSERT_TRUE(File);
		EXPECT_EQ(PlatFileSize(File), 0);
		ASSERT_TRUE(PlatWrite(File, "abc", 3, nullptr));
		ASSERT_TRUE(PlatClose(File));

		// Append: open-always keeps the bytes, the end is where writing resumes.
		File = PlatOpenWrite(Path.c_str(), PLAT_OPEN_ALWAYS, true);
		ASSERT_TRUE(File);
		int64_t End = -1;
		ASSERT_TRUE(PlatSeek(File, 0, 2, &End));
		EXPECT_EQ(End, 3);
		int32_t Written = 0;
		ASSERT_TRUE(PlatWrite(File, "de", 2, &Written));
		EXPECT_EQ(Written, 2);
		ASSERT_TRUE(PlatClose(File));
		EXPECT_EQ(ReadWhole(Path), "abcde");

		// Create-always truncates.
		File = PlatOpenWrite(Path.c_str(), PLAT_CREATE_ALWAYS, false);
		ASSERT_TRUE(File);
		EXPECT_EQ(PlatFileSize(File), 0);
		ASSERT_TRUE(PlatClose(File));

		PlatDeleteFile(Path.c_str());
		File = PlatOpenWrite(Path.c_str(), PLAT_CREATE_NEW, false);
		ASSERT_TRUE(File);
		ASSERT_TRUE(PlatClose(File));
		EXPECT_EQ(ReadWhole(Path), "");
	}

	// Reads past the end stop there; seeks are absolute or from the end.
	ASSERT_TRUE(WriteWhole(Path, "0123456789"));
	PlatFile File = PlatOpenRead(Path.c_str());
	ASSERT_TRUE(File);
	char Buf[16] = {};
	int32_t Read = -1;
	int64_t Pos = -1;
	ASSERT_TRUE(PlatSeek(File, -4, 2, &Pos));
	EXPECT_EQ(Pos, 6);
	ASSERT_TRUE(PlatRead(File, Buf, 16, &Read));
	EXPECT_EQ(std::string(Buf, size_t(Read)), "6789");
	ASSERT_TRUE(PlatRead(File, Buf, 16, &Read));
	EXPECT_EQ(Read, 0);
	ASSERT_TRUE(PlatSeek(File, 1, 0, &Pos));
	ASSERT_TRUE(PlatRead(File, Buf, 2, &Read));
	EXPECT_EQ(std::string(Buf, size_t(Read)), "12");
	EXPECT_FALSE(PlatSeek(File, -1, 0, nullptr));
	EXPECT_TRUE(PlatClose(File));
}

// Readers share reading only, so a file being written cannot be opened again
// (whether or not its writer allows reading) and an open file cannot be deleted.
TEST_F(PlatformTest, SharingFollowsWindowsRules)
{
	const FText Path = At("shared.txt");
	ASSERT_TRUE(WriteWhole(Path, "kept"));

	for (bool AllowRead : { true, false })
	{
		PlatFile Writer = PlatOpenWrite(Path.c_str(), PLAT_OPEN_ALWAYS, AllowRead);
		ASSERT_TRUE(Writer);
		EXPECT_FALSE(PlatOpenRead(Path.c_str()));
		EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SHARING_VIOLATION);
		EXPECT_FALSE(PlatOpenWrite(Path.c_str(), PLAT_OPEN_ALWAYS, true));
		EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SHARING_VIOLATION);
		EXPECT_TRUE(PlatClose(Writer));
	}

	PlatFile First = PlatOpenRead(Path.c_str());
	PlatFile Second = PlatOpenRead(Path.c_str());
	ASSERT_TRUE(First);
	ASSERT_TRUE(Second);
	// Refused before it could truncate.
	EXPECT_FALSE(PlatOpenWrite(Path.c_str(), PLAT_CREATE_ALWAYS, true));
	EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SHARING_VIOLATION);
	EXPECT_FALSE(PlatDeleteFile(Path.c_str()));
	EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_SHARING_VIOLATION);
	PlatClose(First);
	PlatClose(Second);
	EXPECT_EQ(ReadWhole(Path), "kept");
	EXPECT_TRUE(PlatDeleteFile(Path.c_str()));
}

TEST_F(PlatformTest, ReadAtPlacesReadsFromSeveralThreadsAtOnce)
{
	// A pattern that differs at every offset a slip of a few bytes would hit.
	std::string Bytes(3 * 65536 + 123, '\0');
	for (size_t i = 0; i < Bytes.size(); i++)
		Bytes[i] = char((i * 7 + i / 251) & 0xFF);
	const FText Path = Root + u"data.bin";
	ASSERT_TRUE(WriteWhole(Path, Bytes));
	PlatFile File = PlatOpenRead(Path.c_str());
	ASSERT_TRUE(File);

	std::atomic<int> Wrong{ 0 };
	std::vector<std::thread> Readers;
	for (int t = 0; t < 4; t++)
		Readers.emplace_back(
		    [&, t]
		    {
			    for (int Round = 0; Round < 50; Round++)
			    {
				    const int64_t At = (t * 40009 + Round * 3001) % int64_t(Bytes.size() - 5000);
				    char Got[5000];
				    int32_t Count = 0;
				    if (!PlatReadAt(File, At, Got, sizeof(Got), &Count) || Count != 5000
				        || memcmp(Got, Bytes.data() + At, sizeof(Got)) != 0)
					    Wrong++;
			    }
		    });
	for (std::thread& Reader : Readers)
		Reader.join();
	EXPECT_EQ(Wrong.load(), 0);

	// Short only at the end; nothing at or past it.
	char Tail[200];
	int32_t Count = -1;
	EXPECT_TRUE(PlatReadAt(File, int64_t(Bytes.size()) - 50, Tail, sizeof(Tail), &Count));
	EXPECT_EQ(Count, 50);
	EXPECT_EQ(std::string(Tail, 50), Bytes.substr(Bytes.size() - 50));
	EXPECT_TRUE(PlatReadAt(File, int64_t(Bytes.size()) + 10, Tail, sizeof(Tail), &Count));
	EXPECT_EQ(Count, 0);
	EXPECT_FALSE(PlatReadAt(File, -1, Tail, sizeof(Tail), &Count));
	EXPECT_EQ(PlatGetLastError(), uint32_t(PLAT_ERROR_INVALID_PARAMETER));
	EXPECT_TRUE(PlatClose(File));
	EXPECT_FALSE(PlatReadAt(nullptr, 0, Tail, sizeof(Tail), &Count));
	EXPECT_EQ(PlatGetLastError(), uint32_t(PLAT_ERROR_INVALID_HANDLE));
}

// Asking ahead counts what the file holds from the offset on, in pieces of
// the caller's scratch where the backend reads, and leaves the bytes as
// they are for the read that follows.
TEST_F(PlatformTest, ReadAheadAsksForWhatTheFileHolds)
{
	const std::string Bytes(100000, 'r');
	const FText Path = Root + u"ahead.bin";
	ASSERT_TRUE(WriteWhole(Path, Bytes));
	PlatFile File = PlatOpenRead(Path.c_str());
	ASSERT_TRUE(File);
	char Scratch[4096];
	const struct
	{
		int64_t Offset, Length, Asked;
	} Cases[] = {
		{ 0, 100000, 100000 }, { 0, 1 << 20, 100000 }, { 99990, 50, 10 }, { 100000, 10, 0 },
		{ 200000, 10, 0 },     { -1, 10, 0 },          { 10, 0, 0 },
	};
	for (const auto& Case : Cases)
		EXPECT_EQ(PlatReadAhead(File, Case.Offset, Case.Length, Scratch, sizeof(Scratch)),
		          Case.Asked)
		    << Case.Offset << " " << Case.Length;
	char Got[16];
	int32_t Count = 0;
	EXPECT_TRUE(PlatReadAt(File, 99990, Got, sizeof(Got), &Count));
	EXPECT_EQ(std::string(Got, (size_t)Count), Bytes.substr(99990));
	EXPECT_TRUE(PlatClose(File));
}

TEST_F(PlatformTest, AViewOfAFileHoldsItsBytesWhereverItStarts)
{
	// Offsets off every boundary the systems map from (a page, 64 KB), a
	// view that outlives its handle and pages dropped in pieces (they read
	// the same again); nothing past the file's end.
	std::string Bytes(5 * 65536 + 4321, '\0');
	for (size_t i = 0; i < Bytes.size(); i++)
		Bytes[i] = char((i * 13 + i / 509) & 0xFF);
	const FText Path = Root + u"view.bin";
	ASSERT_TRUE(WriteWhole(Path, Bytes));
	PlatFile File = PlatOpenRead(Path.c_str());
	ASSERT_TRUE(File);
	struct FCase
	{
		int64_t Offset, Length;
	};
	const FCase Cases[] = { { 0, 1 },
		                    { 3, 65536 },
		                    { 65535, 70001 },
		                    { 131073, 200000 },
		                    { int64_t(Bytes.size()) - 7, 7 } };
	PlatView Kept;
	for (const FCase& Case : Cases)
	{
		PlatView View;
		ASSERT_TRUE(PlatMapView(File, Case.Offset, Case.Length, &View)) << Case.Offset;
		const std::string Want = Bytes.substr(size_t(Case.Offset), size_t(Case.Length));
		EXPECT_EQ(std::string(static_cast<const char*>(View.Data), size_t(Case.Length)), Want);
		PlatDropViewPages(View, 0, Case.Length / 2);
		PlatDropViewPages(View, Case.Length / 2, Case.Length);
		EXPECT_EQ(std::string(static_cast<const char*>(View.Data), size_t(Case.Length)), Want);
		if (Case.Offset == 65535)
			Kept = View;
		else
			PlatUnmapView(&View);
		EXPECT_FALSE(View.Base && Case.Offset != 65535);
	}
	for (const FCase& Past : { FCase{ int64_t(Bytes.size()) - 7, 8 }, FCase{ -1, 10 },
	                           FCase{ 0, 0 }, FCase{ int64_t(Bytes.size()) + 1, 1 } })
	{
		PlatView View;
		EXPECT_FALSE(PlatMapView(File, Past.Offset, Past.Length, &View)) << Past.Offset;
		EXPECT_EQ(PlatGetLastError(), uint32_t(PLAT_ERROR_INVALID_PARAMETER));
		EXPECT_FALSE(View.Base);
	}
	EXPECT_TRUE(PlatClose(File));
	EXPECT_EQ(std::string(static_cast<const char*>(Kept.Data), 70001), Bytes.substr(65535, 70001));
	PlatUnmapView(&Kept);
	EXPECT_FALSE(Kept.Base);
	EXPECT_TRUE(PlatDeleteFile(Path.c_str()));
}

// Another program cuts a file short while a view of it is open. Windows
// refuses; where the system lets it, a read of the pages it took reads zeros
// instead of ending the process, and the view says from then on that it
// lost bytes. A view of another file is not touched by the fault.
TEST_F(PlatformTest, AViewOfAFileCutShortReadsZerosAndSaysSo)
{
	const std::string Bytes(6 * 65536, 'v');
	const FText CutPath = At("cut.bin"), KeptPath = At("kept.bin");
	ASSERT_TRUE(WriteWhole(CutPath, Bytes));
	ASSERT_TRUE(WriteWhole(KeptPath, Bytes));
	PlatFile Cut = PlatOpenRead(CutPath.c_str()), Kept = PlatOpenRead(KeptPath.c_str());
	ASSERT_TRUE(Cut && Kept);
	PlatView CutView, KeptView;
	ASSERT_TRUE(PlatMapView(Cut, 0, int64_t(Bytes.size()), &CutView));
	ASSERT_TRUE(PlatMapView(Kept, 0, int64_t(Bytes.size()), &KeptView));
	const char* const CutBytes = static_cast<const char*>(CutView.Data);
	EXPECT_EQ(CutBytes[0], 'v');
	EXPECT_TRUE(PlatViewIntact(CutView));

	FText Slashed = CutPath;
	std::replace(Slashed.begin(), Slashed.end(), u'\\', u'/');
	std::error_code Error;
	std::filesystem::resize_file(std::filesystem::path(Slashed), 100, Error);
	if (Error)
	{
		EXPECT_TRUE(OnWindows()) << Error.message();
		EXPECT_EQ(std::string(CutBytes, Bytes.size()), Bytes);
		EXPECT_TRUE(PlatViewIntact(CutView));
	}
	else
	{
		// Past the page the cut falls in, every byte was lost; the first
		// reads of them fault, again and again after.
		const size_t Lost = 65536;
		EXPECT_EQ(std::string(CutBytes + Lost, Bytes.size() - Lost),
		          std::string(Bytes.size() - Lost, '\0'));
		EXPECT_FALSE(PlatViewIntact(CutView));
		EXPECT_EQ(CutBytes[Bytes.size() - 1], '\0');
	}
	EXPECT_EQ(std::string(static_cast<const char*>(KeptView.Data), Bytes.size()), Bytes);
	EXPECT_TRUE(PlatViewIntact(KeptView));
	PlatUnmapView(&CutView);
	PlatUnmapView(&KeptView);
	EXPECT_TRUE(PlatClose(Cut));
	EXPECT_TRUE(PlatClose(Kept));

	// A view made later in the same place starts intact.
	PlatFile Again = PlatOpenRead(KeptPath.c_str());
	ASSERT_TRUE(Again);
	PlatView AgainView;
	ASSERT_TRUE(PlatMapView(Again, 0, 4096, &AgainView));
	EXPECT_TRUE(PlatViewIntact(AgainView));
	PlatUnmapView(&AgainView);
	EXPECT_TRUE(PlatClose(Again));
}

TEST_F(PlatformTest, AttributesShowReadOnlyAndDirectory)
{
	ASSERT_TRUE(WriteWhole(At("a.txt"), "a"));
	ASSERT_TRUE(PlatCreateDirectory(At("dir").c_str()));
	for (bool Wide : { true, false })
	{
		const FApiChoice Api(Wide);
		uint32_t Attr = 0;
		ASSERT_TRUE(PlatGetAttributes(At("a.txt").c_str(), &Attr));
		EXPECT_EQ(Attr & (PLAT_ATTR_READONLY | PLAT_ATTR_DIRECTORY), 0u);
		ASSERT_TRUE(PlatGetAttributes(At("dir").c_str(), &Attr));
		EXPECT_EQ(Attr & (PLAT_ATTR_READONLY | PLAT_ATTR_DIRECTORY), uint32_t(PLAT_ATTR_DIRECTORY));

		ASSERT_TRUE(PlatMakeReadOnly(At("a.txt").c_str()));
		ASSERT_TRUE(PlatGetAttributes(At("a.txt").c_str(), &Attr));
		EXPECT_NE(Attr & PLAT_ATTR_READONLY, 0u);
		ASSERT_TRUE(PlatClearAttributes(At("a.txt").c_str()));
		ASSERT_TRUE(PlatGetAttributes(At("a.txt").c_str(), &Attr));
		EXPECT_EQ(Attr & PLAT_ATTR_READONLY, 0u);
	}
	// Cleared, the file can be written and deleted again.
	EXPECT_TRUE(WriteWhole(At("a.txt"), "b"));
	EXPECT_TRUE(PlatDeleteFile(At("a.txt").c_str()));
}

/*-----------------------------------------------------------------------------
	Moving, copying, replacing.
-----------------------------------------------------------------------------*/

TEST_F(PlatformTest, ReplaceCopyAndMove)
{
	ASSERT_TRUE(WriteWhole(At("target.txt"), "old contents"));
	ASSERT_TRUE(WriteWhole(At("target.tmp"), "new"));
	ASSERT_TRUE(PlatReplaceFile(At("target.txt").c_str(), At("target.tmp").c_str()));
	EXPECT_EQ(ReadWhole(At("target.txt")), "new");
	EXPECT_EQ(ReadWhole(At("target.tmp")), "<missing>");

	// A target that does not exist yet is no different.
	ASSERT_TRUE(WriteWhole(At("fresh.tmp"), "fresh"));
	ASSERT_TRUE(PlatReplaceFile(At("fresh.txt").c_str(), At("fresh.tmp").c_str()));
	EXPECT_EQ(ReadWhole(At("fresh.txt")), "fresh");

	// Copy overwrites unless told not to; a copy keeps the read-only attribute.
	ASSERT_TRUE(PlatCopyFile(At("fresh.txt").c_str(), At("target.txt").c_str(), false));
	EXPECT_EQ(ReadWhole(At("fresh.txt")), "new");
	ASSERT_TRUE(PlatMakeReadOnly(At("target.txt").c_str()));
	ASSERT_TRUE(PlatCopyFile(At("copy.txt").c_str(), At("target.txt").c_str(), true));
	uint32_t Attr = 0;
	ASSERT_TRUE(PlatGetAttributes(At("copy.txt").c_str(), &Attr));
	EXPECT_NE(Attr & PLAT_ATTR_READONLY, 0u);

	// Moving works on files and folders; the source is gone afterwards.
	ASSERT_TRUE(PlatMoveFile(At("moved.txt").c_str(), At("fresh.txt").c_str()));
	EXPECT_EQ(ReadWhole(At("moved.txt")), "new");
	EXPECT_EQ(ReadWhole(At("fresh.txt")), "<missing>");
	ASSERT_TRUE(PlatCreateDirectory(At("d1").c_str()));
	ASSERT_TRUE(PlatMoveFile(At("d2").c_str(), At("d1").c_str()));
	EXPECT_TRUE(PlatRemoveDirectory(At("d2").c_str()));
}

/*-----------------------------------------------------------------------------
	Finding files.
-----------------------------------------------------------------------------*/

// Sorted names, directories marked with a trailing '/'; "" when nothing matches.
std::string FindAll(const FText& Pattern)
{
	std::vector<std::string> Names;
	char16_t Name[260];
	bool IsDir = false;
	if (PlatFind Find = PlatFindFirst(Pattern.c_str(), Name, 260, &IsDir))
	{
		do
			Names.push_back(Utf8(Name) + (IsDir ? "/" : ""));
		while (PlatFindNext(Find, Name, 260, &IsDir));
		PlatFindClose(Find);
	}
	std::sort(Names.begin(), Names.end());
	std::string Joined;
	for (const std::string& Entry : Names)
		Joined += (Joined.empty() ? "" : " ") + Entry;
	return Joined;
}

// A file without a name shows nowhere until it is named, takes only a name
// that is free, and is gone when closed without one. Where the system has
// none the call says so, and the save makes a temporary file instead.
TEST_F(PlatformTest, UnnamedFilesTakeOnlyAFreeName)
{
	const PlatFile File = PlatCreateUnnamedFile(At("new.txt").c_str());
	if (!File)
	{
		EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_NOT_SUPPORTED);
		int Slot = 5;
		EXPECT_FALSE(PlatNameUnnamedFile(nullptr, At("new.txt").c_str(), &Slot));
		EXPECT_EQ(Slot, -1);
		return;
	}
	int32_t Written = 0;
	ASSERT_TRUE(PlatWrite(File, "bytes", 5, &Written));
	const std::string Before = FindAll(At("*"));
	EXPECT_EQ(Before.find(".txt"), std::string::npos) << Before;
	EXPECT_EQ(Before.find(".tmp"), std::string::npos) << Before;

	ASSERT_TRUE(WriteWhole(At("taken.txt"), "kept"));
	EXPECT_FALSE(PlatNameUnnamedFile(File, At("taken.txt").c_str(), nullptr));
	EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_ALREADY_EXISTS);
	EXPECT_EQ(ReadWhole(At("taken.txt")), "kept");
	int Slot = -1;
	ASSERT_TRUE(PlatNameUnnamedFile(File, At("new.txt").c_str(), &Slot));
	EXPECT_GE(Slot, 0);
	PlatDropFileInFlight(Slot);
	ASSERT_TRUE(PlatClose(File));
	EXPECT_EQ(ReadWhole(At("new.txt")), "bytes");

	const PlatFile Dropped = PlatCreateUnnamedFile(At("new.txt").c_str());
	ASSERT_NE(Dropped, nullptr);
	ASSERT_TRUE(PlatWrite(Dropped, "gone", 4, &Written));
	ASSERT_TRUE(PlatClose(Dropped));
	EXPECT_EQ(ReadWhole(At("new.txt")), "bytes");
}

TEST_F(PlatformTest, FindMatchesWildcardsInTheLastComponent)
{
	for (const char* File : { "a.obj", "b.obj", "c.txt", "noext", "sub\\inner.obj" })
		if (strncmp(File, "sub", 3) == 0)
		{
			ASSERT_TRUE(PlatCreateDirectory(At("sub").c_str()));
			ASSERT_TRUE(WriteWhole(At(File), "x"));
		}
		else
			ASSERT_TRUE(WriteWhole(At(File), "x"));

	const struct
	{
		const char* Mask;
		const char* Expected;
	} Cases[] = {
		{ "*", "../ ./ a.obj b.obj c.txt noext sub/" },
		{ "*.*", "../ ./ a.obj b.obj c.txt noext sub/" },
		{ "*.obj", "a.obj b.obj" },
		{ "?.txt", "c.txt" },
		{ "*b*", "a.obj b.obj sub/" },
		{ "s?b", "sub/" },
		{ "a.*", "a.obj" },
		{ "noext.*", "noext" },
		{ "*.", "../ ./ a.obj b.obj c.txt noext sub/" },
		{ "sub", "sub/" },
		{ "c.txt", "c.txt" },
		{ "sub\\*.obj", "inner.obj" },
		{ "z*", "" },
	};
	for (bool Wide : { true, false })
	{
		const FApiChoice Api(Wide);
		for (const auto& Case : Cases)
			EXPECT_EQ(FindAll(At(Case.Mask)), Case.Expected) << Case.Mask << ApiName(Wide);
	}
}

// A POSIX name's bytes that are no UTF-8 come as escapes and go back as
// those bytes: the file a listing names opens by that name, and a wildcard
// finds it. Bytes that are UTF-8 beside them stay characters.
TEST_F(PlatformTest, NamesThatAreNoUtf8ComeAndGoAsTheirBytes)
{
	if (WindowsBuild())
		GTEST_SKIP() << "Windows names are UTF-16";
	char16_t Wide[16] = {};
	ASSERT_EQ(PlatAnsiToWide("caf\xE9 \xC3\xA9\xED\xB3\xA9\xC3", Wide, 16), 11);
	EXPECT_EQ(FText(Wide), u"caf\xDCE9 \u00E9\xDCED\xDCB3\xDCA9\xDCC3");
	char Narrow[16] = {};
	ASSERT_EQ(PlatWideToAnsi(Wide, Narrow, 16), 12);
	EXPECT_STREQ(Narrow, "caf\xE9 \xC3\xA9\xED\xB3\xA9\xC3");

	ASSERT_TRUE(WriteWhole(Root + u"caf\xDCE9.pkg", "x"));
	char16_t Name[64];
	bool IsDir = true;
	const PlatFind Find = PlatFindFirst(At("caf*").c_str(), Name, 64, &IsDir);
	ASSERT_NE(Find, nullptr);
	EXPECT_EQ(FText(Name), u"caf\xDCE9.pkg");
	EXPECT_FALSE(IsDir);
	PlatFindClose(Find);
	EXPECT_EQ(ReadWhole(Root + Name), "x");
}

/*-----------------------------------------------------------------------------
	Memory, text, process facts.
-----------------------------------------------------------------------------*/

TEST(Platform, VirtualRegionsAreAlignedTo64KAndZeroed)
{
	EXPECT_EQ(PlatVirtualAlloc(0), nullptr);
	for (size_t Size : { size_t(1), size_t(4096), size_t(65535), size_t(65536), size_t(65537),
	                     size_t(3 * 65536 + 5), size_t(1) << 20 })
	{
		void* Regions[3];
		for (void*& Region : Regions)
		{
			Region = PlatVirtualAlloc(Size);
			ASSERT_NE(Region, nullptr) << Size;
			EXPECT_EQ(reinterpret_cast<uintptr_t>(Region) % 65536, 0u) << Size;
			unsigned char* Bytes = static_cast<unsigned char*>(Region);
			EXPECT_EQ(Bytes[0], 0);
			EXPECT_EQ(Bytes[Size - 1], 0);
			Bytes[0] = Bytes[Size - 1] = 0xAB;
		}
		for (void* Region : Regions)
			EXPECT_TRUE(PlatVirtualFree(Region, Size)) << Size;
	}
}

// Regions given back are handed out again: whatever the last owner wrote
// must be gone, and a pointer that is not the start of a region must be
// refused without harming the region it points into.
TEST(Platform, VirtualRegionsComeBackZeroedAndOnlyWholeRegionsAreFreed)
{
	const size_t Sizes[] = { 65536, 5 * 65536 + 100, size_t(1) << 20, size_t(20) << 20 };
	for (int Round = 0; Round < 2; Round++)
	{
		std::vector<unsigned char*> Regions;
		for (size_t Size : Sizes)
		{
			unsigned char* Region = static_cast<unsigned char*>(PlatVirtualAlloc(Size));
			ASSERT_NE(Region, nullptr) << Size;
			EXPECT_EQ(std::count(Region, Region + Size, 0), std::ptrdiff_t(Size))
			    << Size << " round " << Round;
			std::fill(Region, Region + Size, 0xAB);
			Regions.push_back(Region);
		}
		EXPECT_FALSE(PlatVirtualFree(Regions[1] + 65536, 65536));
		EXPECT_EQ(Regions[1][65536], 0xAB);
		for (size_t i = 0; i < Regions.size(); i++)
			EXPECT_TRUE(PlatVirtualFree(Regions[i], Sizes[i])) << Sizes[i];
		// A pool given back may stay warm, but it is not a region any more.
		EXPECT_FALSE(PlatVirtualFree(Regions[0], Sizes[0]));
	}

	// More than one reservation's worth, all distinct.
	std::vector<void*> Many;
	for (int i = 0; i < 100; i++)
	{
		Many.push_back(PlatVirtualAlloc(size_t(1) << 20));
		ASSERT_NE(Many.back(), nullptr) << i;
		static_cast<unsigned char*>(Many.back())[(size_t(1) << 20) - 1] = 1;
	}
	std::vector<void*> Sorted = Many;
	std::sort(Sorted.begin(), Sorted.end());
	for (size_t i = 1; i < Sorted.size(); i++)
		EXPECT_GE(static_cast<char*>(Sorted[i]) - static_cast<char*>(Sorted[i - 1]),
		          std::ptrdiff_t(1) << 20);
	for (void* Region : Many)
		EXPECT_TRUE(PlatVirtualFree(Region, size_t(1) << 20));
}

// A random mix of pool-sized and large regions, as an allocator asks for
// them: every region comes zeroed and no two regions share a byte (each
// region's marks must survive everything the others do); the same with
// helpers faulting the regions in while they are written and given back.
void UseRegionsAtRandom()
{
	struct FRegion
	{
		unsigned char* Base;
		size_t Size;
		unsigned char Mark;
	};
	auto Probes = [](const FRegion& R)
	{
		std::vector<size_t> At;
		for (size_t Offset = 0; Offset < R.Size; Offset += 4096)
			At.push_back(Offset);
		At.push_back(R.Size - 1);
		return At;
	};
	uint32_t Seed = 12345;
	auto Next = [&Seed](uint32_t Bound)
	{
		Seed = Seed * 1103515245u + 12345u;
		return (Seed >> 8) % Bound;
	};
	std::vector<FRegion> Live;
	for (int Step = 0; Step < 3000; Step++)
	{
		if (Live.size() < 48 && (Live.empty() || Next(3) != 0))
		{
			const size_t Size =
			    Next(20) == 0 ? (size_t(2) << 20) + Next(16u << 20) : size_t(1) + Next(20 * 65536);
			FRegion R{ static_cast<unsigned char*>(PlatVirtualAlloc(Size)), Size,
				       static_cast<unsigned char>(1 + Step % 255) };
			ASSERT_NE(R.Base, nullptr) << Size;
			ASSERT_EQ(reinterpret_cast<uintptr_t>(R.Base) % 65536, 0u);
			for (size_t At : Probes(R))
			{
				ASSERT_EQ(R.Base[At], 0) << "step " << Step << " size " << Size << " offset " << At;
				R.Base[At] = R.Mark;
			}
			Live.push_back(R);
		}
		else
		{
			const size_t Pick = Next(uint32_t(Live.size()));
			const FRegion R = Live[Pick];
			for (size_t At : Probes(R))
				ASSERT_EQ(R.Base[At], R.Mark)
				    << "step " << Step << " size " << R.Size << " offset " << At;
			ASSERT_TRUE(PlatVirtualFree(R.Base, R.Size));
			Live.erase(Live.begin() + std::ptrdiff_t(Pick));
		}
	}
	for (const FRegion& R : Live)
		EXPECT_TRUE(PlatVirtualFree(R.Base, R.Size));
}

TEST(Platform, RegionsKeptPastTheBudgetComeBackZeroed)
{
	// More than any budget of warm regions: with freed memory kept, every
	// one of them stays resident, and each must still come back zeroed.
	const size_t Size = size_t(1) << 20;
	std::vector<unsigned char*> Regions;
	PlatKeepFreedMemory(true);
	for (int i = 0; i < 48; i++)
	{
		unsigned char* Region = static_cast<unsigned char*>(PlatVirtualAlloc(Size));
		ASSERT_NE(Region, nullptr);
		std::fill(Region, Region + Size, 0xCD);
		Regions.push_back(Region);
	}
	for (unsigned char* Region : Regions)
		EXPECT_TRUE(PlatVirtualFree(Region, Size));
	PlatKeepFreedMemory(false);
	Regions.clear();
	for (int i = 0; i < 48; i++)
	{
		unsigned char* Region = static_cast<unsigned char*>(PlatVirtualAlloc(Size));
		ASSERT_NE(Region, nullptr);
		EXPECT_EQ(std::count(Region, Region + Size, 0), std::ptrdiff_t(Size)) << i;
		Regions.push_back(Region);
	}
	for (unsigned char* Region : Regions)
		EXPECT_TRUE(PlatVirtualFree(Region, Size));
}

TEST(Platform, VirtualRegionsStayDisjointUnderRandomUse)
{
	UseRegionsAtRandom();
}

TEST(Platform, CodePageConversionMeasuresAndConverts)
{
	EXPECT_EQ(PlatWideToAnsi(u"Mesh 01", nullptr, 0), 8);
	char Narrow[8] = "xxxxxxx";
	EXPECT_EQ(PlatWideToAnsi(u"Mesh 01", Narrow, 4), 8);
	EXPECT_STREQ(Narrow, "xxxxxxx"); // too small: measured only
	EXPECT_EQ(PlatWideToAnsi(u"Mesh 01", Narrow, 8), 8);
	EXPECT_STREQ(Narrow, "Mesh 01");

	char16_t Wide[8] = {};
	EXPECT_EQ(PlatAnsiToWide("Mesh 01", nullptr, 0), 8);
	EXPECT_EQ(PlatAnsiToWide("Mesh 01", Wide, 8), 8);
	EXPECT_EQ(FText(Wide), u"Mesh 01");
	EXPECT_EQ(PlatWideToAnsi(u"", Narrow, 8), 1);
	EXPECT_EQ(Narrow[0], 0);
}

TEST_F(PlatformTest, CurrentDirectoryAndExecutable)
{
	char16_t Saved[1024];
	ASSERT_GT(PlatGetCurrentDirectory(Saved, 1024), 0);
	char16_t Tiny[2];
	EXPECT_EQ(PlatGetCurrentDirectory(Tiny, 2), 0);

	// Relative paths resolve against the new current directory.
	ASSERT_TRUE(PlatSetCurrentDirectory(Root.c_str()));
	ASSERT_TRUE(WriteWhole(u"relative.txt", "here"));
	EXPECT_TRUE(PlatSetCurrentDirectory(Saved));
	EXPECT_EQ(ReadWhole(At("relative.txt")), "here");
	EXPECT_FALSE(PlatSetCurrentDirectory(u""));

	for (bool Wide : { true, false })
	{
		const FApiChoice Api(Wide);
		char16_t Exe[1024];
		const int Len = PlatExecutablePath(Exe, 1024);
		ASSERT_GT(Len, 0);
		EXPECT_EQ(size_t(Len), FText(Exe).size());
		EXPECT_NE(ReadWhole(Exe), "<missing>");
	}
}

/*-----------------------------------------------------------------------------
	Child processes. The child is this executable running the disabled test
	below; it reports its command line on standard output, writes a marker to
	standard error and ends with the code it was given.
-----------------------------------------------------------------------------*/

const char ChildFilter[] = "--gtest_filter=PlatformChild.DISABLED_Main";
const char ChildEnable[] = "--gtest_also_run_disabled_tests";

void WriteAtExit()
{
	PlatWriteStdout(u"AT-EXIT\n", 8);
}

TEST(PlatformChild, DISABLED_Main)
{
	char16_t Line[8192];
	PlatGetCommandLine(0, nullptr, Line, 8192);
	const FText Text(Line);
	const size_t Exit = Text.find(u"plat-exit=");
	ASSERT_NE(Exit, FText::npos);
	const int Code = atoi(Utf8(Text.substr(Exit + 10, 3)).c_str());

	const FText Report = u"CMDLINE[" + Text + u"]\n";
	PlatWriteStdout(Report.c_str(), int(Report.size()));
	fputs("STDERR-MARK\n", stderr);
	fflush(stderr);
	std::atexit(WriteAtExit);
	PlatExitProcess(Code);
}

// Says how many processors the process may use, for a parent that started
// it under an affinity of its choosing.
TEST(PlatformChild, DISABLED_Processors)
{
	const std::string Line = "PROCESSORS[" + std::to_string(PlatUsableProcessors()) + "]\n";
	const FText Text(Line.begin(), Line.end());
	PlatWriteStdout(Text.c_str(), int(Text.size()));
}

// The processors of the affinity, not the machine's: `taskset -c 0,1` gives
// 2 (or less where a cgroup quota allows less), `-c 0` gives 1; on Windows
// the process's affinity mask.
TEST_F(PlatformTest, UsableProcessorsAreThoseOfTheAffinity)
{
	uint32_t Machine = 0;
	PlatSystemInfo(nullptr, &Machine);
	const uint32_t Usable = PlatUsableProcessors();
	EXPECT_GE(Usable, 1u);
	EXPECT_LE(Usable, Machine);
	if (Machine < 2)
		GTEST_SKIP() << "one processor";
#if defined(_WIN32)
	// The pseudo-handle that stands for the calling process.
	void* const Self = reinterpret_cast<void*>(intptr_t(-1));
	uintptr_t Process = 0, System = 0;
	ASSERT_TRUE(GetProcessAffinityMask(Self, &Process, &System));
	uintptr_t Two = 0;
	for (uintptr_t Bit = 1, Taken = 0; Bit && Taken < 2; Bit <<= 1)
		if (Process & Bit)
		{
			Two |= Bit;
			Taken++;
		}
	if (!SetProcessAffinityMask(Self, Two))
		GTEST_SKIP() << "the affinity cannot be set here";
	const uint32_t UnderTwo = PlatUsableProcessors();
	SetProcessAffinityMask(Self, Process);
	EXPECT_EQ(UnderTwo, 2u);
#else
	if (access("/usr/bin/taskset", X_OK) != 0)
		GTEST_SKIP() << "no taskset";
	cpu_set_t Own;
	ASSERT_EQ(sched_getaffinity(0, sizeof(Own), &Own), 0);
	if (!CPU_ISSET(0, &Own) || !CPU_ISSET(1, &Own))
		GTEST_SKIP() << "processors 0 and 1 are not this process's";
	char16_t Exe[1024];
	ASSERT_GT(PlatExecutablePath(Exe, 1024), 0);
	const FText Output = At("processors.txt");
	const uint32_t Quota = PlatPosix::CgroupCpuLimit("");
	for (const char* List : { "0,1", "0" })
	{
		const uint32_t Set = List[1] ? 2 : 1;
		const uint32_t Expected = Quota && Quota < Set ? Quota : Set;
		const FText Cpus = U(List), Filter = U("--gtest_filter=PlatformChild.DISABLED_Processors"),
		            Enable = U(ChildEnable);
		const char16_t* Args[] = { u"-c", Cpus.c_str(), Exe, Filter.c_str(), Enable.c_str() };
		ASSERT_EQ(PlatRunProcess(u"/usr/bin/taskset", Args, 5, Output.c_str(), false), 0);
		EXPECT_NE(ReadWhole(Output).find("PROCESSORS[" + std::to_string(Expected) + "]"),
		          std::string::npos)
		    << List << ": " << ReadWhole(Output);
	}
#endif
}

#if !defined(_WIN32)
// A cgroup CPU quota bounds the processors, read from the process's own
// cgroup up to the top of its hierarchy, v2 and v1 (a hybrid system has
// both), in a tree of the kernel's files laid out below the test's folder.
TEST_F(PlatformTest, CgroupQuotasBoundTheProcessors)
{
	const std::string V2Mount = "30 1 0:26 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n";
	const std::string V1Mount =
	    "40 30 0:40 /docker/c1 /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - "
	    "cgroup cgroup rw,cpu,cpuacct\n"
	    "41 30 0:41 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
	const struct
	{
		const char* What;
		std::string Cgroup, Mounts;
		std::vector<std::pair<std::string, std::string>> Files;
		uint32_t Limit;
	} Cases[] = {
		{ "v2: the tightest of the cgroup and those above it",
		  "0::/job/task\n",
		  V2Mount,
		  { { "sys/fs/cgroup/job/cpu.max", "300000 100000\n" },
		    { "sys/fs/cgroup/job/task/cpu.max", "max 100000\n" },
		    { "sys/fs/cgroup/cpu.max", "800000 100000\n" } },
		  3 },
		{ "v2: a share of a processor rounds up",
		  "0::/a\n",
		  V2Mount,
		  { { "sys/fs/cgroup/a/cpu.max", "150000 100000\n" } },
		  2 },
		{ "v2: no quota",
		  "0::/a\n",
		  V2Mount,
		  { { "sys/fs/cgroup/a/cpu.max", "max 100000\n" } },
		  0 },
		{ "v1 in a container, whose cgroup is the top of the mount",
		  "12:cpu,cpuacct:/docker/c1\n0::/\n",
		  V1Mount,
		  { { "sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "400000\n" },
		    { "sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n" } },
		  4 },
		{ "v1: no quota",
		  "12:cpu,cpuacct:/docker/c1\n0::/\n",
		  V1Mount,
		  { { "sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n" },
		    { "sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n" } },
		  0 },
		{ "cpuset is not the cpu controller",
		  "3:cpuset:/\n",
		  "39 36 0:35 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n",
		  { { "sys/fs/cgroup/cpuset/cpu.cfs_quota_us", "100000\n" },
		    { "sys/fs/cgroup/cpuset/cpu.cfs_period_us", "100000\n" } },
		  0 },
		{ "no cgroups at all", "", "", {}, 0 },
	};
	int Tree = 0;
	for (const auto& C : Cases)
	{
		const FText Top = Root + U(("tree" + std::to_string(Tree++)).c_str());
		std::string TopBytes = Utf8(Top);
		std::replace(TopBytes.begin(), TopBytes.end(), '\\', '/');
		const auto Write = [&](const std::string& Path, const std::string& Bytes)
		{
			for (size_t At = Path.find('/'); At != std::string::npos; At = Path.find('/', At + 1))
				PlatCreateDirectory((Top + u"/" + U(Path.substr(0, At).c_str())).c_str());
			ASSERT_TRUE(WriteWhole(Top + u"/" + U(Path.c_str()), Bytes)) << Path;
		};
		ASSERT_TRUE(PlatCreateDirectory(Top.c_str()));
		if (!C.Cgroup.empty())
		{
			Write("proc/self/cgroup", C.Cgroup);
			Write("proc/self/mountinfo", C.Mounts);
		}
		for (const auto& File : C.Files)
			Write(File.first, File.second);
		EXPECT_EQ(PlatPosix::CgroupCpuLimit(TopBytes.c_str()), C.Limit) << C.What;
	}
}
#endif

FText Quoted(const FText& Arg)
{
	return Arg.empty() || Arg.find_first_of(u" \t") != FText::npos ? u"\"" + Arg + u"\"" : Arg;
}

TEST_F(PlatformTest, ChildProcessesGetTheirArgumentsAndExitCodes)
{
	char16_t Exe[1024];
	ASSERT_GT(PlatExecutablePath(Exe, 1024), 0);
	const FText Output = At("child out.txt");

	const struct
	{
		int Code;
		bool MergeStderr;
	} Cases[] = { { 0, false }, { 3, true }, { 42, false }, { 255, true } };
	for (const auto& Case : Cases)
	{
		const std::vector<FText> Args = { U(ChildFilter),
			                              U(ChildEnable),
			                              U(("plat-exit=" + std::to_string(Case.Code)).c_str()),
			                              u"two words",
			                              u"",
			                              u"tab\tinside",
			                              u"C:\\Pkg\\Meshes.pkg",
			                              u"\u00e9t\u00e9 \U0001F600" };
		std::vector<const char16_t*> Argv;
		FText Expected = Quoted(Exe);
		for (const FText& Arg : Args)
		{
			Argv.push_back(Arg.c_str());
			Expected += u" " + Quoted(Arg);
		}
		EXPECT_EQ(
		    PlatRunProcess(Exe, Argv.data(), int(Argv.size()), Output.c_str(), Case.MergeStderr),
		    Case.Code);

		const std::string Got = ReadWhole(Output);
		const size_t Start = Got.find("CMDLINE[");
		ASSERT_NE(Start, std::string::npos) << Got;
		// Redirected output too ends its lines the way of the system.
		const size_t End = Got.find(WindowsBuild() ? "]\r\n" : "]\n", Start);
		ASSERT_NE(End, std::string::npos) << Got;
		EXPECT_EQ(Got.substr(Start + 8, End - Start - 8), Utf8(Expected));
		EXPECT_EQ(Got.find("STDERR-MARK") != std::string::npos, Case.MergeStderr) << Got;
		EXPECT_EQ(Got.find("AT-EXIT"), std::string::npos) << "exit ran at-exit handlers";
	}

	const char16_t* NoArgs[] = { u"x" };
	EXPECT_EQ(PlatRunProcess(At("missing.exe").c_str(), NoArgs, 1, Output.c_str(), false), -1);
}

} // namespace

// A thread's write limit, as a full disk: a write puts out what fits and
// fails with the disk-full code; other threads and later writes past the
// lifting of the limit are untouched.
TEST_F(PlatformTest, WriteLimitFailsWritesAsAFullDisk)
{
	PlatFile File = PlatOpenWrite(At("limited.bin").c_str(), PLAT_CREATE_ALWAYS, false);
	ASSERT_NE(File, nullptr);
	PlatLimitWrites(10);
	int32_t Written = -1;
	EXPECT_TRUE(PlatWrite(File, "123456", 6, &Written));
	EXPECT_EQ(Written, 6);
	PlatSetLastError(0);
	EXPECT_FALSE(PlatWrite(File, "abcdef", 6, &Written));
	EXPECT_EQ(Written, 4);
	EXPECT_EQ(PlatGetLastError(), (uint32_t)PLAT_ERROR_DISK_FULL);
	EXPECT_FALSE(PlatWrite(File, "x", 1, &Written));
	EXPECT_EQ(Written, 0);
	PlatLimitWrites(-1);
	EXPECT_TRUE(PlatWrite(File, "!", 1, &Written));
	EXPECT_TRUE(PlatClose(File));
	EXPECT_EQ(ReadWhole(At("limited.bin")), "123456abcd!");
}

// With every slot taken, no file in flight is made, named or created: an
// interruption could not find it. A slot given back lets the next one be.
TEST_F(PlatformTest, NoFileInFlightIsMadeWithoutASlot)
{
	std::vector<int> Taken;
	for (int Slot; (Slot = PlatAddFileInFlight(At("held.tmp").c_str())) >= 0;)
		Taken.push_back(Slot);
	ASSERT_FALSE(Taken.empty());
	EXPECT_LE(Taken.size(), size_t(PLAT_FILES_IN_FLIGHT));
	int Slot = 7;
	EXPECT_EQ(PlatCreateFileInFlight(At("new.tmp").c_str(), &Slot), nullptr);
	EXPECT_EQ(PlatGetLastError(), PLAT_ERROR_TOO_MANY_OPEN);
	EXPECT_EQ(Slot, -1);
	const PlatFile Unnamed = PlatCreateUnnamedFile(At("named.tmp").c_str());
	if (Unnamed)
	{
		EXPECT_FALSE(PlatNameUnnamedFile(Unnamed, At("named.tmp").c_str(), &Slot));
		EXPECT_EQ(Slot, -1);
		EXPECT_TRUE(PlatClose(Unnamed));
	}
	EXPECT_EQ(FindAll(At("*.tmp")), "");

	PlatDropFileInFlight(Taken.back());
	Taken.pop_back();
	const PlatFile Made = PlatCreateFileInFlight(At("new.tmp").c_str(), &Slot);
	EXPECT_NE(Made, nullptr);
	EXPECT_GE(Slot, 1);
	for (int Held : Taken)
		PlatDropFileInFlight(Held);
	PlatDropFileInFlight(Slot);
	EXPECT_TRUE(PlatClose(Made));
	EXPECT_TRUE(PlatDeleteFile(At("new.tmp").c_str()));
}

namespace
{
// A long path of one character repeated: a reader that meets a path freed
// under it sees the allocator's bookkeeping, or another path, in part of it.
constexpr int PathChars = 2000;

struct FRegistryRace
{
	TFilesInFlight<char16_t> Registry{ [] {} };
	std::atomic<bool> Stop{ false };
	std::atomic<int> Torn{ 0 };
	std::atomic<int> Reads{ 0 };
	std::atomic<int> Releasers{ 0 };
};

void ReleaseAgainAndAgain(void* Arg)
{
	FRegistryRace& Race = *static_cast<FRegistryRace*>(Arg);
	// Slot 0 has one thread of its own, as the runtime's save had it.
	const bool OwnsMain = Race.Releasers++ == 0;
	for (int Round = 0; Round < 20000; Round++)
	{
		char16_t* Path = static_cast<char16_t*>(malloc((PathChars + 1) * sizeof(char16_t)));
		const char16_t Mark = char16_t('a' + Round % 26);
		for (int i = 0; i < PathChars; i++)
			Path[i] = Mark;
		Path[PathChars] = 0;
		Race.Registry.Drop(Race.Registry.Add(Path));
		if (OwnsMain && Round % 64 == 0)
		{
			char16_t* Main = static_cast<char16_t*>(malloc(2 * sizeof(char16_t)));
			Main[0] = Mark;
			Main[1] = 0;
			Race.Registry.SetMain(Main);
		}
	}
}

void ReadAgainAndAgain(void* Arg)
{
	FRegistryRace& Race = *static_cast<FRegistryRace*>(Arg);
	while (!Race.Stop.load())
	{
		Race.Registry.Holds(
		    [&Race](const char16_t* Path)
		    {
			    // Read to the end, as a comparison of a path with another does.
			    int Len = 0;
			    while (Path[Len])
				    Len++;
			    for (int i = 0; i < Len; i++)
				    if (Path[i] != Path[0])
				    {
					    Race.Torn++;
					    break;
				    }
			    if (Len != PathChars && Len != 1)
				    Race.Torn++;
			    return false;
		    });
		Race.Reads++;
	}
}
} // namespace

// Slots are given up and claimed again by other threads while a reader (the
// Windows console handler, or a check whether a path is in flight) goes
// through them: no path is freed while the reader may still read it.
TEST(FilesInFlight, ReadersNeverMeetAFreedPath)
{
	FRegistryRace* Race = new FRegistryRace;
	PlatThread Readers[2];
	for (PlatThread& Reader : Readers)
		Reader = PlatStartThread(ReadAgainAndAgain, Race);
	PlatThread Releasers[4];
	for (PlatThread& Releaser : Releasers)
		Releaser = PlatStartThread(ReleaseAgainAndAgain, Race);
	for (PlatThread Releaser : Releasers)
		PlatJoinThread(Releaser);
	Race->Stop = true;
	for (PlatThread Reader : Readers)
		PlatJoinThread(Reader);
	EXPECT_EQ(Race->Torn.load(), 0);
	EXPECT_GT(Race->Reads.load(), 0);
	Race->Registry.SetMain(nullptr);
	delete Race;
}
