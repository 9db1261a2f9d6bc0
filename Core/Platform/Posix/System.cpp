// The process, the machine and the clock on POSIX, and child processes for
// tests and tools.
#include "Common.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/sysinfo.h>
#elif defined(__APPLE__)
#include <crt_externs.h>
#include <mach-o/dyld.h>
#include <sys/sysctl.h>
#endif

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

extern char** environ;

using namespace PlatPosix;

namespace
{
/*-----------------------------------------------------------------------------
	Command line quoting, shared with PlatRunProcess's view of its child.
-----------------------------------------------------------------------------*/

// An argument that is empty or holds a blank or a tab goes in double quotes.
// The program name is written without its own double quotes: the start-up
// split reads it without escapes up to the next double quote, and only what
// follows it is used. After it, the Windows convention makes every argument
// come back whole from the parse of the line: one that holds a double quote is
// quoted as well, each double quote inside is escaped, and backslashes
// directly before a double quote (or before the closing one) are doubled.
void PutArgument(FWideWriter& W, const char* Arg, bool First)
{
	if (!First)
		W.Put(' ');
	const bool Quote = !*Arg || strpbrk(Arg, " \t") || (!First && strchr(Arg, '"'));
	if (First)
	{
		if (Quote)
			W.Put('"');
		for (const char* C = Arg; *C;)
		{
			const size_t Run = strcspn(C, "\"");
			W.PutUtf8(C, Run);
			C += Run;
			if (*C)
				C++;
		}
		if (Quote)
			W.Put('"');
		return;
	}
	if (!Quote)
	{
		W.PutUtf8(Arg);
		return;
	}
	W.Put('"');
	for (const char* C = Arg;;)
	{
		size_t Backslashes = 0;
		while (C[Backslashes] == '\\')
			Backslashes++;
		const char After = C[Backslashes];
		const size_t Written = After == '"' || After == 0 ? 2 * Backslashes : Backslashes;
		for (size_t i = 0; i < Written; i++)
			W.Put('\\');
		if (After == 0)
			break;
		C += Backslashes;
		if (After == '"')
		{
			W.Put('\\');
			W.Put('"');
			C++;
			continue;
		}
		size_t Run = 0;
		while (C[Run] && C[Run] != '\\' && C[Run] != '"')
			Run++;
		W.PutUtf8(C, Run);
		C += Run;
	}
	W.Put('"');
}

// The length of the whole line, whether or not it fitted.
int Needed(const FWideWriter& W)
{
	return W.Needed > size_t(INT_MAX) ? INT_MAX : int(W.Needed);
}

} // namespace

/*-----------------------------------------------------------------------------
	Process and machine.
-----------------------------------------------------------------------------*/

int PlatGetCommandLine(int Argc, char** Argv, char16_t* Out, int OutChars)
{
	FWideWriter W(Out, OutChars);
	if (Argv)
	{
		for (int i = 0; i < Argc && Argv[i]; i++)
			PutArgument(W, Argv[i], i == 0);
		return Needed(W);
	}
#if defined(__linux__)
	// The arguments, each followed by a null byte.
	const int Fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
	if (Fd < 0)
		return 0;
	size_t Cap = 4096, Len = 0;
	char* Buf = static_cast<char*>(malloc(Cap + 1));
	while (Buf)
	{
		const ssize_t N = read(Fd, Buf + Len, Cap - Len);
		if (N < 0 && errno == EINTR)
			continue;
		if (N <= 0)
			break;
		Len += size_t(N);
		if (Len == Cap)
		{
			char* Bigger = static_cast<char*>(realloc(Buf, Cap * 2 + 1));
			if (!Bigger)
				break;
			Buf = Bigger;
			Cap *= 2;
		}
	}
	close(Fd);
	if (!Buf)
		return 0;
	Buf[Len] = 0;
	for (size_t Pos = 0; Pos < Len; Pos += strlen(Buf + Pos) + 1)
		PutArgument(W, Buf + Pos, Pos == 0);
	free(Buf);
#elif defined(__APPLE__)
	const int Count = *_NSGetArgc();
	char** Args = *_NSGetArgv();
	for (int i = 0; i < Count && Args[i]; i++)
		PutArgument(W, Args[i], i == 0);
#endif
	return Needed(W);
}

