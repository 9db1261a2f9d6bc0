// The console: what the user sees of a run. Every printed line is handed on
// to the log as well.
#include "Core.h"
#include "UnPlatform.h"

FFeedbackContextAnsi GWarnConsole;
FFeedbackContext* GWarn = nullptr;

UBOOL GConsolePrompts = 0;
UBOOL GConsoleInteractive = 0;

static void WriteStdout(const TCHAR* Text)
{
	PlatWriteStdout(Text, appStrlen(Text));
}

// The text (as a line shows it) and its line end in one write where they fit
// the buffer: a write per piece doubles the system calls of every printed
// line. A longer text goes out in pieces of the buffer's size.
static void WriteStdoutLine(const TCHAR* Text, TCHAR End)
{
	TCHAR Line[1024];
	for (;;)
	{
		const INT Len = appShownCopy(Line, Text, ARRAY_COUNT(Line));
		Text += Len;
		if (!*Text)
		{
			Line[Len] = End;
			PlatWriteStdout(Line, Len + 1);
			return;
		}
		PlatWriteStdout(Line, Len);
	}
}

FConsoleOverlay* GConsoleOverlay = nullptr;

void FFeedbackContextAnsi::Serialize(const TCHAR* Text, EName Event)
{
	TCHAR Decorated[1024];
	const TCHAR* Line = Text;

	switch (Event)
	{
	case NAME_Title:
		return;
	case NAME_Heading:
		appSprintf(Decorated, TEXT("--------------------%s--------------------"), Text);
		Line = Decorated;
		break;
	case NAME_SubHeading:
		appSprintf(Decorated, TEXT("%s..."), Text);
		Line = Decorated;
		break;
	case NAME_Warning:
	case NAME_ExecWarning:
	case NAME_ScriptWarning:
	case NAME_Error:
		if (ContextSource)
		{
			const FString Context = ContextSource->GetContextText();
			appSprintf(Decorated, TEXT("%s : %s, %s"), *Context, *FName(Event), Text);
			Line = Decorated;
		}
		if (Event == NAME_Error || WarningsAsErrors)
			NumErrors++;
		else
			NumWarnings++;
		break;
	case NAME_Progress:
		// Overwrites itself on the console line; not worth a log line.
		WriteStdoutLine(Text, '\r');
		PlatFlushStdout();
		return;
	default:
		break;
	}

	if (GConsoleOverlay)
		GConsoleOverlay->Erase();
	WriteStdoutLine(Line, '\n');
	if (GConsoleOverlay)
		GConsoleOverlay->AfterLine();
	// A console registered with the log would otherwise print the line twice
	// (and be called back by the log without end).
	if (GLog && !GLog->IsRedirectingTo(this))
		GLog->Serialize(Line, Event);
	if (EchoDevice)
		EchoDevice->Serialize(Line, Event);
	PlatFlushStdout();
}

UBOOL FFeedbackContextAnsi::AskYesNo(const TCHAR* Fmt, ...)
{
	TCHAR Question[4096];
	va_list Args;
	va_start(Args, Fmt);
	if (appFormatV(Question, ARRAY_COUNT(Question) - 1, Fmt, Args) < 0)
		Question[ARRAY_COUNT(Question) - 1] = 0;
	va_end(Args);

	if (!GConsolePrompts && !GConsoleInteractive)
		return 1;

	WriteStdout(Question);
	WriteStdout(TEXT(" (Y/N): "));
	if (appParseSwitch(appCmdLine, TEXT("Silent")))
	{
		WriteStdout(TEXT("Y"));
		PlatFlushStdout();
		return 1;
	}
	PlatFlushStdout();
	TCHAR Answer[256];
	if (PlatReadStdinLine(Answer, ARRAY_COUNT(Answer)) < 0)
		return 0;
	return Answer[0] == 'Y' || Answer[0] == 'y';
}
