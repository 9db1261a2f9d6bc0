// The console control handler of the Windows build. Windows calls it on a
// thread of its own for Ctrl+C, Ctrl+Break and the console's close; Wine does
// not deliver those events to a process group without a real console, so the
// handler is called here as Windows would call it, in a child process where
// it ends the process.
//
// The system's headers and the runtime's disagree on its basic types, so this
// test sees only the platform interface and the system.
#include "../../Core/Platform/Win32/Common.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
typedef std::u16string FPath;

// A file name beside the test program, the same in the death test's child
// (which runs this again) as in the test; the file does not exist.
FPath TestFileName(const char16_t* Hint)
{
	wchar_t Exe[MAX_PATH + 1];
	const DWORD Len = GetModuleFileNameW(nullptr, Exe, MAX_PATH + 1);
	EXPECT_TRUE(Len > 0 && Len <= MAX_PATH);
	FPath Path(reinterpret_cast<const char16_t*>(Exe), Len);
	Path.erase(Path.find_last_of(u"\\/") + 1);
	Path += u"~meshtool-console-";
	Path += Hint;
	Path += u".tmp";
	DeleteFileW(reinterpret_cast<const wchar_t*>(Path.c_str()));
	return Path;
}

bool FileExists(const FPath& Path)
{
	return GetFileAttributesW(reinterpret_cast<const wchar_t*>(Path.c_str()))
	       != INVALID_FILE_ATTRIBUTES;
}

// A temporary file being written, in flight and still open, as a save has it.
PlatFile OpenInFlight(const FPath& Path)
{
	PlatSetFileInFlight(Path.c_str());
	PlatFile File = PlatOpenWrite(Path.c_str(), PLAT_CREATE_NEW, false);
	EXPECT_TRUE(PlatWrite(File, "partial", 7, nullptr));
	EXPECT_TRUE(FileExists(Path));
	return File;
}

bool EndedAsInterrupted(int Status)
{
	return (DWORD)Status == (DWORD)STATUS_CONTROL_C_EXIT;
}

TEST(ConsoleEvent, InterruptionRemovesTheFileInFlightAndEndsTheProcess)
{
	const DWORD Events[] = { CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT };
	for (const DWORD Event : Events)
	{
		SCOPED_TRACE(Event);
		const char16_t Hint[] = { (char16_t)(u'0' + Event), 0 };
		const FPath Path = TestFileName(Hint);
		EXPECT_EXIT(
		    {
			    PlatInitProcess();
			    OpenInFlight(Path);
			    PlatWin32::OnConsoleEvent(Event);
			    // Not reached when the handler ends the process.
			    exit(3);
		    },
		    EndedAsInterrupted, "");
		EXPECT_FALSE(FileExists(Path));
	}
}

// The handler runs beside the program's threads: once it has begun to remove
// the files in flight, a save that makes its temporary file (as every save
// does, through PlatCreateFileInFlight) makes nothing the handler would miss.
TEST(ConsoleEvent, NoFileInFlightIsMadeOnceTheHandlerHasBegun)
{
	const FPath Path = TestFileName(u"late");
	EXPECT_EXIT(
	    {
		    PlatInitProcess();
		    PlatWin32::RemoveFileInFlight();
		    int Slot = 0;
		    PlatFile File = PlatCreateFileInFlight(Path.c_str(), &Slot);
		    exit(!File && Slot == -1 && !FileExists(Path) ? 0 : 1);
	    },
	    ::testing::ExitedWithCode(0), "");
	EXPECT_FALSE(FileExists(Path));
}

// Log-off and shutdown go to the next handler, and the file stays: a console
// program is not ended by them.
TEST(ConsoleEvent, OtherEventsLeaveTheFileAndTheProcess)
{
	const FPath Path = TestFileName(u"other");
	PlatFile File = OpenInFlight(Path);
	EXPECT_FALSE(PlatWin32::OnConsoleEvent(CTRL_LOGOFF_EVENT));
	EXPECT_FALSE(PlatWin32::OnConsoleEvent(CTRL_SHUTDOWN_EVENT));
	PlatClose(File);
	PlatSetFileInFlight(nullptr);
	EXPECT_TRUE(FileExists(Path));
	DeleteFileW(reinterpret_cast<const wchar_t*>(Path.c_str()));
}

// Removing the handler succeeds only for a handler in the process's list, so
// this shows that the start of the process installed the one tested above.
TEST(ConsoleEvent, StartOfTheProcessInstallsTheHandler)
{
	EXPECT_EXIT(
	    {
		    PlatInitProcess();
		    const bool Installed = SetConsoleCtrlHandler(PlatWin32::OnConsoleEvent, FALSE) != 0;
		    const bool Again = SetConsoleCtrlHandler(PlatWin32::OnConsoleEvent, FALSE) != 0;
		    exit(Installed && !Again ? 0 : 1);
	    },
	    ::testing::ExitedWithCode(0), "");
}
} // namespace
