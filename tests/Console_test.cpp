// The console device: what each event prints, what it hands on to the log and
// what it counts. Standard output is read back by running this test program
// once more as a child that prints the same table between two markers.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class FFixedContext final : public FContextSource
{
public:
	explicit FFixedContext(const TCHAR* InText) : Text(InText) {}
	FString GetContextText() override { return FString(Text); }
	const TCHAR* Text;
};

class FRecorder : public FOutputDevice
{
public:
	void Serialize(const TCHAR* Text, EName Event) override
	{
		Lines.push_back(ToStd(FName(Event).operator*()) + ": " + ToStd(Text));
	}
	std::vector<std::string> Lines;
};

struct FConsoleCase
{
	EName Event;
	std::u16string Text;
	bool WarningsAsErrors;
	const TCHAR* Context; // null: no context source
	std::string Stdout;
	std::string Log; // empty: nothing reaches the log
	int Warnings;
	int Errors;
};

std::vector<FConsoleCase> Cases()
{
	const std::u16string LongHeading(1100, u'h');
	const std::u16string LongPlain(5000, u'p');
	return {
		{ NAME_Log, u"Found StaticMesh: Rock", false, nullptr, "Found StaticMesh: Rock\n",
		  "Log: Found StaticMesh: Rock", 0, 0 },
		{ NAME_Init, u"plain", false, nullptr, "plain\n", "Init: plain", 0, 0 },
		{ NAME_Warning, u"bad size", false, nullptr, "bad size\n", "Warning: bad size", 1, 0 },
		{ NAME_Warning, u"bad size", true, nullptr, "bad size\n", "Warning: bad size", 0, 1 },
		{ NAME_ExecWarning, u"exec", false, nullptr, "exec\n", "ExecWarning: exec", 1, 0 },
		{ NAME_ScriptWarning, u"script", true, nullptr, "script\n", "ScriptWarning: script", 0, 1 },
		{ NAME_Error, u"broken", false, nullptr, "broken\n", "Error: broken", 0, 1 },
		{ NAME_Warning, u"bad size", false, TEXT("Meshes"), "Meshes : Warning, bad size\n",
		  "Warning: Meshes : Warning, bad size", 1, 0 },
		{ NAME_Error, u"broken", false, TEXT(""), " : Error, broken\n", "Error:  : Error, broken",
		  0, 1 },
		// Other events ignore the context source.
		{ NAME_Log, u"plain", false, TEXT("Meshes"), "plain\n", "Log: plain", 0, 0 },
		{ NAME_Heading, u"Export", false, nullptr,
		  "--------------------Export--------------------\n",
		  "Heading: --------------------Export--------------------", 0, 0 },
		{ NAME_SubHeading, u"Loading", false, nullptr, "Loading...\n", "SubHeading: Loading...", 0,
		  0 },
		{ NAME_Progress, u"50%", false, nullptr, "50%\r", "", 0, 0 },
		{ NAME_Title, u"meshtool", false, nullptr, "", "", 0, 0 },
		{ NAME_Log, u"caf\u00E9 \u4E2D", false, nullptr, "caf\xC3\xA9 \xE4\xB8\xAD\n",
		  "Log: caf\xC3\xA9 \xE4\xB8\xAD", 0, 0 },
		// Decorated lines are cut to 1023 characters, plain ones never.
		{ NAME_Heading, LongHeading, false, nullptr,
		  "--------------------" + std::string(1003, 'h') + "\n",
		  "Heading: --------------------" + std::string(1003, 'h'), 0, 0 },
		{ NAME_Log, LongPlain, false, nullptr, std::string(5000, 'p') + "\n",
		  "Log: " + std::string(5000, 'p'), 0, 0 },
	};
}

void RunCase(const FConsoleCase& C, FFeedbackContextAnsi& Console, FFixedContext*& Context)
{
	delete Context;
	Context = C.Context ? new FFixedContext(C.Context) : nullptr;
	Console.ContextSource = Context;
	Console.WarningsAsErrors = C.WarningsAsErrors;
	Console.Serialize(C.Text.c_str(), C.Event);
}

const char* BeginMarker = "<<console>>";
const char* EndMarker = "<</console>>";

void PrintMarker(const char* Marker)
{
	const FString Text = ToF(Marker);
	PlatWriteStdout(*Text, Text.Len());
}

