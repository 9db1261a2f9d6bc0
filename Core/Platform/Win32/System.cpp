// The process, the machine and the clock on Windows, and child processes for
// tests and tools. Memory totals come from GlobalMemoryStatus, the 32-bit
// call: on a machine with more than 4 GB its totals are capped by the system.
#include "Common.h"

#include <climits>
#include <cpuid.h>

using namespace PlatWin32;

namespace
{
// A blank, a tab or an empty argument gets double quotes, nothing else is
// escaped: a test hands the child the very text the tool is to see.
size_t PutArgument(wchar_t* Out, const char16_t* Arg, bool First)
{
	size_t Len = 0;
	const size_t ArgLen = WideLen(Arg);
	bool Quote = ArgLen == 0;
	for (size_t i = 0; i < ArgLen; i++)
		Quote = Quote || Arg[i] == u' ' || Arg[i] == u'\t';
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
	Process and machine.
-----------------------------------------------------------------------------*/

// Windows keeps the line the process was started with (at most 32,767
// characters); argv is not needed.
int PlatGetCommandLine(int, char**, char16_t* Out, int OutChars)
{
	const wchar_t* Line = GetCommandLineW();
	const size_t Len = Line ? wcslen(Line) : 0;
	CopyWideOut(Line ? Line : L"", Len, Out, OutChars);
	return Len > size_t(INT_MAX) ? INT_MAX : int(Len);
}

// The wide call whenever the system has it, even while the runtime still uses
// the narrow ones: the narrow call turns every character outside the ANSI code
// page into '?', and that path would name a folder that does not exist.
int PlatExecutablePath(char16_t* Out, int OutChars)
{
	if (!Out || OutChars <= 0)
	{
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	Out[0] = 0;
	// A path that does not fit comes back cut (and, on older systems,
	// unterminated) with the buffer's size as its length: grow and ask again.
	for (DWORD Cap = MAX_PATH; Cap <= 32768; Cap *= 2)
	{
		wchar_t* Path = static_cast<wchar_t*>(malloc(Cap * sizeof(wchar_t)));
		if (!Path)
		{
			SetLastError(ERROR_NOT_ENOUGH_MEMORY);
			return 0;
		}
		const DWORD Len = GetModuleFileNameW(nullptr, Path, Cap);
		const DWORD Error = GetLastError();
		if (Len == 0 && Error == ERROR_CALL_NOT_IMPLEMENTED)
		{
			free(Path);
			break; // a system without the wide calls
		}
		if (Len == 0 || Len < Cap)
		{
			const bool Fits = Len > 0 && Len < DWORD(OutChars);
			if (Fits)
				CopyWideOut(Path, Len, Out, OutChars);
			free(Path);
			if (Len == 0)
				SetLastError(Error);
			else if (!Fits)
				SetLastError(ERROR_FILENAME_EXCED_RANGE);
			return Fits ? int(Len) : 0;
		}
		free(Path);
	}
	if (UseWideApi())
	{
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	char Path[MAX_PATH * 4];
	const DWORD Len = GetModuleFileNameA(nullptr, Path, sizeof(Path));
	if (Len == 0 || Len >= sizeof(Path))
	{
		if (Len != 0)
			SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	const int Units = MultiByteToWideChar(CP_ACP, 0, Path, -1, nullptr, 0);
	if (Units <= 1 || Units > OutChars)
	{
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	return CopyAnsiOut(Path, Out, OutChars);
}

uint32_t PlatProcessId()
{
	return GetCurrentProcessId();
}

bool PlatProcessRuns(uint32_t Id)
{
	const HANDLE Process = OpenProcess(SYNCHRONIZE, FALSE, Id);
	if (!Process)
		return GetLastError() != ERROR_INVALID_PARAMETER; // no such process
	// A process that has ended stays known while a handle to it is open.
	const bool Runs = WaitForSingleObject(Process, 0) == WAIT_TIMEOUT;
	CloseHandle(Process);
	return Runs;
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

uint32_t PlatUsableProcessors()
{
	uint32_t Count = 0;
	PlatSystemInfo(nullptr, &Count);
	DWORD_PTR Process = 0, System = 0;
	if (GetProcessAffinityMask(GetCurrentProcess(), &Process, &System) && Process)
		Count = uint32_t(__builtin_popcountll(uint64_t(Process)));
	return Count > 0 ? Count : 1;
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

void PlatComputerName(char16_t* Out, int OutChars)
{
	if (!Out || OutChars <= 0)
		return;
	Out[0] = 0;
	if (UseWideApi())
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

void PlatUserName(char16_t* Out, int OutChars)
{
	if (!Out || OutChars <= 0)
		return;
	Out[0] = 0;
	if (UseWideApi())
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

bool PlatBuildUsesSse2()
{
#if defined(__SSE2__)
	return true;
#else
	return false;
#endif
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

void PlatSleep(uint32_t Milliseconds)
{
	Sleep(Milliseconds);
}
