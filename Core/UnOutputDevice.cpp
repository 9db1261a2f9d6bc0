// Output devices: the formatted entry points, the log redirector, the null
// device and the log file beside the executable.
#include "Core.h"
#include "UnWorkerMemory.h"
#include "UnPlatform.h"

#include <cstdlib>

/*-----------------------------------------------------------------------------
	The static devices. GLog must be usable by any code that runs, including
	other static initialisers, so the redirector is constant-initialised: it is
	ready before the first dynamic initialiser of any translation unit.
-----------------------------------------------------------------------------*/

FOutputDeviceRedirector GLogRedirector;
FOutputDeviceRedirectorBase* GLog = &GLogRedirector;
FNullOut GNullOut;
FOutputDevice* GNull = &GNullOut;
FOutputDeviceFile GLogFile;

/*-----------------------------------------------------------------------------
	Formatting.
-----------------------------------------------------------------------------*/

static UBOOL IsSuppressedEvent(EName Event)
{
	if (!FName::GetInitialized() || Event < 0 || Event >= FName::GetMaxNames())
		return 0;
	const FNameEntry* Entry = FName::GetEntry(Event);
	return Entry && (Entry->Flags & RF_NameSuppress);
}

void FOutputDevice::LogfV(EName Event, const TCHAR* Fmt, va_list Args)
{
	if (IsSuppressedEvent(Event))
		return;
	// A line logged is no operation of the caller's: the system's last error
	// stays what the caller's own calls left, for the fatal error that names
	// it (writing to a console or a pipe may set it on the way).
	const FKeepLastError KeepLastError;

	// The scratch buffer comes from the C heap, not GMalloc: the allocator
	// itself reports through here, including when it has run out of memory.
	INT Capacity = 1024;
	TCHeapArray<TCHAR> Buffer;
	INT Length = -1;
	for (;;)
	{
		if (!Buffer.Reserve(Capacity))
			break;
		va_list ArgsCopy;
		va_copy(ArgsCopy, Args);
		Length = appFormatV(Buffer.Data(), Capacity - 1, Fmt, ArgsCopy);
		va_end(ArgsCopy);
		if (Length >= 0 || Capacity > 0x3FFFFFFF)
			break;
		Capacity *= 2;
	}

	if (Length >= 0)
	{
		Buffer[Length] = 0;
		Serialize(Buffer.Data(), Event);
	}
	else
	{
		// The C heap is exhausted (or the text needs more than 2^30
		// characters): a cut line still says more than no line.
		TCHAR Fallback[1024];
		va_list ArgsCopy;
		va_copy(ArgsCopy, Args);
		if (appFormatV(Fallback, ARRAY_COUNT(Fallback) - 1, Fmt, ArgsCopy) < 0)
			Fallback[ARRAY_COUNT(Fallback) - 1] = 0;
		va_end(ArgsCopy);
		Serialize(Fallback, Event);
	}
}

void FOutputDevice::Logf(EName Event, const TCHAR* Fmt, ...)
{
	va_list Args;
	va_start(Args, Fmt);
	LogfV(Event, Fmt, Args);
	va_end(Args);
}

void FOutputDevice::Logf(const TCHAR* Fmt, ...)
{
	va_list Args;
	va_start(Args, Fmt);
	LogfV(NAME_Log, Fmt, Args);
	va_end(Args);
}

INT appShownEscape(TCHAR C, TCHAR* Out)
{
	const int Byte = PlatEscapedByte(C);
	if (Byte < 0)
		return 0;
	static const char Digits[] = "0123456789ABCDEF";
	Out[0] = '\\';
	Out[1] = 'x';
	Out[2] = (TCHAR)Digits[Byte >> 4];
	Out[3] = (TCHAR)Digits[Byte & 15];
	return 4;
}

