// Directories on Windows.
#include "Common.h"

using namespace PlatWin32;

// Makes only the last component: a missing parent fails, and so does a directory that already
// exists (ERROR_ALREADY_EXISTS).
bool PlatCreateDirectory(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	return (P.Wide ? CreateDirectoryW(P.GetW(), nullptr) : CreateDirectoryA(P.GetA(), nullptr))
	       != 0;
}

// The system removes only an empty directory; callers must clear its contents first.
bool PlatRemoveDirectory(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	return (P.Wide ? RemoveDirectoryW(P.GetW()) : RemoveDirectoryA(P.GetA())) != 0;
}

namespace
{
// What a PlatFind points to: PlatFindFirst allocates it, PlatFindClose ends the search and frees
// it.
struct FFindState
{
	HANDLE Handle;
	// The form that opened the search. GWideApi is read anew at every call, so PlatFindNext
	// follows this flag instead, keeping handle and data record in the same form.
	bool Wide;
};

void ReportW(const WIN32_FIND_DATAW& Data, char16_t* Name, int NameChars, bool* IsDirectory)
{
	CopyWideOut(Data.cFileName, wcslen(Data.cFileName), Name, NameChars);
	if (IsDirectory)
		*IsDirectory = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void ReportA(const WIN32_FIND_DATAA& Data, char16_t* Name, int NameChars, bool* IsDirectory)
{
	CopyAnsiOut(Data.cFileName, Name, NameChars);
	if (IsDirectory)
		*IsDirectory = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
} // namespace

// The first match is reported by this call itself, so a caller must use Name before asking
// PlatFindNext for more. Entries are not filtered: "." and ".." come through as directories. Null
// means there is nothing to close.
PlatFind PlatFindFirst(const char16_t* Pattern, char16_t* Name, int NameChars, bool* IsDirectory)
{
	if (Name && NameChars > 0)
		Name[0] = 0;
	FSysPath P(Pattern);
	if (!P.Valid())
		return nullptr;
	FFindState* State = static_cast<FFindState*>(malloc(sizeof(FFindState)));
	if (!State)
	{
		SetLastError(ERROR_NOT_ENOUGH_MEMORY);
		return nullptr;
	}
	State->Wide = P.Wide;
	if (P.Wide)
	{
		WIN32_FIND_DATAW Data;
		State->Handle = FindFirstFileW(P.GetW(), &Data);
		if (State->Handle != INVALID_HANDLE_VALUE)
			ReportW(Data, Name, NameChars, IsDirectory);
	}
	else
	{
		WIN32_FIND_DATAA Data;
		State->Handle = FindFirstFileA(P.GetA(), &Data);
		if (State->Handle != INVALID_HANDLE_VALUE)
			ReportA(Data, Name, NameChars, IsDirectory);
	}
	if (State->Handle == INVALID_HANDLE_VALUE)
	{
		// Saved across free, which may change the last error the caller will read.
		const DWORD Error = GetLastError();
		free(State);
		SetLastError(Error);
		return nullptr;
	}
	return State;
}

// False means either the end (ERROR_NO_MORE_FILES) or a failure; Name then keeps the previous
// entry, and the search still has to be closed.
bool PlatFindNext(PlatFind Find, char16_t* Name, int NameChars, bool* IsDirectory)
{
	FFindState* State = static_cast<FFindState*>(Find);
	if (!State)
	{
		SetLastError(ERROR_INVALID_HANDLE);
		return false;
	}
	if (State->Wide)
	{
		WIN32_FIND_DATAW Data;
		if (!FindNextFileW(State->Handle, &Data))
			return false;
		ReportW(Data, Name, NameChars, IsDirectory);
	}
	else
	{
		WIN32_FIND_DATAA Data;
		if (!FindNextFileA(State->Handle, &Data))
			return false;
		ReportA(Data, Name, NameChars, IsDirectory);
	}
	return true;
}

void PlatFindClose(PlatFind Find)
{
	FFindState* State = static_cast<FFindState*>(Find);
	if (!State)
		return;
	FindClose(State->Handle);
	free(State);
}

bool PlatSetCurrentDirectory(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	return (P.Wide ? SetCurrentDirectoryW(P.GetW()) : SetCurrentDirectoryA(P.GetA())) != 0;
}

int PlatGetCurrentDirectory(char16_t* Out, int OutChars)
{
	if (!Out || OutChars <= 0)
	{
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	Out[0] = 0;
	if (UseWideApi())
	{
		// On success the length; when the buffer is too small, the size it needs.
		const DWORD Len = GetCurrentDirectoryW(DWORD(OutChars), W(Out));
		// A successful length excludes the terminator, so it stays below OutChars: "C:\Temp" gives
		// 7 with 8 units of room, but with 7 the call returns 8. A failed call's 0 passes through
		// below.
		if (Len >= DWORD(OutChars))
		{
			Out[0] = 0;
			SetLastError(ERROR_FILENAME_EXCED_RANGE);
			return 0;
		}
		return int(Len);
	}
	char Path[MAX_PATH * 4];
	const DWORD Len = GetCurrentDirectoryA(sizeof(Path), Path);
	if (Len == 0)
		return 0;
	// Units counts the terminator, so a path that just fits passes; a longer one is refused
	// because CopyAnsiOut would cut it.
	const int Units = MultiByteToWideChar(CP_ACP, 0, Path, -1, nullptr, 0);
	if (Len >= sizeof(Path) || Units > OutChars)
	{
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	return CopyAnsiOut(Path, Out, OutChars);
}
