// Windows backend of UnPlatform.h, on the real Windows API.
//
// What the rest of the runtime may rely on:
// - Standard output. When it is a console, text goes through WriteConsoleW
//   and the console shows every character whatever its code page. When it is
//   redirected (a file, a pipe, a test capturing it), the bytes written are
//   UTF-8, as on POSIX, so a captured run reads the same on both targets; no
//   byte-order mark and no line-end translation. Standard input is read the
//   same way: ReadConsoleW from a console, UTF-8 otherwise.
// - `Wide` picks the W calls; the A calls get and return text in the ANSI
//   code page (CP_ACP). Calls without a narrow form here (the command line,
//   child processes, temporary directory, console) are always wide.
// - Memory totals come from GlobalMemoryStatus, the 32-bit call: on a machine
//   with more than 4 GB its totals are capped by the system.
// - Sharing, read-only files, error codes: whatever Windows does; the POSIX
//   backend copies it. Beyond the system: an empty path fails with error 3,
//   and PlatOpenRead refuses anything that is not a file on disk with error 5,
//   which is also what Windows says when CreateFile is handed a directory.
// - Read-only files: the backend looks at the read-only attribute itself
//   before it opens a file for writing, deletes it, replaces it or copies onto
//   it, and fails with 5 as Windows does. Windows would refuse anyway; Wine
//   keeps the attribute as Unix permission bits, which do not stop root, so
//   without the check a test run as root under Wine would overwrite the file.
// - PlatErrorText leaves the thread's last error as it found it.
// - This file never uses operator new (start-up calls it before the
//   runtime's allocator is up); scratch space is the stack or malloc.
#if !defined(_WIN32)
#error "Win32.cpp is the backend for Windows only"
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

#include <cpuid.h>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

namespace
{

wchar_t* W(char16_t* Text)
{
	return reinterpret_cast<wchar_t*>(Text);
}
const wchar_t* W(const char16_t* Text)
{
	return reinterpret_cast<const wchar_t*>(Text);
}

size_t WideLen(const char16_t* Text)
{
	size_t Len = 0;
	if (Text)
		while (Text[Len])
			Len++;
	return Len;
}

// Copies Len units into a caller's buffer, dropping what does not fit
// without splitting a surrogate pair; returns the units kept.
int CopyWideOut(const wchar_t* In, size_t Len, char16_t* Out, int OutChars)
{
	if (!Out || OutChars <= 0)
		return 0;
	size_t Keep = Len < size_t(OutChars - 1) ? Len : size_t(OutChars - 1);
	if (Keep < Len && Keep > 0 && In[Keep - 1] >= 0xD800 && In[Keep - 1] <= 0xDBFF)
		Keep--;
	memcpy(Out, In, Keep * sizeof(wchar_t));
	Out[Keep] = 0;
	return int(Keep);
}

// Text from an A call, converted from the ANSI code page into a caller's buffer.
int CopyAnsiOut(const char* In, char16_t* Out, int OutChars)
{
	if (!Out || OutChars <= 0)
		return 0;
	Out[0] = 0;
	const int Units = MultiByteToWideChar(CP_ACP, 0, In, -1, nullptr, 0);
	if (Units <= 1)
		return 0;
	wchar_t Small[1024];
	wchar_t* Buf =
	    Units <= 1024 ? Small : static_cast<wchar_t*>(malloc(size_t(Units) * sizeof(wchar_t)));
	if (!Buf)
		return 0;
	MultiByteToWideChar(CP_ACP, 0, In, -1, Buf, Units);
	const int Kept = CopyWideOut(Buf, size_t(Units - 1), Out, OutChars);
	if (Buf != Small)
		free(Buf);
	return Kept;
}

// A path for a W or an A call. The narrow form lives on the stack unless it is long.
class FSysPath
{
public:
	FSysPath(const char16_t* Path, bool InWide) : Wide(InWide), Source(Path)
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