INT appShownCopy(TCHAR* Dest, const TCHAR* Text, INT DestChars, INT* Taken)
{
	INT Count = 0, Read = 0;
	if (DestChars > 0)
	{
		for (; Count < DestChars - 1 && Text[Read]; Read++)
		{
			TCHAR Escape[4];
			const INT Len = appShownEscape(Text[Read], Escape);
			if (!Len)
				Dest[Count++] = appShownChar(Text[Read]);
			else if (Count + Len <= DestChars - 1)
				for (INT k = 0; k < Len; k++)
					Dest[Count++] = Escape[k];
			else
				break;
		}
		Dest[Count] = 0;
	}
	if (Taken)
		*Taken = Read;
	return Count;
}

/*-----------------------------------------------------------------------------
	FOutputDeviceRedirector.
-----------------------------------------------------------------------------*/

void FOutputDeviceRedirector::Serialize(const TCHAR* Text, EName Event)
{
	// The count is re-read on every pass so that a device registered by one
	// of the devices is served the same line.
	for (INT i = 0; i < Devices.Num(); i++)
		Devices[i]->Serialize(Text, Event);
}

void FOutputDeviceRedirector::Flush()
{
	for (INT i = 0; i < Devices.Num(); i++)
		Devices[i]->Flush();
}

void FOutputDeviceRedirector::TearDown()
{
	for (INT i = 0; i < Devices.Num(); i++)
		Devices[i]->TearDown();
	Devices.Empty();
}

void FOutputDeviceRedirector::AddOutputDevice(FOutputDevice* Device)
{
	if (Device)
		Devices.AddUniqueItem(Device);
}

void FOutputDeviceRedirector::RemoveOutputDevice(FOutputDevice* Device)
{
	Devices.RemoveItem(Device);
}

UBOOL FOutputDeviceRedirector::IsRedirectingTo(FOutputDevice* Device)
{
	return Devices.ContainsItem(Device);
}

/*-----------------------------------------------------------------------------
	FOutputDeviceFile.
-----------------------------------------------------------------------------*/

// Set while a line is served on behalf of the fatal error path; shared by all
// file devices because it only guards recursion on the one thread.
static UBOOL GLogFileInsideFatal = 0;

// Lines are converted into a fixed byte buffer; a line longer than the buffer
// is written in several pieces, so nothing of it is lost and nothing overflows.
static constexpr INT LogLineBufferBytes = 65536;

static const TCHAR* EventNameText(EName Event)
{
	if (!FName::GetInitialized())
		return TEXT("Uninitialized");
	return *FName(Event);
}

namespace
{
class FLogLineWriter
{
public:
	explicit FLogLineWriter(FArchive* InWriter) : Writer(InWriter), Count(0) {}
	void Put(const TCHAR* Text)
	{
		for (; *Text; Text++)
		{
			if (Count == LogLineBufferBytes)
				Drain();
			// One byte per character: Latin-1 stays itself, the rest is 0x7F.
			Bytes[Count++] = *Text < 256 ? (BYTE)*Text : (BYTE)0x7F;
		}
	}
	void PutShown(const TCHAR* Text)
	{
		for (; *Text; Text++)
		{
			if (Count == LogLineBufferBytes)
				Drain();
			TCHAR Escape[4];
			if (const INT Len = appShownEscape(*Text, Escape))
			{
				for (INT k = 0; k < Len; k++)
				{
					if (Count == LogLineBufferBytes)
						Drain();
					Bytes[Count++] = (BYTE)Escape[k];
				}
				continue;
			}
			const TCHAR C = appShownChar(*Text);
			Bytes[Count++] = C < 256 ? (BYTE)C : (BYTE)0x7F;
		}
	}
	void Drain()
	{
		if (Count)
			Writer->Serialize(Bytes, Count);
		Count = 0;
	}

private:
	FArchive* Writer;
	INT Count;
	BYTE Bytes[LogLineBufferBytes];
};
} // namespace

// Kept out of line so that the 64 KB buffer is on the stack only while a line
// is written, not in every frame of the recursive calls around it.
[[gnu::noinline]] static void WriteLogLine(FArchive* Writer, const TCHAR* EventName,
                                           const TCHAR* Text)
{
	FLogLineWriter Line(Writer);
	Line.Put(EventName);
	Line.Put(TEXT(": "));
	Line.PutShown(Text);
	Line.Put(TEXT("\r\n"));
	Line.Drain();
}

