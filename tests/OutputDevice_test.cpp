// Output devices: the redirector, the formatted entry points, the string
// device and the log file device.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <cctype>
#include <string>
#include <vector>

namespace
{
// Records every call, and can register a further device on the redirector it
// is served by, the first time it sees a line.
class FRecorder : public FOutputDevice
{
public:
	void Serialize(const TCHAR* Text, EName Event) override
	{
		Lines.push_back(ToStd(Text));
		Events.push_back(Event);
		// A recorder used without a redirector, as in the Logf tests, has both pointers null and
		// only records.
		if (AddOnFirstLine && Redirector)
		{
			// This runs while the redirector is still serving the current line, so its device list
			// grows under the loop that called here. Clearing the pointer afterwards keeps later
			// lines from registering the device again.
			Redirector->AddOutputDevice(AddOnFirstLine);
			AddOnFirstLine = nullptr;
		}
	}
	void Flush() override { Flushes++; }
	void TearDown() override { TearDowns++; }

	std::vector<std::string> Lines;
	std::vector<EName> Events;
	int Flushes = 0;
	int TearDowns = 0;
	FOutputDevice* AddOnFirstLine = nullptr;
	FOutputDeviceRedirector* Redirector = nullptr;
};

std::u16string Repeat(char16_t C, size_t Count)
{
	return std::u16string(Count, C);
}

// A failed read is recorded without ending the test, since a function that returns a value cannot
// use the ASSERT macros. Callers check the line count themselves before they index into the
// result.
std::string ReadAll(const std::string& Path)
{
	std::string Bytes;
	EXPECT_TRUE(ReadFileBytes(Path, Bytes)) << Path;
	return Bytes;
}

// The time stamp differs from run to run, so the line is compared with a pattern instead of a
// fixed text.
bool IsOpenLine(const std::string& Line)
{
	return Like(Line, "Log: Log file open, ##/##/## ##:##:##");
}
bool IsCloseLine(const std::string& Line)
{
	return Like(Line, "Log: Log file closed, ##/##/## ##:##:##");
}
} // namespace

/*-----------------------------------------------------------------------------
	Redirector.
-----------------------------------------------------------------------------*/

TEST(Redirector, RegistersOnceRemovesEveryOccurrenceAndIgnoresNull)
{
	FOutputDeviceRedirector Redirector;
	FRecorder A, B;
	Redirector.AddOutputDevice(&A);
	Redirector.AddOutputDevice(&A);
	Redirector.AddOutputDevice(nullptr);
	Redirector.AddOutputDevice(&B);
	// Of the four calls only the first &A and &B leave an entry; the repeated &A and the null
	// pointer add nothing. The check is fatal because a wrong count would make the checks below
	// meaningless.
	ASSERT_EQ(Redirector.Devices.Num(), 2);
	EXPECT_TRUE(Redirector.IsRedirectingTo(&A));

	Redirector.Serialize(TEXT("one"), NAME_Init);
	EXPECT_EQ(A.Lines, std::vector<std::string>{ "one" });
	EXPECT_EQ(A.Events, std::vector<EName>{ NAME_Init });
	EXPECT_EQ(B.Lines, std::vector<std::string>{ "one" });

	// A second registration can only come in behind AddOutputDevice's back;
	// removal must still take every one out and keep the others in order.
	Redirector.Devices.AddItem(&A);
	// The list is A, B, A at this point. Removing just the first match would leave B, A, and A
	// would go on receiving lines.
	Redirector.RemoveOutputDevice(&A);
	ASSERT_EQ(Redirector.Devices.Num(), 1);
	EXPECT_EQ(Redirector.Devices[0], &B);
	EXPECT_FALSE(Redirector.IsRedirectingTo(&A));
	Redirector.Serialize(TEXT("two"), NAME_Log);
	EXPECT_EQ(A.Lines.size(), 1u);
	EXPECT_EQ(B.Lines.size(), 2u);
}