std::string ChildStdout()
{
	char16_t Self[1024];
	PlatExecutablePath(Self, 1024);
	std::string Output;
	const int Code = RunProgram(ToStd(Self),
	                            { "--gtest_also_run_disabled_tests",
	                              "--gtest_filter=ConsoleChild.DISABLED_PrintsTheTable" },
	                            &Output);
	EXPECT_EQ(Code, 0) << Output;
	const size_t Begin = Output.find(BeginMarker);
	const size_t End = Output.find(EndMarker);
	if (Begin == std::string::npos || End == std::string::npos || End < Begin)
	{
		ADD_FAILURE() << "markers missing in: " << Output;
		return std::string();
	}
	return Output.substr(Begin + strlen(BeginMarker), End - Begin - strlen(BeginMarker));
}
} // namespace

TEST(Console, EventsReachTheLogAndTheCountsByTheirRules)
{
	for (const FConsoleCase& C : Cases())
	{
		SCOPED_TRACE(ToStd(C.Text.substr(0, 40).c_str()) + " / event " + std::to_string(C.Event));
		FFeedbackContextAnsi Console;
		FRecorder Echo;
		Console.EchoDevice = &Echo;
		FFixedContext* Context = nullptr;
		FLogCapture Log;
		RunCase(C, Console, Context);
		delete Context;
		const std::vector<std::string> Expected =
		    C.Log.empty() ? std::vector<std::string>() : std::vector<std::string>{ C.Log };
		EXPECT_EQ(Log.Lines, Expected);
		EXPECT_EQ(Echo.Lines, Expected);
		EXPECT_EQ(Console.NumWarnings, C.Warnings);
		EXPECT_EQ(Console.NumErrors, C.Errors);
	}
}

TEST(Console, StandardOutputFollowsTheEventRules)
{
	std::string Expected;
	for (const FConsoleCase& C : Cases())
		Expected += C.Stdout;
	// The registered-console and prompt lines printed by the child, see below.
	Expected += "via log\n";
	Expected += "Overwrite 3 files? (Y/N): Y";
	// Redirected or not, a Windows console line ends in CR LF; POSIX keeps LF.
	if (WindowsBuild())
		for (size_t At = Expected.find('\n'); At != std::string::npos;
		     At = Expected.find('\n', At + 2))
			Expected.insert(At, 1, '\r');
	EXPECT_EQ(ChildStdout(), Expected);
}

// Run only as the child of the test above.
TEST(ConsoleChild, DISABLED_PrintsTheTable)
{
	PrintMarker(BeginMarker);
	FFeedbackContextAnsi Console;
	FFixedContext* Context = nullptr;
	for (const FConsoleCase& C : Cases())
		RunCase(C, Console, Context);
	delete Context;
	Console.ContextSource = nullptr;

	// Registered with the log, the console prints a log line once and does
	// not send it back into the log.
	GLog->AddOutputDevice(&Console);
	GLog->Logf(NAME_Log, TEXT("via log"));
	GLog->RemoveOutputDevice(&Console);

	// Prompting off: yes without a word. On with "-silent": the question and Y.
	EXPECT_TRUE(Console.AskYesNo(TEXT("Delete %i files?"), 2));
	TCHAR SavedCmdLine[4096];
	appStrcpy(SavedCmdLine, appCmdLine);
	appStrcpy(appCmdLine, TEXT("pkg.u -silent"));
	GConsolePrompts = 1;
	EXPECT_TRUE(Console.AskYesNo(TEXT("Overwrite %i files?"), 3));
	GConsolePrompts = 0;
	appStrcpy(appCmdLine, SavedCmdLine);
	PrintMarker(EndMarker);
}

TEST(Console, RegisteredWithTheLogALineReachesTheOtherDevicesOnce)
{
	FFeedbackContextAnsi Console;
	FLogCapture Log;
	GLog->AddOutputDevice(&Console);
	GLog->Logf(NAME_Log, TEXT("once"));
	Console.Logf(NAME_Warning, TEXT("direct"));
	GLog->RemoveOutputDevice(&Console);
	EXPECT_EQ(Log.Lines, std::vector<std::string>{ "Log: once" });
	EXPECT_EQ(Console.NumWarnings, 1);
}
