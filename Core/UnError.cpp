// Fatal errors: the error device, assertions, the exit request, system error
// texts, the pure-call handler and the throwing device.
#include "Core.h"
#include "UnPlatform.h"

#include <cstdio>
#include <cstdlib>

FOutputDeviceWindowsError GErrorDevice;
FOutputDeviceError* GError = nullptr;
FThrowOut GThrowOut;
FOutputDevice* GThrow = &GThrowOut;

UBOOL GIsFatalError = 0;
TCHAR GErrorHistory[4096];
UBOOL GPauseBeforeExit = 0;

std::atomic<FBeforeFatalExit*> GBeforeFatalExit{ nullptr };
void (*GOnFatalError)(const TCHAR* Reason) = nullptr;

void appBeforeFatalExit()
{
	// Taken first: a fatal error inside the hook must not run it again.
	FBeforeFatalExit* const Hook = GBeforeFatalExit.exchange(nullptr);
	if (Hook)
		Hook->BeforeFatalExit();
}

/*-----------------------------------------------------------------------------
	Errors before start-up. GError is null until appInit has brought the
	allocator up; a check that fails earlier (a static initialiser, a test
	fixture) must still end the process with exit code 1, so its text goes to
	standard error, which is the only place left to report it. The allocator's
	early fatal texts (appMallocFatal) go there too: standard output is the
	tool's console, which scripts capture.
-----------------------------------------------------------------------------*/

static void WriteEarlyError(const TCHAR* Text)
{
	const int Bytes = PlatWideToAnsi(Text, nullptr, 0);
	if (Bytes > 0)
	{
		char* Ansi = (char*)malloc((size_t)Bytes);
		if (Ansi)
		{
			PlatWideToAnsi(Text, Ansi, Bytes);
			fputs(Ansi, stderr);
			free(Ansi);
		}
	}
	fputs("\n", stderr);
	fflush(stderr);
}

namespace
{
class FEarlyErrorOut : public FOutputDevice
{
public:
	void Serialize(const TCHAR* Text, EName) override { WriteEarlyError(Text); }
};
} // namespace

/*-----------------------------------------------------------------------------
	Assertions and formatted fatal errors.
-----------------------------------------------------------------------------*/

void appFailAssert(const ANSICHAR* Expr, const ANSICHAR* File, INT Line)
{
	if (!GError)
	{
		appBeforeFatalExit();
		fprintf(stderr, "Assertion failed: %s [File:%s] [Line: %i]\n", Expr, File, (int)Line);
		fflush(stderr);
		PlatExitProcess(1);
	}
	GError->Logf(TEXT("Assertion failed: %s [File:%s] [Line: %i]"), appFromAnsi(Expr),
	             appFromAnsi(File), Line);
	// The error device never returns; this only tells the compiler so.
	PlatExitProcess(1);
}

void appErrorf(const TCHAR* Fmt, ...)
{
	va_list Args;
	va_start(Args, Fmt);
	if (GError)
	{
		GError->LogfV(NAME_Log, Fmt, Args);
	}
	else
	{
		appBeforeFatalExit();
		FEarlyErrorOut Early;
		Early.LogfV(NAME_Log, Fmt, Args);
	}
	va_end(Args);
	PlatExitProcess(1);
}

void appRequestExit()
{
	appBeforeFatalExit();
	if (GLog)
		GLog->Logf(NAME_Log, TEXT("appRequestExit(%i)"), 1);
	PlatExitProcess(1);
}

/*-----------------------------------------------------------------------------
	FOutputDeviceWindowsError.
-----------------------------------------------------------------------------*/

// The console shows the run's lines up to the error and the log has the
// rest; a script that reads standard error, or a user who only sees the
// window, still learns why the run ended and, when it was logged, where to
// look. One line, made in place: the error may be that memory ran out.
static void WriteFatalReason(const TCHAR* Text, UBOOL Logged)
{
	TCHAR Line[1024];
	INT Len = 0;
	// Each part within its room; the line's end always fits.
	const auto Append = [&](const TCHAR* Part, INT Room)
	{
		for (; *Part && Len < Room; Part++)
			Line[Len++] = *Part;
	};
	Append(TEXT("Fatal error: "), 64);
	Len += appShownCopy(Line + Len, Text, (INT)ARRAY_COUNT(Line) - 128);
	if (Logged)
	{
		Append(TEXT(" (see "), (INT)ARRAY_COUNT(Line));
		Append(appPackage(), (INT)ARRAY_COUNT(Line) - 8);
		Append(TEXT(".log)"), (INT)ARRAY_COUNT(Line) - 2);
	}
	Append(TEXT("\n"), (INT)ARRAY_COUNT(Line) - 1);
	PlatWriteStderr(Line, Len);
}