TEST(Redirector, DeviceAddedDuringALineIsServedThatLine)
{
	FOutputDeviceRedirector Redirector;
	FRecorder First, Late;
	First.Redirector = &Redirector;
	First.AddOnFirstLine = &Late;
	Redirector.AddOutputDevice(&First);
	Redirector.Serialize(TEXT("line"), NAME_Log);
	// Late is appended while First is handling the line, so it is reached only if the loop looks
	// at the list's current length. A length or copy taken before the loop would leave Late.Lines
	// empty.
	EXPECT_EQ(Late.Lines, std::vector<std::string>{ "line" });
}

TEST(Redirector, FlushAndTearDownReachEveryDeviceThenTheListIsEmpty)
{
	FOutputDeviceRedirector Redirector;
	FRecorder A, B;
	Redirector.AddOutputDevice(&A);
	Redirector.AddOutputDevice(&B);
	Redirector.Flush();
	EXPECT_EQ(A.Flushes, 1);
	EXPECT_EQ(B.Flushes, 1);
	Redirector.TearDown();
	EXPECT_EQ(A.TearDowns, 1);
	EXPECT_EQ(B.TearDowns, 1);
	// Tearing down empties the list and also gives its storage back, which is why the capacity is
	// checked along with the count.
	EXPECT_EQ(Redirector.Devices.Num(), 0);
	EXPECT_EQ(Redirector.Devices.GetMax(), 0);
	// A redirector that has been torn down still accepts lines; with no devices left they simply
	// go nowhere.
	Redirector.Serialize(TEXT("after"), NAME_Log);
	EXPECT_TRUE(A.Lines.empty());
}

TEST(Redirector, GlobalLogIsTheStaticRedirector)
{
	EXPECT_EQ(GLog, &GLogRedirector);
	EXPECT_EQ(GNull, &GNullOut);
	EXPECT_EQ(GThrow, &GThrowOut);
}

/*-----------------------------------------------------------------------------
	Logf.
-----------------------------------------------------------------------------*/

TEST(Logf, DeliversTextsOfAnyLengthWhole)
{
	// Around each capacity the loop passes through, and far beyond.
	for (size_t Length : { 0u, 1u, 1022u, 1023u, 1024u, 2047u, 2048u, 5000u, 70000u })
	{
		// The closing mark comes last, so a text cut short at a buffer's end loses it and the
		// comparison fails. It also makes each text one character longer than the listed length:
		// 1023 gives 1024, and 0 gives just the mark.
		const std::u16string Text = Repeat(u'x', Length) + u"!";
		FRecorder Device;
		Device.Logf(NAME_Warning, TEXT("%s"), Text.c_str());
		// A text delivered in several pieces would give more than one line here, and none at all
		// would make the indexing below invalid.
		ASSERT_EQ(Device.Lines.size(), 1u) << Length;
		EXPECT_EQ(Device.Lines[0], ToStd(Text.c_str())) << Length;
		EXPECT_EQ(Device.Events[0], NAME_Warning);
	}
}

TEST(Logf, FormatsArgumentsAndDefaultsToLog)
{
	FRecorder Device;
	// The width of 5 pads 0.50 with one space, which joins the space already in the format; hence
	// two spaces after -12. The doubled percent sign prints as one. This form takes no event, so
	// the line arrives as NAME_Log.
	Device.Logf(TEXT("%s=%i %5.2f%%"), TEXT("Count"), -12, 0.5);
	ASSERT_EQ(Device.Lines.size(), 1u);
	EXPECT_EQ(Device.Lines[0], "Count=-12  0.50%");
	EXPECT_EQ(Device.Events[0], NAME_Log);
}