	const bool Wide;

private:
	const char16_t* Source;
	char Inline[520];
	char* Ansi = nullptr;
};

HANDLE ToHandle(PlatFile File)
{
	return static_cast<HANDLE>(File);
}

// True, with error 5, when Path is an existing file marked read-only.
bool RefuseReadOnly(const FSysPath& P)
{
	const DWORD Attr = P.Wide ? GetFileAttributesW(P.GetW()) : GetFileAttributesA(P.GetA());
	if (Attr == INVALID_FILE_ATTRIBUTES || (Attr & FILE_ATTRIBUTE_DIRECTORY)
	    || !(Attr & FILE_ATTRIBUTE_READONLY))
		return false;
	SetLastError(ERROR_ACCESS_DENIED);
	return true;
}

// The same quoting as the POSIX command-line rebuild: a blank or an empty
// argument gets double quotes, nothing else is escaped.
size_t PutArgument(wchar_t* Out, const char16_t* Arg, bool First)
{
	size_t Len = 0;
	const size_t ArgLen = WideLen(Arg);
	bool Quote = ArgLen == 0;
	for (size_t i = 0; i < ArgLen; i++)
		Quote = Quote || Arg[i] == u' ';
	if (!First)
	{
		if (Out)
			Out[Len] = L' ';
		Len++;
	}
	if (Quote)
	{
		if (Out)
			Out[Len] = L'"';
		Len++;
	}
	if (Out)
		memcpy(Out + Len, Arg, ArgLen * sizeof(wchar_t));
	Len += ArgLen;
	if (Quote)
	{
		if (Out)
			Out[Len] = L'"';
		Len++;
	}
	return Len;
}

} // namespace

/*-----------------------------------------------------------------------------
	Errors.
-----------------------------------------------------------------------------*/

uint32_t PlatGetLastError()
{
	return GetLastError();
}
void PlatSetLastError(uint32_t Code)
{
	SetLastError(Code);
}

int PlatErrorText(uint32_t Code, char16_t* Out, int OutChars, bool Wide)
{
	if (!Out || OutChars <= 0)
		return 0;
	Out[0] = 0;
	const DWORD Saved = GetLastError();
	const DWORD Flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
	const DWORD Language = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT); // the user's default language
	wchar_t Text[2048];
	DWORD Len = 0;
	if (Wide)
		Len = FormatMessageW(Flags, nullptr, Code, Language, Text, ARRAYSIZE(Text), nullptr);
	else
	{
		char Ansi[2048];
		if (FormatMessageA(Flags, nullptr, Code, Language, Ansi, sizeof(Ansi), nullptr) != 0)
			Len = DWORD(MultiByteToWideChar(CP_ACP, 0, Ansi, -1, Text, ARRAYSIZE(Text)));
		Len = Len > 0 ? Len - 1 : 0;
	}
	Text[Len < ARRAYSIZE(Text) ? Len : ARRAYSIZE(Text) - 1] = 0;
	// System messages end in CR LF; keep the first line.
	for (wchar_t* C = Text; *C; C++)
		if (*C == L'\r')
		{
			*C = 0;
			break;
		}
	for (wchar_t* C = Text; *C; C++)
		if (*C == L'\n')
		{
			*C = 0;
			break;
		}
	const int Kept = CopyWideOut(Text, wcslen(Text), Out, OutChars);
	SetLastError(Saved);
	return Kept;
}

/*-----------------------------------------------------------------------------
	Process and machine.
-----------------------------------------------------------------------------*/

// Windows keeps the line the process was started with; argv is not needed.
void PlatGetCommandLine(int, char**, char16_t* Out, int OutChars)
{
	const wchar_t* Line = GetCommandLineW();
	CopyWideOut(Line ? Line : L"", Line ? wcslen(Line) : 0, Out, OutChars);
}

int PlatExecutablePath(char16_t* Out, int OutChars, bool Wide)
{
	if (!Out || OutChars <= 0)
		return 0;
	Out[0] = 0;
	if (Wide)
	{
		const DWORD Len = GetModuleFileNameW(nullptr, W(Out), DWORD(OutChars));
		// A path that does not fit comes back cut and, on older systems, unterminated.
		if (Len == 0 || Len >= DWORD(OutChars))
		{
			Out[0] = 0;
			return 0;
		}
		return int(Len);
	}
	char Path[MAX_PATH * 4];
	const DWORD Len = GetModuleFileNameA(nullptr, Path, sizeof(Path));
	if (Len == 0 || Len >= sizeof(Path))
		return 0;
	return CopyAnsiOut(Path, Out, OutChars);
}