void FOutputDeviceWindowsError::Serialize(const TCHAR* Text, EName /*Event*/)
{
	// First, before any call below can change it.
	const DWORD LastError = PlatGetLastError();
	// Then the threads are stopped, before a line is logged: from here on
	// only this thread runs.
	appBeforeFatalExit();

	if (!GIsFatalError)
	{
		GIsFatalError = 1;
		if (GLog)
			GLog->Logf(NAME_Critical, TEXT("appError called:"));
		if (GLog)
			GLog->Logf(NAME_Critical, TEXT("%s"), Text);
		if (GLog)
		{
			// Writing the lines above may have changed the thread's last
			// error; code 0 must still give the text of 0.
			PlatSetLastError(LastError);
			GLog->Logf(NAME_Critical, TEXT("Windows GetLastError: %s (%i)"),
			           appSystemErrorText(LastError), (INT)LastError);
		}
		if (void (*const OnFatal)(const TCHAR*) = GOnFatalError)
		{
			GOnFatalError = nullptr;
			OnFatal(Text);
		}
		// A progress line would run into the reason.
		if (FConsoleOverlay* const Overlay = GConsoleOverlay)
		{
			GConsoleOverlay = nullptr;
			Overlay->Erase();
		}
		WriteFatalReason(Text, GLog != nullptr);
		// A window that Explorer opened closes with the process, before the
		// lines above can be read.
		if (GPauseBeforeExit)
		{
			GWarnConsole.Logf(NAME_Log, TEXT("Press any key to close this window."));
			PlatWaitForKey();
		}
	}
	else if (GLog)
	{
		GLog->Logf(NAME_Critical, TEXT("Error reentered: %s"), Text);
	}

	if (GLog)
	{
		// Cleared only after the teardown: an error raised while the log closes
		// still finds it and is recorded as reentered before the process ends.
		FOutputDeviceRedirectorBase* Log = GLog;
		Log->TearDown();
		GLog = nullptr;
	}
	appRequestExit();
}

void FOutputDeviceWindowsError::HandleError()
{
	GIsFatalError = 1;
	GErrorHistory[ARRAY_COUNT(GErrorHistory) - 1] = 0;
}

/*-----------------------------------------------------------------------------
	System error texts.
-----------------------------------------------------------------------------*/

const TCHAR* appSystemErrorText(DWORD Code)
{
	static TCHAR Message[1024];
	Message[0] = 0;
	if (Code == 0)
		Code = PlatGetLastError();
	PlatErrorText(Code, Message, ARRAY_COUNT(Message));
	Message[ARRAY_COUNT(Message) - 1] = 0;
	// System messages end in CR LF.
	for (TCHAR* C = Message; *C; C++)
		if (*C == '\r')
		{
			*C = 0;
			break;
		}
	for (TCHAR* C = Message; *C; C++)
		if (*C == '\n')
		{
			*C = 0;
			break;
		}
	return Message;
}

/*-----------------------------------------------------------------------------
	FThrowOut.
-----------------------------------------------------------------------------*/

void FThrowOut::Serialize(const TCHAR* Text, EName /*Event*/)
{
	throw Text;
}

/*-----------------------------------------------------------------------------
	Calls of pure virtual functions. Code built by GCC and Clang reaches
	__cxa_pure_virtual on every target (the Windows run time's own purecall
	hook is never called by it), so defining it here is the handler. There is
	no earlier handler to chain to: a repeated call ends the process instead
	of returning into a call through an empty slot.
-----------------------------------------------------------------------------*/

typedef void (*FPureCallHandler)();

static UBOOL GPureCallInstalled = 0;
static UBOOL GPureCallReported = 0;
static FPureCallHandler GPreviousPureCall = nullptr;

void appInstallPureCallHandler()
{
	GPureCallInstalled = 1;
}

extern "C" [[noreturn]] void __cxa_pure_virtual() noexcept
{
	if (!GPureCallInstalled)
	{
		WriteEarlyError(TEXT("Pure virtual function being called"));
		PlatExitProcess(1);
	}
	if (GPureCallReported)
	{
		if (GPreviousPureCall)
			GPreviousPureCall();
		PlatExitProcess(1);
	}
	GPureCallReported = 1;
	if (PlatIsDebuggerPresent())
	{
		PlatDebugBreak();
		// Returning would continue through the empty slot; the process ends
		// here as the run time would end it after its own handler.
		PlatExitProcess(1);
	}
	appErrorf(TEXT("Pure virtual function being called"));
}