TEST(Logf, SuppressedEventIsDroppedByBothFormsAndByTheLogFile)
{
	FNameEntry* Entry = FName::GetEntry(NAME_ScriptLog);
	// The suppress flag sits on the shared name entry and so affects the whole process. The old
	// flags are kept here so they can be put back exactly.
	const DWORD Saved = Entry->Flags;
	Entry->Flags |= RF_NameSuppress;

	FRecorder Device;
	Device.Logf(NAME_ScriptLog, TEXT("dropped %i"), 1);
	Device.Logf(NAME_Log, TEXT("kept"));

	const std::string Dir = MakeTempDir("suppress");
	const std::string Path = JoinPath(Dir, "t.log");
	FOutputDeviceFile File(*ToF(Path));
	File.Serialize(TEXT("dropped"), NAME_ScriptLog);
	// This has to be sampled before the next line, which creates the file and would hide whether
	// the suppressed one had done so.
	const bool CreatedBySuppressed = FileExists(Path);
	File.Serialize(TEXT("kept"), NAME_Log);
	File.TearDown();

	// The flags go back before any check, because a failing ASSERT returns at once and would leave
	// the event suppressed for later tests.
	Entry->Flags = Saved;
	EXPECT_EQ(Device.Lines, std::vector<std::string>{ "kept" });
	EXPECT_FALSE(CreatedBySuppressed);
	const std::vector<std::string> Lines = SplitCrLf(ReadAll(Path));
	// Opening line, kept line and closing line make three; a suppressed line that got through
	// would be a fourth.
	ASSERT_EQ(Lines.size(), 3u);
	EXPECT_EQ(Lines[1], "Log: kept");
}

/*-----------------------------------------------------------------------------
	String and null devices.
-----------------------------------------------------------------------------*/

TEST(StringOutputDevice, CollectsPiecesWithoutSeparatorsWhateverTheEvent)
{
	FStringOutputDevice Out(TEXT("v 1"));
	Out.Logf(TEXT(" %i\n"), 2);
	Out.Serialize(TEXT("title"), NAME_Title);
	Out.Logf(NAME_Warning, TEXT("%s"), TEXT("w"));
	Out.Flush();
	Out.TearDown();
	// The pieces join in call order: the initial "v 1", then " 2" with its line break, then
	// "title", then "w". Title events are collected here although the log file ignores them, and
	// Flush and TearDown leave the text alone.
	EXPECT_EQ(ToStd(*Out), "v 1 2\ntitlew");
	FStringOutputDevice Empty;
	EXPECT_EQ(Empty.Len(), 0);
}

TEST(ThrowOut, ThrowsTheTextPointer)
{
	const TCHAR* Text = TEXT("thrown");
	try
	{
		GThrow->Serialize(Text, NAME_Log);
		ADD_FAILURE() << "no exception";
	}
	catch (const TCHAR* Caught)
	{
		// Comparing two pointers compares addresses, so this holds only if the very pointer passed
		// in is thrown, not a copy of the text.
		EXPECT_EQ(Caught, Text);
	}
}

/*-----------------------------------------------------------------------------
	Log file device.
-----------------------------------------------------------------------------*/

class LogFileTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Dir = MakeTempDir("logfile");
		// Only the name is formed here. The file must not exist yet, as several tests check which
		// call creates it.
		Path = JoinPath(Dir, "meshtool.log");
	}
	std::string Dir;
	std::string Path;
};

TEST_F(LogFileTest, FirstLineTruncatesAnOldLogAndFollowsTheOpeningLine)
{
	// The old content is far longer than the two new lines, so if it were merely overwritten from
	// the start, its tail would show up in the file.
	ASSERT_TRUE(WriteFileBytes(Path, std::string(5000, 'o')));
	FOutputDeviceFile Device(*ToF(Path));
	EXPECT_FALSE(Device.WasOpened);
	Device.Serialize(TEXT("first"), NAME_Init);
	EXPECT_TRUE(Device.WasOpened);
	// Flushed after every line: the bytes are there while the file is open.
	const std::vector<std::string> Lines = SplitCrLf(ReadAll(Path));
	ASSERT_EQ(Lines.size(), 2u);
	EXPECT_TRUE(IsOpenLine(Lines[0])) << Lines[0];
	EXPECT_EQ(Lines[1], "Init: first");
	Device.TearDown();
}