int PlatOSPlatformId()
{
	OSVERSIONINFOA Version;
	memset(&Version, 0, sizeof(Version));
	Version.dwOSVersionInfoSize = sizeof(Version);
	return GetVersionExA(&Version) ? int(Version.dwPlatformId) : VER_PLATFORM_WIN32_NT;
}

void PlatSystemInfo(uint32_t* PageSize, uint32_t* NumProcessors)
{
	SYSTEM_INFO Info;
	GetSystemInfo(&Info);
	if (PageSize)
		*PageSize = Info.dwPageSize;
	if (NumProcessors)
		*NumProcessors = Info.dwNumberOfProcessors;
}

void PlatMemoryStatus(uint64_t* TotalPhys, uint64_t* TotalPageFile, uint64_t* TotalVirtual)
{
	MEMORYSTATUS Status;
	memset(&Status, 0, sizeof(Status));
	Status.dwLength = sizeof(Status);
	GlobalMemoryStatus(&Status);
	if (TotalPhys)
		*TotalPhys = Status.dwTotalPhys;
	if (TotalPageFile)
		*TotalPageFile = Status.dwTotalPageFile;
	if (TotalVirtual)
		*TotalVirtual = Status.dwTotalVirtual;
}

void PlatComputerName(char16_t* Out, int OutChars, bool Wide)
{
	if (!Out || OutChars <= 0)
		return;
	Out[0] = 0;
	if (Wide)
	{
		wchar_t Name[256];
		DWORD Size = ARRAYSIZE(Name);
		if (GetComputerNameW(Name, &Size))
			CopyWideOut(Name, Size, Out, OutChars);
	}
	else
	{
		char Name[256];
		DWORD Size = sizeof(Name);
		if (GetComputerNameA(Name, &Size))
			CopyAnsiOut(Name, Out, OutChars);
	}
}

void PlatUserName(char16_t* Out, int OutChars, bool Wide)
{
	if (!Out || OutChars <= 0)
		return;
	Out[0] = 0;
	if (Wide)
	{
		wchar_t Name[257];
		DWORD Size = ARRAYSIZE(Name);
		if (GetUserNameW(Name, &Size))
			CopyWideOut(Name, wcslen(Name), Out, OutChars);
	}
	else
	{
		char Name[257];
		DWORD Size = sizeof(Name);
		if (GetUserNameA(Name, &Size))
			CopyAnsiOut(Name, Out, OutChars);
	}
}

void PlatLocalTime(FPlatTime* Time)
{
	SYSTEMTIME Now;
	GetLocalTime(&Now);
	Time->Year = Now.wYear;
	Time->Month = Now.wMonth;
	Time->Day = Now.wDay;
	Time->Hour = Now.wHour;
	Time->Minute = Now.wMinute;
	Time->Second = Now.wSecond;
}

// TerminateProcess, not ExitProcess: ExitProcess detaches the DLLs, and the C
// run time's detach runs at-exit handlers and static destructors.
void PlatExitProcess(int Code)
{
	TerminateProcess(GetCurrentProcess(), UINT(Code));
	ExitProcess(UINT(Code));
}

bool PlatCpuid(uint32_t Leaf, uint32_t Regs[4])
{
	Regs[0] = Regs[1] = Regs[2] = Regs[3] = 0;
	const unsigned Max = __get_cpuid_max(Leaf & 0x80000000u, nullptr);
	if (Max == 0 || Leaf > Max)
		return false;
	unsigned A, B, C, D;
	__cpuid_count(Leaf, 0, A, B, C, D);
	Regs[0] = A;
	Regs[1] = B;
	Regs[2] = C;
	Regs[3] = D;
	return true;
}

/*-----------------------------------------------------------------------------
	Debugger and console.
-----------------------------------------------------------------------------*/

bool PlatIsDebuggerPresent()
{
	return IsDebuggerPresent() != 0;
}
void PlatDebugBreak()
{
	DebugBreak();
}

