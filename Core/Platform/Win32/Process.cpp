// The process's surroundings on Windows: console events that would end a run
// in the middle of a save, and the file in flight.
//
// Windows keeps the standard handles apart from the files a program opens and
// reports a broken pipe as a failed write, so only the interruption needs
// work here. The console handler runs on a thread of its own while the main
// thread goes on: the file in flight is opened with FILE_SHARE_DELETE so that
// it can be deleted while open (it goes when the last handle closes), and the
// pointer the handler reads is replaced whole, never changed in place.
#include "Common.h"
#include "../FilesInFlight.h"

#include <atomic>

using namespace PlatWin32;

namespace
{
void LetOthersRun()
{
	SwitchToThread();
}

TFilesInFlight<wchar_t> GInFlight(LetOthersRun);

wchar_t* PathCopy(const char16_t* Path)
{
	if (!Path || !*Path)
		return nullptr;
	const size_t Len = WideLen(Path);
	wchar_t* Copy = static_cast<wchar_t*>(malloc((Len + 1) * sizeof(wchar_t)));
	if (Copy)
		memcpy(Copy, Path, (Len + 1) * sizeof(wchar_t));
	return Copy;
}
} // namespace

namespace PlatWin32
{
bool IsFileInFlight(const char16_t* Path)
{
	return Path
	       && GInFlight.Holds([Path](const wchar_t* InFlight)
	                          { return wcscmp(InFlight, W(Path)) == 0; });
}

void RemoveFileInFlight()
{
	// A file another thread is making now would be missed: wait for it, a
	// little at most.
	GInFlight.Interrupt([] { Sleep(1); }, [](const wchar_t* Path) { DeleteFileW(Path); });
}

BOOL WINAPI OnConsoleEvent(DWORD Event)
{
	switch (Event)
	{
	case CTRL_C_EVENT:
	case CTRL_BREAK_EVENT:
	case CTRL_CLOSE_EVENT:
		break;
	default:
		return FALSE;
	}
	RemoveFileInFlight();
	// What the default handler would do, without the detach of every DLL
	// (whose handlers could wait on the main thread).
	TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
	return TRUE;
}
} // namespace PlatWin32

void PlatInitProcess()
{
	SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void PlatInterruptProcess()
{
	OnConsoleEvent(CTRL_C_EVENT);
}

void PlatSetFileInFlight(const char16_t* Path)
{
	GInFlight.SetMain(PathCopy(Path));
}

int PlatAddFileInFlight(const char16_t* Path)
{
	return GInFlight.Add(PathCopy(Path));
}

void PlatDropFileInFlight(int Slot)
{
	GInFlight.Drop(Slot);
}

PlatFile PlatCreateFileInFlight(const char16_t* Path, int* Slot)
{
	*Slot = -1;
	if (!GInFlight.BeginCreate())
	{
		SetLastError(ERROR_ACCESS_DENIED);
		return nullptr;
	}
	*Slot = PlatAddFileInFlight(Path);
	// No file that an interruption would leave behind.
	if (*Slot < 0)
	{
		GInFlight.EndCreate();
		SetLastError(ERROR_TOO_MANY_OPEN_FILES);
		return nullptr;
	}
	PlatFile File = PlatOpenWrite(Path, PLAT_CREATE_NEW, false);
	if (!File)
	{
		const DWORD Code = GetLastError();
		PlatDropFileInFlight(*Slot);
		*Slot = -1;
		SetLastError(Code);
	}
	GInFlight.EndCreate();
	return File;
}

// Windows has no file without a name: the save makes a named temporary file.
PlatFile PlatCreateUnnamedFile(const char16_t*)
{
	SetLastError(ERROR_NOT_SUPPORTED);
	return nullptr;
}

bool PlatNameUnnamedFile(PlatFile, const char16_t*, int* Slot)
{
	if (Slot)
		*Slot = -1;
	SetLastError(ERROR_NOT_SUPPORTED);
	return false;
}