TEST_F(LogFileTest, OneBytePerCharacterWith7FAboveLatin1)
{
	FOutputDeviceFile Device(*ToF(Path));
	// The last four values before 'z' are above 0xFF and become 7F each. The pair 0xD83D, 0xDE00
	// is one character in UTF-16 but two units, so it gives two of those bytes; 0x80 to 0xFF pass
	// through unchanged.
	const TCHAR Text[] = { 'a', 0x80, 0xE9, 0xFF, 0x100, 0x4E2D, 0xD83D, 0xDE00, 'z', 0 };
	Device.Serialize(Text, NAME_Log);
	Device.TearDown();
	const std::vector<std::string> Lines = SplitCrLf(ReadAll(Path));
	ASSERT_EQ(Lines.size(), 3u);
	EXPECT_EQ(Lines[1], std::string("Log: a\x80\xE9\xFF\x7F\x7F\x7F\x7Fz"));
}

TEST_F(LogFileTest, TitleLeavesTheFileUntouched)
{
	FOutputDeviceFile Device(*ToF(Path));
	Device.Serialize(TEXT("Title first"), NAME_Title);
	EXPECT_FALSE(FileExists(Path));
	Device.Serialize(TEXT("line"), NAME_Log);
	const std::string Before = ReadAll(Path);
	Device.Serialize(TEXT("Title later"), NAME_Title);
	// Comparing the whole file also catches a stray opening line or line break, not just the
	// title's text.
	EXPECT_EQ(ReadAll(Path), Before);
	Device.TearDown();
}

TEST_F(LogFileTest, TearDownClosesAndALaterLineAppendsWithANewOpeningLine)
{
	FOutputDeviceFile Device(*ToF(Path));
	Device.TearDown(); // nothing open: nothing written
	EXPECT_FALSE(FileExists(Path));

	Device.Serialize(TEXT("one"), NAME_Log);
	Device.TearDown();
	EXPECT_EQ(Device.Writer, nullptr);
	// WasOpened stays set while Writer is null, which tells a log that was closed from one that
	// was never opened.
	EXPECT_TRUE(Device.WasOpened);
	EXPECT_FALSE(Device.OpenFailed);
	Device.Serialize(TEXT("two"), NAME_Exit);
	Device.TearDown();

	const std::vector<std::string> Lines = SplitCrLf(ReadAll(Path));
	// Two rounds of opening, text and closing line make six. Truncating on the second opening
	// would leave only the last three.
	ASSERT_EQ(Lines.size(), 6u);
	EXPECT_TRUE(IsOpenLine(Lines[0])) << Lines[0];
	EXPECT_EQ(Lines[1], "Log: one");
	EXPECT_TRUE(IsCloseLine(Lines[2])) << Lines[2];
	EXPECT_TRUE(IsOpenLine(Lines[3])) << Lines[3];
	EXPECT_EQ(Lines[4], "Exit: two");
	EXPECT_TRUE(IsCloseLine(Lines[5])) << Lines[5];
}

TEST_F(LogFileTest, LogThatCannotBeCreatedStaysSilentAndIsNotRetried)
{
	// The log's name taken by a folder, and a log in a folder that does not
	// exist: creation fails on every platform, whatever rights the test has.
	const std::string Blocked = JoinPath(Dir, "blocked");
	const std::string Later = JoinPath(Dir, "later");
	const std::string Missing = JoinPath(Later, "x.log");
	ASSERT_TRUE(PlatCreateDirectory(*ToF(Blocked)));
	const struct
	{
		std::string Target;
		std::function<void()> Repair;
	} Cases[] = {
		{ Blocked, [&] { PlatRemoveDirectory(*ToF(Blocked)); } },
		{ Missing, [&] { PlatCreateDirectory(*ToF(Later)); } },
	};
	for (const auto& C : Cases)
	{
		SCOPED_TRACE(C.Target);
		FOutputDeviceFile Device(*ToF(C.Target));
		FRecorder Console;
		// The recorder on the global log would catch a message about the failed creation. It is a
		// local object, so it is taken off again before it goes out of scope.
		GLog->AddOutputDevice(&Console);
		Device.Serialize(TEXT("lost"), NAME_Log);
		GLog->RemoveOutputDevice(&Console);
		EXPECT_TRUE(Device.OpenFailed);
		EXPECT_FALSE(Device.WasOpened);
		EXPECT_TRUE(Console.Lines.empty()) << "the failure must not be reported";

		// Once dead, a name that has become usable is not tried again.
		C.Repair();
		Device.Serialize(TEXT("still lost"), NAME_Log);
		Device.TearDown();
		EXPECT_EQ(Device.Writer, nullptr);
		EXPECT_FALSE(FileExists(C.Target));
	}
}

