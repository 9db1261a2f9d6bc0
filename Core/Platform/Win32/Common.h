// What the units of the Windows backend share: text in and out of the system's
// wide and narrow calls, and paths as those calls take them.
//
// How this backend differs from the POSIX one, in what every unit does:
// - The wide or the narrow form of a call is chosen here, once: FSysPath and
//   UseWideApi read GWideApi at every call. The narrow calls get and return
//   text in the ANSI code page (CP_ACP). Calls without a narrow form here (the
//   command line, child processes, temporary directory, console) are always wide.
// - Sharing, read-only files, error codes: whatever Windows does; the POSIX
//   backend copies it. Beyond the system: an empty path fails with error 3.
// - No unit of this backend uses operator new (start-up calls it before the
//   runtime's allocator is up); scratch space is the stack or malloc.
#pragma once

#if !defined(_WIN32)
#error "Core/Platform/Win32 is the backend for Windows only"
#endif

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "UnPlatform.h"

#include <cstdlib>
#include <cstring>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

namespace PlatWin32
{

// Whether this call goes through the wide form of the system call.
inline bool UseWideApi()
{
	return GWideApi != 0;
}

inline wchar_t* W(char16_t* Text)
{
	return reinterpret_cast<wchar_t*>(Text);
}
inline const wchar_t* W(const char16_t* Text)
{
	return reinterpret_cast<const wchar_t*>(Text);
}

inline size_t WideLen(const char16_t* Text)
{
	size_t Len = 0;
	if (Text)
		while (Text[Len])
			Len++;
	return Len;
}

// Copies Len units into a caller's buffer, dropping what does not fit
// without splitting a surrogate pair; returns the units kept.
int CopyWideOut(const wchar_t* In, size_t Len, char16_t* Out, int OutChars);
// Text from an A call, converted from the ANSI code page into a caller's buffer.
int CopyAnsiOut(const char* In, char16_t* Out, int OutChars);

// Whether Path is the file that the interruption handler removes: its handle
// must let the handler delete it while it is open.
bool IsFileInFlight(const char16_t* Path);
// Deletes the file in flight, if any (while open, it goes when its last
// handle closes).
void RemoveFileInFlight();
// The console control handler PlatInitProcess installs: Ctrl+C, Ctrl+Break
// and the console's close remove the file in flight and end the process with
// STATUS_CONTROL_C_EXIT; other events go on to the next handler (FALSE).
BOOL WINAPI OnConsoleEvent(DWORD Event);

// A path for a W or an A call, whichever GWideApi picks when it is made. The
// narrow form lives on the stack unless it is long.
class FSysPath
{
public:
	explicit FSysPath(const char16_t* Path) : Wide(UseWideApi()), Source(Path)
	{
		if (Wide || !Path)
			return;
		const int Bytes = WideCharToMultiByte(CP_ACP, 0, W(Path), -1, nullptr, 0, nullptr, nullptr);
		if (Bytes <= 0)
			return;
		Ansi = size_t(Bytes) <= sizeof(Inline) ? Inline : static_cast<char*>(malloc(size_t(Bytes)));
		if (Ansi)
			WideCharToMultiByte(CP_ACP, 0, W(Path), -1, Ansi, Bytes, nullptr, nullptr);
	}
	~FSysPath()
	{
		if (Ansi != Inline)
			free(Ansi);
	}
	FSysPath(const FSysPath&) = delete;
	FSysPath& operator=(const FSysPath&) = delete;

	// An empty path names nothing; report it the same way on every platform.
	bool Valid() const
	{
		if (!Source || !*Source)
		{
			SetLastError(ERROR_PATH_NOT_FOUND);
			return false;
		}
		if (!Wide && !Ansi)
		{
			SetLastError(ERROR_NOT_ENOUGH_MEMORY);
			return false;
		}
		return true;
	}
	const wchar_t* GetW() const { return W(Source); }
	const char* GetA() const { return Ansi; }

	// The attribute calls, the ones most paths go through, in the form chosen.
	DWORD Attributes() const
	{
		return Wide ? GetFileAttributesW(GetW()) : GetFileAttributesA(Ansi);
	}
	bool SetAttributes(DWORD Attr) const
	{
		return (Wide ? SetFileAttributesW(GetW(), Attr) : SetFileAttributesA(Ansi, Attr)) != 0;
	}

	const bool Wide;

private:
	const char16_t* Source;
	char Inline[520];
	char* Ansi = nullptr;
};

} // namespace PlatWin32