void PlatDebugOutput(const char16_t* Text)
{
	if (Text)
		OutputDebugStringW(W(Text));
}

void PlatSetConsoleTitle(const char16_t* Text)
{
	if (Text)
		SetConsoleTitleW(W(Text));
}

namespace
{
bool WriteAllBytes(HANDLE Handle, const char* Data, DWORD Length)
{
	while (Length > 0)
	{
		DWORD Written = 0;
		if (!WriteFile(Handle, Data, Length, &Written, nullptr) || Written == 0)
			return false;
		Data += Written;
		Length -= Written;
	}
	return true;
}

bool IsConsole(HANDLE Handle)
{
	DWORD Mode;
	return Handle && Handle != INVALID_HANDLE_VALUE && GetConsoleMode(Handle, &Mode);
}
} // namespace

void PlatWriteStdout(const char16_t* Text, int Len)
{
	HANDLE Out = GetStdHandle(STD_OUTPUT_HANDLE);
	if (!Text || Len <= 0 || !Out || Out == INVALID_HANDLE_VALUE)
		return;
	const bool Console = IsConsole(Out);
	while (Len > 0)
	{
		// Pieces that never split a surrogate pair.
		int Piece = Len < 2048 ? Len : 2048;
		if (Piece < Len && Text[Piece - 1] >= 0xD800 && Text[Piece - 1] <= 0xDBFF)
			Piece--;
		if (Console)
		{
			DWORD Written = 0;
			if (!WriteConsoleW(Out, W(Text), DWORD(Piece), &Written, nullptr))
				return;
		}
		else
		{
			char Utf8[2048 * 3];
			const int Bytes = WideCharToMultiByte(CP_UTF8, 0, W(Text), Piece, Utf8, sizeof(Utf8),
			                                      nullptr, nullptr);
			if (Bytes > 0 && !WriteAllBytes(Out, Utf8, DWORD(Bytes)))
				return;
		}
		Text += Piece;
		Len -= Piece;
	}
}

void PlatFlushStdout()
{
	// Every write above goes straight to the handle, so there is nothing of
	// ours to flush. FlushFileBuffers would force a disk write per line into a
	// redirected file, and on a pipe it waits until the reader has read
	// everything, which can stall the tool behind a slow consumer.
}

int PlatReadStdinLine(char16_t* Out, int OutChars)
{
	HANDLE In = GetStdHandle(STD_INPUT_HANDLE);
	if (Out && OutChars > 0)
		Out[0] = 0;
	if (!In || In == INVALID_HANDLE_VALUE)
		return -1;

	// What was read past the end of a line waits here for the next call.
	static wchar_t ConsolePending[1024];
	static DWORD ConsoleStart = 0, ConsoleEnd = 0;
	static char BytePending[4096];
	static DWORD ByteStart = 0, ByteEnd = 0;

	wchar_t Line[4096];
	size_t LineLen = 0;
	bool Any = false;
	if (IsConsole(In))
	{
		for (;;)
		{
			if (ConsoleStart == ConsoleEnd)
			{
				DWORD Count = 0;
				if (!ReadConsoleW(In, ConsolePending, ARRAYSIZE(ConsolePending), &Count, nullptr)
				    || Count == 0)
				{
					if (!Any)
						return -1;
					break;
				}
				ConsoleStart = 0;
				ConsoleEnd = Count;
			}
			Any = true;
			const wchar_t C = ConsolePending[ConsoleStart++];
			if (C == L'\n')
				break;
			if (LineLen < ARRAYSIZE(Line))
				Line[LineLen++] = C;
		}
	}
	else
	{
		char Bytes[4096];
		size_t NumBytes = 0;
		for (;;)
		{
			if (ByteStart == ByteEnd)
			{
				DWORD Count = 0;
				if (!ReadFile(In, BytePending, sizeof(BytePending), &Count, nullptr) || Count == 0)
				{
					if (!Any)
						return -1;
					break;
				}
				ByteStart = 0;
				ByteEnd = Count;
			}
			Any = true;
			const char C = BytePending[ByteStart++];
			if (C == '\n')
				break;
			if (NumBytes < sizeof(Bytes))
				Bytes[NumBytes++] = C;
		}
		if (NumBytes > 0)
			LineLen = size_t(
			    MultiByteToWideChar(CP_UTF8, 0, Bytes, int(NumBytes), Line, ARRAYSIZE(Line)));
	}
	if (LineLen > 0 && Line[LineLen - 1] == L'\r')
		LineLen--;
	return CopyWideOut(Line, LineLen, Out, OutChars);
}