TEST_F(LogFileTest, EventNameIsUninitializedWithoutTheNameTable)
{
	FOutputDeviceFile Device(*ToF(Path));
	Device.Serialize(TEXT("named"), NAME_Warning);
	const UBOOL Saved = FName::Initialized;
	// The closing line is written by TearDown inside this window, so it loses its event name too,
	// while the opening line was written before it. The flag is global and is restored before the
	// checks.
	FName::Initialized = 0;
	Device.Serialize(TEXT("before start-up"), NAME_Warning);
	Device.TearDown();
	FName::Initialized = Saved;

	const std::vector<std::string> Lines = SplitCrLf(ReadAll(Path));
	ASSERT_EQ(Lines.size(), 4u);
	EXPECT_EQ(Lines[1], "Warning: named");
	EXPECT_EQ(Lines[2], "Uninitialized: before start-up");
	EXPECT_TRUE(Like(Lines[3], "Uninitialized: Log file closed, ##/##/## ##:##:##")) << Lines[3];
}

TEST_F(LogFileTest, LinesLongerThanTheLineBufferAreWrittenWhole)
{
	FOutputDeviceFile Device(*ToF(Path));
	std::u16string Long;
	for (int i = 0; i < 70000; i++)
		Long += char16_t(u'a' + i % 26);
	// "Log: " and the line break add 7 characters, so the first two lengths make lines of 65534
	// and 65535 characters. The other two go past that.
	for (size_t Length : { 65535u - 8u, 65535u - 7u, 65536u, 70000u })
		Device.Serialize(Long.substr(0, Length).c_str(), NAME_Log);
	Device.TearDown();

	const std::vector<std::string> Lines = SplitCrLf(ReadAll(Path));
	ASSERT_EQ(Lines.size(), 6u);
	size_t Index = 1;
	for (size_t Length : { 65535u - 8u, 65535u - 7u, 65536u, 70000u })
		EXPECT_EQ(Lines[Index++], "Log: " + ToStd(Long.substr(0, Length).c_str())) << Length;
}

TEST_F(LogFileTest, DuringAFatalErrorEachLineIsWrittenOnce)
{
	FOutputDeviceFile Device(*ToF(Path));
	// The flag is global, so it is cleared again before the first check that could leave the test
	// early.
	GIsFatalError = 1;
	Device.Serialize(TEXT("reported"), NAME_Critical);
	Device.TearDown();
	GIsFatalError = 0;
	const std::vector<std::string> Lines = SplitCrLf(ReadAll(Path));
	ASSERT_EQ(Lines.size(), 3u);
	EXPECT_TRUE(IsOpenLine(Lines[0])) << Lines[0];
	EXPECT_EQ(Lines[1], "Critical: reported");
	EXPECT_TRUE(IsCloseLine(Lines[2])) << Lines[2];
}

TEST(DateTime, TimestampIsMonthDayYearAndTwentyFourHourTime)
{
	const std::string Stamp = ToStd(appDateTimeString());
	ASSERT_TRUE(Like(Stamp, "##/##/## ##:##:##")) << Stamp;
	FPlatTime Now;
	PlatLocalTime(&Now);
	// In the stamp the month starts at position 0, the year at 6 and the hour at 9. The year has
	// two digits, so it is compared with the remainder by 100.
	EXPECT_EQ(std::stoi(Stamp.substr(0, 2)), Now.Month);
	EXPECT_EQ(std::stoi(Stamp.substr(6, 2)), Now.Year % 100);
	EXPECT_LE(std::stoi(Stamp.substr(9, 2)), 23);
}
