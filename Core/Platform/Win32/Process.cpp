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
std::atomic<wchar_t*> GFileInFlight{ nullptr };
} // namespace

namespace PlatWin32
{
bool IsFileInFlight(const char16_t* Path)
{
	const wchar_t* InFlight = GFileInFlight.load();
	return InFlight && Path && wcscmp(InFlight, W(Path)) == 0;
}

void RemoveFileInFlight()
{
	if (const wchar_t* Path = GFileInFlight.load())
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
	wchar_t* Fresh = nullptr;
	if (Path && *Path)
	{
		const size_t Len = WideLen(Path);
		Fresh = static_cast<wchar_t*>(malloc((Len + 1) * sizeof(wchar_t)));
		if (Fresh)
			memcpy(Fresh, Path, (Len + 1) * sizeof(wchar_t));
	}
	free(GFileInFlight.exchange(Fresh));
}