// The log is held by another process writing it, another run beside the
// same executable as a rule: the open fails before it truncates anything (a
// share mode on Windows, the lock taken before the truncation on POSIX), and
// that process's end lets the file go however it ends. Until then this run
// waits, saying so once; any other failure is the caller's.
static FArchive* WaitForLog(const TCHAR* Name, DWORD Flags)
{
	UBOOL Said = 0;
	while (PlatGetLastError() == PLAT_ERROR_SHARING_VIOLATION)
	{
		if (!Said)
		{
			const FString Line = FString::Printf(
			    TEXT("Another run of %s is writing into %s; waiting until it ends.\n"),
			    appPackage(), appExeDir());
			PlatWriteStdout(*Line, Line.Len());
			PlatFlushStdout();
			Said = 1;
		}
		PlatSleep(100);
		if (FArchive* Writer = GFileManager->CreateFileWriter(Name, Flags, GNull))
			return Writer;
	}
	return nullptr;
}

FOutputDeviceFile::FOutputDeviceFile(const TCHAR* InFilename)
    : Writer(nullptr), WasOpened(0), OpenFailed(0), ForwardToDebugger(PlatIsDebuggerPresent()),
      Filename()
{
	if (InFilename)
		appStrncpy(Filename, InFilename, ARRAY_COUNT(Filename));
}

FString FOutputDeviceFile::Path() const
{
	return Filename[0] ? FString(Filename)
	                   : FString::Printf(TEXT("%s%s.log"), appExeDir(), appPackage());
}

void FOutputDeviceFile::Serialize(const TCHAR* Text, EName Event)
{
	if (Event == NAME_Title)
	{
		TCHAR Title[1024];
		appShownCopy(Title, Text, ARRAY_COUNT(Title));
		PlatSetConsoleTitle(Title);
		return;
	}

	if (GIsFatalError && !GLogFileInsideFatal)
	{
		// While a fatal error is reported nothing may escape back into the
		// error path: serve the line once more under the mark and swallow
		// whatever it raises.
		GLogFileInsideFatal = 1;
		try
		{
			Serialize(Text, Event);
		}
		catch (...)
		{
		}
		GLogFileInsideFatal = 0;
	}
	else if (!IsSuppressedEvent(Event))
	{
		if (!Writer && !OpenFailed)
		{
			const FString Name = Path();
			// 0x08 is a buffering hint that the file manager ignores.
			DWORD Flags = WRITE_AllowRead | 0x08;
			if (WasOpened)
				Flags |= WRITE_Append;
			Writer = GFileManager->CreateFileWriter(*Name, Flags, GNull);
			if (!Writer && WaitWhileInUse)
				Writer = WaitForLog(*Name, Flags);
			if (Writer)
			{
				WasOpened = 1;
				Logf(NAME_Log, TEXT("Log file open, %s"), appDateTimeString());
			}
			else
			{
				OpenFailed = 1;
			}
		}
		if (Writer)
		{
			const TCHAR* EventName = EventNameText(Event);
			WriteLogLine(Writer, EventName, Text);
			if (ForwardToDebugger)
			{
				TCHAR Shown[1024];
				appShownCopy(Shown, Text, ARRAY_COUNT(Shown));
				TCHAR DebugLine[1024];
				appSprintf(DebugLine, TEXT("%s: %s%s"), EventName, Shown, TEXT("\r\n"));
				PlatDebugOutput(DebugLine);
			}
		}
	}
	Flush();
}

void FOutputDeviceFile::Flush()
{
	if (Writer)
		Writer->Flush();
}

void FOutputDeviceFile::TearDown()
{
	if (!Writer)
		return;
	Logf(NAME_Log, TEXT("Log file closed, %s"), appDateTimeString());
	delete Writer;
	Writer = nullptr;
}
