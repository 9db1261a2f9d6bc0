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

#include <atomic>

using namespace PlatWin32;

namespace
{
// Slot 0 is the runtime's own save, the others those of other threads. A
// path that leaves its slot is freed only when the slot is next given up, so
// the handler that read it just before still has it whole.
std::atomic<wchar_t*> GFilesInFlight[1 + PLAT_FILES_IN_FLIGHT];
wchar_t* GRetired[1 + PLAT_FILES_IN_FLIGHT];
// Creations of files in flight under way, and whether an interruption has
// begun: see PlatCreateFileInFlight.
std::atomic<int> GCreating{ 0 };
std::atomic<bool> GInterrupting{ false };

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
	if (!Path)
		return false;
	for (std::atomic<wchar_t*>& Slot : GFilesInFlight)
		if (const wchar_t* InFlight = Slot.load())
			if (wcscmp(InFlight, W(Path)) == 0)
				return true;
	return false;
}

void RemoveFileInFlight()
{
	GInterrupting.store(true);
	// A file another thread is making now would be missed: wait for it, a
	// little at most.
	for (int Wait = 0; Wait < 200 && GCreating.load() > 0; Wait++)
		Sleep(1);
	for (std::atomic<wchar_t*>& Slot : GFilesInFlight)
		if (const wchar_t* Path = Slot.load())
			DeleteFileW(Path);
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

void PlatSetFileInFlight(const char16_t* Path)
{
	wchar_t* const Old = GFilesInFlight[0].exchange(PathCopy(Path));
	free(GRetired[0]);
	GRetired[0] = Old;
}

int PlatAddFileInFlight(const char16_t* Path)
{
	wchar_t* const Fresh = PathCopy(Path);
	if (!Fresh)
		return -1;
	for (int Slot = 1; Slot <= PLAT_FILES_IN_FLIGHT; Slot++)
	{
		wchar_t* Expected = nullptr;
		if (GFilesInFlight[Slot].load() == nullptr
		    && GFilesInFlight[Slot].compare_exchange_strong(Expected, Fresh))
			return Slot;
	}
	free(Fresh);
	return -1;
}

PlatFile PlatCreateFileInFlight(const char16_t* Path, int* Slot)
{
	*Slot = -1;
	GCreating.fetch_add(1);
	PlatFile File = nullptr;
	if (GInterrupting.load())
		SetLastError(ERROR_ACCESS_DENIED);
	else
	{
		*Slot = PlatAddFileInFlight(Path);
		File = PlatOpenWrite(Path, PLAT_CREATE_NEW, false);
		if (!File)
		{
			const DWORD Code = GetLastError();
			PlatDropFileInFlight(*Slot);
			*Slot = -1;
			SetLastError(Code);
		}
	}
	GCreating.fetch_sub(1);
	return File;
}

void PlatDropFileInFlight(int Slot)
{
	if (Slot < 1 || Slot > PLAT_FILES_IN_FLIGHT)
		return;
	// Retired while the slot is still this thread's, released last.
	free(GRetired[Slot]);
	GRetired[Slot] = GFilesInFlight[Slot].load();
	GFilesInFlight[Slot].store(nullptr);
}