/*-----------------------------------------------------------------------------
	Code-page conversion.
-----------------------------------------------------------------------------*/

int PlatWideToAnsi(const char16_t* In, char* Out, int OutBytes)
{
	const wchar_t* Text = In ? W(In) : L"";
	const int Needed = WideCharToMultiByte(CP_ACP, 0, Text, -1, nullptr, 0, nullptr, nullptr);
	if (Out && Needed > 0 && OutBytes >= Needed)
		WideCharToMultiByte(CP_ACP, 0, Text, -1, Out, OutBytes, nullptr, nullptr);
	return Needed;
}

int PlatAnsiToWide(const char* In, char16_t* Out, int OutChars)
{
	const char* Text = In ? In : "";
	const int Needed = MultiByteToWideChar(CP_ACP, 0, Text, -1, nullptr, 0);
	if (Out && Needed > 0 && OutChars >= Needed)
		MultiByteToWideChar(CP_ACP, 0, Text, -1, W(Out), OutChars);
	return Needed;
}

/*-----------------------------------------------------------------------------
	Virtual memory: Windows hands out regions on its 64 KB allocation granularity.
-----------------------------------------------------------------------------*/

void* PlatVirtualAlloc(size_t Size)
{
	if (Size == 0)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return nullptr;
	}
	return VirtualAlloc(nullptr, Size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

bool PlatVirtualFree(void* Ptr, size_t)
{
	if (!Ptr)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	return VirtualFree(Ptr, 0, MEM_RELEASE) != 0;
}

/*-----------------------------------------------------------------------------
	Files.
-----------------------------------------------------------------------------*/

namespace
{
HANDLE OpenFile(const FSysPath& P, DWORD Access, DWORD Share, DWORD Disposition)
{
	return P.Wide ? CreateFileW(P.GetW(), Access, Share, nullptr, Disposition,
	                            FILE_ATTRIBUTE_NORMAL, nullptr)
	              : CreateFileA(P.GetA(), Access, Share, nullptr, Disposition,
	                            FILE_ATTRIBUTE_NORMAL, nullptr);
}
} // namespace

PlatFile PlatOpenRead(const char16_t* Path, bool Wide)
{
	FSysPath P(Path, Wide);
	if (!P.Valid())
		return nullptr;
	HANDLE File = OpenFile(P, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
	if (File == INVALID_HANDLE_VALUE)
		return nullptr;
	BY_HANDLE_FILE_INFORMATION Info;
	if (GetFileType(File) != FILE_TYPE_DISK
	    || (GetFileInformationByHandle(File, &Info)
	        && (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)))
	{
		CloseHandle(File);
		SetLastError(ERROR_ACCESS_DENIED);
		return nullptr;
	}
	return File;
}

PlatFile PlatOpenWrite(const char16_t* Path, bool Wide, EPlatCreate Mode, bool AllowRead)
{
	FSysPath P(Path, Wide);
	if (!P.Valid())
		return nullptr;
	if (Mode != PLAT_CREATE_NEW && RefuseReadOnly(P))
		return nullptr;
	const DWORD Disposition = Mode == PLAT_CREATE_NEW    ? CREATE_NEW
	                          : Mode == PLAT_OPEN_ALWAYS ? OPEN_ALWAYS
	                                                     : CREATE_ALWAYS;
	HANDLE File = OpenFile(P, GENERIC_WRITE, AllowRead ? FILE_SHARE_READ : 0, Disposition);
	return File == INVALID_HANDLE_VALUE ? nullptr : File;
}

bool PlatRead(PlatFile File, void* Data, int32_t Length, int32_t* BytesRead)
{
	if (BytesRead)
		*BytesRead = 0;
	if (!File)
	{
		SetLastError(ERROR_INVALID_HANDLE);
		return false;
	}
	if (Length < 0)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	DWORD Count = 0;
	const BOOL Ok = ReadFile(ToHandle(File), Data, DWORD(Length), &Count, nullptr);
	if (BytesRead)
		*BytesRead = int32_t(Count);
	return Ok != 0;
}

bool PlatWrite(PlatFile File, const void* Data, int32_t Length, int32_t* BytesWritten)
{
	if (BytesWritten)
		*BytesWritten = 0;
	if (!File)
	{
		SetLastError(ERROR_INVALID_HANDLE);
		return false;
	}
	if (Length < 0)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	DWORD Count = 0;
	const BOOL Ok = WriteFile(ToHandle(File), Data, DWORD(Length), &Count, nullptr);
	if (BytesWritten)
		*BytesWritten = int32_t(Count);
	return Ok != 0;
}

bool PlatSeek(PlatFile File, int64_t Offset, int Origin, int64_t* NewPos)
{
	if (!File)
	{
		SetLastError(ERROR_INVALID_HANDLE);
		return false;
	}
	if (Origin < 0 || Origin > 2)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	LARGE_INTEGER Distance, Result;
	Distance.QuadPart = Offset;
	const DWORD Method = Origin == 0 ? FILE_BEGIN : Origin == 1 ? FILE_CURRENT : FILE_END;
	if (!SetFilePointerEx(ToHandle(File), Distance, &Result, Method))
	{
		// POSIX cannot tell a seek before the start from any other bad argument.
		if (GetLastError() == ERROR_NEGATIVE_SEEK)
			SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	if (NewPos)
		*NewPos = Result.QuadPart;
	return true;
}

int64_t PlatFileSize(PlatFile File)
{
	LARGE_INTEGER Size;
	if (!File)
	{
		SetLastError(ERROR_INVALID_HANDLE);
		return -1;
	}
	return GetFileSizeEx(ToHandle(File), &Size) ? Size.QuadPart : -1;
}

bool PlatClose(PlatFile File)
{
	if (!File)
	{
		SetLastError(ERROR_INVALID_HANDLE);
		return false;
	}
	return CloseHandle(ToHandle(File)) != 0;
}

bool PlatGetAttributes(const char16_t* Path, bool Wide, uint32_t* Attributes)
{
	FSysPath P(Path, Wide);
	if (!P.Valid())
		return false;
	const DWORD Attr = Wide ? GetFileAttributesW(P.GetW()) : GetFileAttributesA(P.GetA());
	if (Attr == INVALID_FILE_ATTRIBUTES)
		return false;
	if (Attributes)
		*Attributes = Attr;
	return true;
}

bool PlatClearAttributes(const char16_t* Path, bool Wide)
{
	FSysPath P(Path, Wide);
	if (!P.Valid())
		return false;
	return (Wide ? SetFileAttributesW(P.GetW(), FILE_ATTRIBUTE_NORMAL)
	             : SetFileAttributesA(P.GetA(), FILE_ATTRIBUTE_NORMAL))
	       != 0;
}

bool PlatMakeReadOnly(const char16_t* Path, bool Wide)
{
	FSysPath P(Path, Wide);
	if (!P.Valid())
		return false;
	const DWORD Attr = Wide ? GetFileAttributesW(P.GetW()) : GetFileAttributesA(P.GetA());
	if (Attr == INVALID_FILE_ATTRIBUTES)
		return false;
	const DWORD Kept = (Attr & ~DWORD(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_READONLY;
	return (Wide ? SetFileAttributesW(P.GetW(), Kept) : SetFileAttributesA(P.GetA(), Kept)) != 0;
}

bool PlatDeleteFile(const char16_t* Path, bool Wide)
{
	FSysPath P(Path, Wide);
	if (!P.Valid() || RefuseReadOnly(P))
		return false;
	return (Wide ? DeleteFileW(P.GetW()) : DeleteFileA(P.GetA())) != 0;
}

bool PlatCopyFile(const char16_t* Dest, const char16_t* Src, bool FailIfExists, bool Wide)
{
	FSysPath D(Dest, Wide), S(Src, Wide);
	if (!S.Valid() || !D.Valid())
		return false;
	// An existing target fails with 80 before its attributes matter.
	if (!(FailIfExists
	      && (Wide ? GetFileAttributesW(D.GetW()) : GetFileAttributesA(D.GetA()))
	             != INVALID_FILE_ATTRIBUTES)
	    && RefuseReadOnly(D))
		return false;
	return (Wide ? CopyFileW(S.GetW(), D.GetW(), FailIfExists)
	             : CopyFileA(S.GetA(), D.GetA(), FailIfExists))
	       != 0;
}

bool PlatMoveFile(const char16_t* Dest, const char16_t* Src, bool Wide)
{
	FSysPath D(Dest, Wide), S(Src, Wide);
	if (!S.Valid() || !D.Valid())
		return false;
	return (Wide ? MoveFileW(S.GetW(), D.GetW()) : MoveFileA(S.GetA(), D.GetA())) != 0;
}

bool PlatReplaceFile(const char16_t* Dest, const char16_t* Src, bool Wide)
{
	FSysPath D(Dest, Wide), S(Src, Wide);
	if (!S.Valid() || !D.Valid() || RefuseReadOnly(D))
		return false;
	return (Wide ? MoveFileExW(S.GetW(), D.GetW(), MOVEFILE_REPLACE_EXISTING)
	             : MoveFileExA(S.GetA(), D.GetA(), MOVEFILE_REPLACE_EXISTING))
	       != 0;
}

bool PlatCreateDirectory(const char16_t* Path, bool Wide)
{
	FSysPath P(Path, Wide);
	if (!P.Valid())
		return false;
	return (Wide ? CreateDirectoryW(P.GetW(), nullptr) : CreateDirectoryA(P.GetA(), nullptr)) != 0;
}

bool PlatRemoveDirectory(const char16_t* Path, bool Wide)
{
	FSysPath P(Path, Wide);
	if (!P.Valid())
		return false;
	return (Wide ? RemoveDirectoryW(P.GetW()) : RemoveDirectoryA(P.GetA())) != 0;
}

namespace
{
struct FFindState
{
	HANDLE Handle;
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

PlatFind PlatFindFirst(const char16_t* Pattern, bool Wide, char16_t* Name, int NameChars,
                       bool* IsDirectory)
{
	if (Name && NameChars > 0)
		Name[0] = 0;
	FSysPath P(Pattern, Wide);
	if (!P.Valid())
		return nullptr;
	FFindState* State = static_cast<FFindState*>(malloc(sizeof(FFindState)));
	if (!State)
	{
		SetLastError(ERROR_NOT_ENOUGH_MEMORY);
		return nullptr;
	}
	State->Wide = Wide;
	if (Wide)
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
		const DWORD Error = GetLastError();
		free(State);
		SetLastError(Error);
		return nullptr;
	}
	return State;
}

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

bool PlatSetCurrentDirectory(const char16_t* Path, bool Wide)
{
	FSysPath P(Path, Wide);
	if (!P.Valid())
		return false;
	return (Wide ? SetCurrentDirectoryW(P.GetW()) : SetCurrentDirectoryA(P.GetA())) != 0;
}

int PlatGetCurrentDirectory(char16_t* Out, int OutChars, bool Wide)
{
	if (!Out || OutChars <= 0)
	{
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	Out[0] = 0;
	if (Wide)
	{
		// On success the length; when the buffer is too small, the size it needs.
		const DWORD Len = GetCurrentDirectoryW(DWORD(OutChars), W(Out));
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
	const int Units = MultiByteToWideChar(CP_ACP, 0, Path, -1, nullptr, 0);
	if (Len >= sizeof(Path) || Units > OutChars)
	{
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	return CopyAnsiOut(Path, Out, OutChars);
}

/*-----------------------------------------------------------------------------
	Child processes and scratch space.
-----------------------------------------------------------------------------*/

namespace
{
// The child needs inheritable copies of the standard handles it keeps.
HANDLE InheritableCopy(HANDLE Handle)
{
	HANDLE Copy = nullptr;
	if (Handle && Handle != INVALID_HANDLE_VALUE
	    && DuplicateHandle(GetCurrentProcess(), Handle, GetCurrentProcess(), &Copy, 0, TRUE,
	                       DUPLICATE_SAME_ACCESS))
		return Copy;
	return nullptr;
}
} // namespace

int PlatRunProcess(const char16_t* Exe, const char16_t* const* Args, int NumArgs,
                   const char16_t* StdoutPath, bool MergeStderr)
{
	if (!Exe || !*Exe || NumArgs < 0)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return -1;
	}
	size_t Len = PutArgument(nullptr, Exe, true);
	for (int i = 0; i < NumArgs; i++)
		Len += PutArgument(nullptr, Args[i], false);
	wchar_t* CommandLine = static_cast<wchar_t*>(malloc((Len + 1) * sizeof(wchar_t)));
	if (!CommandLine)
	{
		SetLastError(ERROR_NOT_ENOUGH_MEMORY);
		return -1;
	}
	size_t Pos = PutArgument(CommandLine, Exe, true);
	for (int i = 0; i < NumArgs; i++)
		Pos += PutArgument(CommandLine + Pos, Args[i], false);
	CommandLine[Pos] = 0;

	STARTUPINFOW Startup;
	memset(&Startup, 0, sizeof(Startup));
	Startup.cb = sizeof(Startup);
	HANDLE OutFile = nullptr, ErrCopy = nullptr, InCopy = nullptr;
	if (StdoutPath)
	{
		SECURITY_ATTRIBUTES Inherit = { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
		OutFile = CreateFileW(W(StdoutPath), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
		                      &Inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (OutFile == INVALID_HANDLE_VALUE)
		{
			free(CommandLine);
			return -1;
		}
		if (!MergeStderr)
			ErrCopy = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
		InCopy = InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
		Startup.dwFlags = STARTF_USESTDHANDLES;
		Startup.hStdOutput = OutFile;
		Startup.hStdError = MergeStderr ? OutFile : ErrCopy;
		Startup.hStdInput = InCopy;
	}

	PROCESS_INFORMATION Process;
	memset(&Process, 0, sizeof(Process));
	int Result = -1;
	if (CreateProcessW(W(Exe), CommandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup,
	                   &Process))
	{
		WaitForSingleObject(Process.hProcess, INFINITE);
		DWORD Code = 0;
		if (GetExitCodeProcess(Process.hProcess, &Code))
			Result = int(Code);
		CloseHandle(Process.hThread);
		CloseHandle(Process.hProcess);
	}
	const DWORD Error = GetLastError();
	const HANDLE Opened[] = { OutFile, ErrCopy, InCopy };
	for (HANDLE Handle : Opened)
		if (Handle)
			CloseHandle(Handle);
	free(CommandLine);
	SetLastError(Error);
	return Result;
}

int PlatTempDirectory(char16_t* Out, int OutChars)
{
	if (!Out || OutChars <= 0)
		return 0;
	const DWORD Len = GetTempPathW(DWORD(OutChars), W(Out));
	if (Len == 0 || Len >= DWORD(OutChars))
	{
		Out[0] = 0;
		return 0;
	}
	return int(Len);
}

uint64_t PlatMilliseconds()
{
	return GetTickCount64();
}

/*-----------------------------------------------------------------------------
	Paths shown to the user, and the console window's life.
-----------------------------------------------------------------------------*/

char16_t PlatPathSeparator()
{
	return u'\\';
}

FPlatConsoleFacts PlatConsoleFacts()
{
	FPlatConsoleFacts Facts = { 0, false, false };
	DWORD Ids[2];
	Facts.Processes = int(GetConsoleProcessList(Ids, ARRAYSIZE(Ids)));
	DWORD Mode = 0;
	Facts.InputIsConsole = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &Mode) != 0;
	Facts.OutputIsConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &Mode) != 0;
	return Facts;
}

void PlatWaitForKey()
{
	HANDLE In = GetStdHandle(STD_INPUT_HANDLE);
	// Keys pressed while the run was busy do not count.
	FlushConsoleInputBuffer(In);
	INPUT_RECORD Record;
	DWORD Count = 0;
	while (ReadConsoleInputW(In, &Record, 1, &Count) && Count == 1)
		if (Record.EventType == KEY_EVENT && Record.Event.KeyEvent.bKeyDown)
			return;
}