int PlatExecutablePath(char16_t* Out, int OutChars)
{
	if (Out && OutChars > 0)
		Out[0] = 0;
#if defined(__APPLE__)
	uint32_t Size = 0;
	_NSGetExecutablePath(nullptr, &Size);
	char* Raw = static_cast<char*>(malloc(size_t(Size) + 1));
	char* Path = Raw && _NSGetExecutablePath(Raw, &Size) == 0 ? realpath(Raw, nullptr) : nullptr;
	free(Raw);
	if (!Path)
	{
		SetError(PLAT_ERROR_INVALID_FUNCTION);
		return 0;
	}
#else
	// readlink cuts silently: only a result shorter than the buffer is whole.
	// The kernel itself gives up (ENAMETOOLONG) beyond a page.
	char* Path = nullptr;
	for (size_t Cap = 256; Cap <= (size_t(1) << 20); Cap *= 2)
	{
		char* Bigger = static_cast<char*>(realloc(Path, Cap));
		if (!Bigger)
		{
			free(Path);
			SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
			return 0;
		}
		Path = Bigger;
		const ssize_t Len = readlink("/proc/self/exe", Path, Cap);
		if (Len <= 0)
		{
			const int Err = Len < 0 ? errno : ENOENT;
			free(Path);
			SetError(MapErrno(Err));
			return 0;
		}
		if (size_t(Len) < Cap)
		{
			Path[Len] = 0;
			break;
		}
		if (Cap == (size_t(1) << 20))
		{
			free(Path);
			SetError(PLAT_ERROR_FILENAME_EXCED_RANGE);
			return 0;
		}
	}
#endif
	const size_t Units = Utf8ToWide(Path, strlen(Path), nullptr);
	if (!Out || Units + 1 > size_t(OutChars > 0 ? OutChars : 0))
	{
		free(Path);
		SetError(PLAT_ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	Utf8ToWide(Path, strlen(Path), Out);
	Out[Units] = 0;
	free(Path);
	return int(Units);
}

uint32_t PlatProcessId()
{
	return uint32_t(getpid());
}

bool PlatProcessRuns(uint32_t Id)
{
	// Zero and what pid_t takes for negative would ask about process groups.
	if (Id == 0 || Id > uint32_t(INT_MAX))
		return false;
	return kill(pid_t(Id), 0) == 0 || errno != ESRCH;
}

int PlatOSPlatformId()
{
	return 2;
}

void PlatSystemInfo(uint32_t* PageSize, uint32_t* NumProcessors)
{
	const long Page = sysconf(_SC_PAGESIZE);
	const long Cpus = sysconf(_SC_NPROCESSORS_ONLN);
	if (PageSize)
		*PageSize = Page > 0 ? uint32_t(Page) : 4096;
	if (NumProcessors)
		*NumProcessors = Cpus > 0 ? uint32_t(Cpus) : 1;
}

// Page file: what Windows calls the commit limit, here physical memory plus
// swap. Virtual: the address-space limit when one is set, otherwise the user
// address space of the word size (128 TiB with 48-bit addresses, 3 GiB on 32-bit).
void PlatMemoryStatus(uint64_t* TotalPhys, uint64_t* TotalPageFile, uint64_t* TotalVirtual)
{
	uint64_t Phys = 0, Swap = 0;
#if defined(__linux__)
	struct sysinfo Info;
	if (sysinfo(&Info) == 0)
	{
		Phys = uint64_t(Info.totalram) * Info.mem_unit;
		Swap = uint64_t(Info.totalswap) * Info.mem_unit;
	}
#elif defined(__APPLE__)
	uint64_t MemSize = 0;
	size_t Len = sizeof(MemSize);
	if (sysctlbyname("hw.memsize", &MemSize, &Len, nullptr, 0) == 0)
		Phys = MemSize;
	struct xsw_usage SwapUsage;
	Len = sizeof(SwapUsage);
	if (sysctlbyname("vm.swapusage", &SwapUsage, &Len, nullptr, 0) == 0)
		Swap = SwapUsage.xsu_total;
#else
	const long Pages = sysconf(_SC_PHYS_PAGES), Page = sysconf(_SC_PAGESIZE);
	if (Pages > 0 && Page > 0)
		Phys = uint64_t(Pages) * uint64_t(Page);
#endif
	uint64_t Virtual = sizeof(void*) >= 8 ? (uint64_t(1) << 47) : (uint64_t(3) << 30);
	struct rlimit Limit;
	if (getrlimit(RLIMIT_AS, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY
	    && uint64_t(Limit.rlim_cur) < Virtual)
		Virtual = uint64_t(Limit.rlim_cur);
	if (TotalPhys)
		*TotalPhys = Phys;
	if (TotalPageFile)
		*TotalPageFile = Phys + Swap;
	if (TotalVirtual)
		*TotalVirtual = Virtual;
}

// The short host name, as Windows gives the computer name without its domain.
void PlatComputerName(char16_t* Out, int OutChars)
{
	char Name[256] = {};
	if (gethostname(Name, sizeof(Name) - 1) != 0)
		Name[0] = 0;
	if (char* Dot = strchr(Name, '.'))
		*Dot = 0;
	CopyUtf8Out(Name, Out, OutChars);
}

void PlatUserName(char16_t* Out, int OutChars)
{
	char Buffer[4096];
	struct passwd Entry;
	struct passwd* Found = nullptr;
	const char* Name = nullptr;
	if (getpwuid_r(geteuid(), &Entry, Buffer, sizeof(Buffer), &Found) == 0 && Found
	    && Found->pw_name)
		Name = Found->pw_name;
	if (!Name || !*Name)
		Name = getenv("USER");
	if (!Name || !*Name)
		Name = getenv("LOGNAME");
	CopyUtf8Out(Name ? Name : "", Out, OutChars);
}

void PlatLocalTime(FPlatTime* Time)
{
	const time_t Now = time(nullptr);
	struct tm Local;
	if (!localtime_r(&Now, &Local))
		memset(&Local, 0, sizeof(Local));
	Time->Year = Local.tm_year + 1900;
	Time->Month = Local.tm_mon + 1;
	Time->Day = Local.tm_mday;
	Time->Hour = Local.tm_hour;
	Time->Minute = Local.tm_min;
	Time->Second = Local.tm_sec;
}

void PlatExitProcess(int Code)
{
	_exit(Code);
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
#if defined(__i386__) || defined(__x86_64__)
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
#else
	(void)Leaf;
	return false;
#endif
}

/*-----------------------------------------------------------------------------
	Child processes and scratch space.
-----------------------------------------------------------------------------*/

int PlatRunProcess(const char16_t* Exe, const char16_t* const* Args, int NumArgs,
                   const char16_t* StdoutPath, bool MergeStderr)
{
	FSysPath ExePath(Exe);
	if (!ExePath.Valid() || NumArgs < 0)
		return -1;

	// argv: the program as given, then the arguments as UTF-8, unchanged
	// (an argument is text, not a path: its backslashes stay).
	char** Argv = static_cast<char**>(calloc(size_t(NumArgs) + 2, sizeof(char*)));
	bool Ok = Argv != nullptr;
	if (Ok)
		Argv[0] = strdup(ExePath.Get());
	for (int i = 0; Ok && i <= NumArgs; i++)
	{
		if (i > 0)
		{
			const size_t Len = WideLen(Args[i - 1]);
			Argv[i] = static_cast<char*>(malloc(WideToUtf8(Args[i - 1], Len, nullptr) + 1));
			if (Argv[i])
				Argv[i][WideToUtf8(Args[i - 1], Len, Argv[i])] = 0;
		}
		Ok = Argv[i] != nullptr;
	}

	int OutFd = -1;
	if (Ok && StdoutPath)
	{
		FSysPath OutPath(StdoutPath);
		Ok = OutPath.Valid();
		if (Ok)
		{
			OutFd = open(OutPath.Get(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
			if (OutFd < 0)
			{
				SetPathError(errno, OutPath.Get());
				Ok = false;
			}
		}
	}
	else if (!Ok)
		SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);

	int Result = -1;
	if (Ok)
	{
		posix_spawn_file_actions_t Actions;
		posix_spawn_file_actions_init(&Actions);
		if (OutFd >= 0)
		{
			posix_spawn_file_actions_adddup2(&Actions, OutFd, STDOUT_FILENO);
			if (MergeStderr)
				posix_spawn_file_actions_adddup2(&Actions, OutFd, STDERR_FILENO);
		}
		pid_t Pid;
		const int SpawnErr = posix_spawn(&Pid, ExePath.Get(), &Actions, nullptr, Argv, environ);
		posix_spawn_file_actions_destroy(&Actions);
		if (SpawnErr != 0)
			SetPathError(SpawnErr, ExePath.Get());
		else
		{
			int Status = 0;
			pid_t Waited;
			do
				Waited = waitpid(Pid, &Status, 0);
			while (Waited < 0 && errno == EINTR);
			if (Waited == Pid && WIFEXITED(Status))
				Result = WEXITSTATUS(Status);
			else if (Waited == Pid && WIFSIGNALED(Status))
				Result = 128 + WTERMSIG(Status);
		}
	}
	if (OutFd >= 0)
		close(OutFd);
	if (Argv)
	{
		for (int i = 0; i <= NumArgs; i++)
			free(Argv[i]);
		free(Argv);
	}
	return Result;
}

int PlatTempDirectory(char16_t* Out, int OutChars)
{
	const char* Dir = getenv("TMPDIR");
	if (!Dir || !*Dir)
		Dir = "/tmp/";
	FWideWriter W(Out, OutChars);
	W.PutUtf8(Dir);
	if (Dir[strlen(Dir) - 1] != '/')
		W.Put('/');
	return W.Len;
}

uint64_t PlatMilliseconds()
{
	struct timespec Now;
	clock_gettime(CLOCK_MONOTONIC, &Now);
	return uint64_t(Now.tv_sec) * 1000 + uint64_t(Now.tv_nsec) / 1000000;
}

void PlatSleep(uint32_t Milliseconds)
{
	struct timespec Left = { time_t(Milliseconds / 1000), long(Milliseconds % 1000) * 1000000 };
	while (nanosleep(&Left, &Left) != 0 && errno == EINTR)
	{
	}
}
