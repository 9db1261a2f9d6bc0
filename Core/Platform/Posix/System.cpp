// The process, the machine and the clock on POSIX, and child processes for
// tests and tools.
#include "Common.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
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
#include <sched.h>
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

/*-----------------------------------------------------------------------------
	The processors the process may use.
-----------------------------------------------------------------------------*/

namespace
{
// A file of the kernel's (a few lines, or the mount table), whole and
// terminated, on the C heap; null when it cannot be read.
char* ReadSystemFile(const char* Root, const char* Path)
{
	const size_t RootLen = strlen(Root), PathLen = strlen(Path);
	char* const Full = static_cast<char*>(malloc(RootLen + PathLen + 1));
	if (!Full)
		return nullptr;
	memcpy(Full, Root, RootLen);
	memcpy(Full + RootLen, Path, PathLen + 1);
	const int Fd = open(Full, O_RDONLY | O_CLOEXEC);
	free(Full);
	if (Fd < 0)
		return nullptr;
	// Their sizes are not known before they are read (stat says 0 or 4096).
	size_t Cap = 4096, Len = 0;
	char* Text = static_cast<char*>(malloc(Cap));
	for (ssize_t Got = 1; Text && Got > 0;)
	{
		if (Len + 1 == Cap)
		{
			char* const Bigger =
			    Cap < (size_t(1) << 24) ? static_cast<char*>(realloc(Text, Cap * 2)) : nullptr;
			if (!Bigger)
			{
				free(Text);
				Text = nullptr;
				break;
			}
			Text = Bigger;
			Cap *= 2;
		}
		Got = read(Fd, Text + Len, Cap - 1 - Len);
		if (Got < 0 && errno == EINTR)
			Got = 1;
		else if (Got < 0)
		{
			free(Text);
			Text = nullptr;
		}
		else
			Len += size_t(Got);
	}
	close(Fd);
	if (Text)
		Text[Len] = 0;
	return Text;
}

// Whether Item is one of the comma-separated items of the Len bytes at List.
bool ListHolds(const char* List, size_t Len, const char* Item)
{
	const size_t ItemLen = strlen(Item);
	for (size_t At = 0; At <= Len;)
	{
		size_t End = At;
		while (End < Len && List[End] != ',')
			End++;
		if (End - At == ItemLen && memcmp(List + At, Item, ItemLen) == 0)
			return true;
		At = End + 1;
	}
	return false;
}

// Where the cgroup of one hierarchy lies: its path in /proc/self/cgroup,
// and the mount that shows that hierarchy (its root and its mount point).
struct FCgroupPlace
{
	char Path[1024] = "";
	char MountRoot[1024] = "";
	char MountPoint[1024] = "";
	bool HasPath = false;
	bool HasMount = false;
};

void CopyField(char (&Out)[1024], const char* From, size_t Len)
{
	Len = Len < sizeof(Out) - 1 ? Len : sizeof(Out) - 1;
	memcpy(Out, From, Len);
	Out[Len] = 0;
}

// The cgroup lines: "0::PATH" for v2, "ID:CONTROLLERS:PATH" for v1.
void FindCgroupPaths(const char* Text, FCgroupPlace& V2, FCgroupPlace& V1)
{
	for (const char* Line = Text; *Line;)
	{
		const char* End = strchr(Line, '\n');
		if (!End)
			End = Line + strlen(Line);
		const char* First = static_cast<const char*>(memchr(Line, ':', size_t(End - Line)));
		const char* Second =
		    First ? static_cast<const char*>(memchr(First + 1, ':', size_t(End - First - 1)))
		          : nullptr;
		if (Second)
		{
			const char* Path = Second + 1;
			if (Second == First + 1 && First - Line == 1 && Line[0] == '0')
			{
				CopyField(V2.Path, Path, size_t(End - Path));
				V2.HasPath = true;
			}
			else if (ListHolds(First + 1, size_t(Second - First - 1), "cpu"))
			{
				CopyField(V1.Path, Path, size_t(End - Path));
				V1.HasPath = true;
			}
		}
		Line = *End ? End + 1 : End;
	}
}

// The mount table's lines: "ID PARENT DEV ROOT POINT OPTIONS [TAGS] - TYPE
// SOURCE SUPER-OPTIONS"; the cpu controller of v1 is among the last.
void FindCgroupMounts(const char* Text, FCgroupPlace& V2, FCgroupPlace& V1)
{
	for (const char* Line = Text; *Line;)
	{
		const char* End = strchr(Line, '\n');
		if (!End)
			End = Line + strlen(Line);
		const char* Fields[16];
		size_t Lens[16];
		int Num = 0;
		for (const char* P = Line; P < End && Num < 16;)
		{
			while (P < End && *P == ' ')
				P++;
			const char* Start = P;
			while (P < End && *P != ' ')
				P++;
			if (P > Start)
			{
				Fields[Num] = Start;
				Lens[Num++] = size_t(P - Start);
			}
		}
		int Dash = 6;
		while (Dash < Num && !(Lens[Dash] == 1 && Fields[Dash][0] == '-'))
			Dash++;
		if (Dash + 1 < Num)
		{
			const char* Type = Fields[Dash + 1];
			const size_t TypeLen = Lens[Dash + 1];
			FCgroupPlace* Place = nullptr;
			if (TypeLen == 7 && memcmp(Type, "cgroup2", 7) == 0)
				Place = &V2;
			else if (TypeLen == 6 && memcmp(Type, "cgroup", 6) == 0 && Dash + 3 < Num
			         && ListHolds(Fields[Dash + 3], Lens[Dash + 3], "cpu"))
				Place = &V1;
			if (Place && !Place->HasMount)
			{
				CopyField(Place->MountRoot, Fields[3], Lens[3]);
				CopyField(Place->MountPoint, Fields[4], Lens[4]);
				Place->HasMount = true;
			}
		}
		Line = *End ? End + 1 : End;
	}
}

// A whole number at the start of Text (after blanks); false for none ("max").
bool ReadNumber(const char*& Text, int64_t& Out)
{
	while (*Text == ' ' || *Text == '\t')
		Text++;
	bool Negative = *Text == '-';
	if (Negative)
		Text++;
	if (*Text < '0' || *Text > '9')
		return false;
	int64_t Value = 0;
	for (; *Text >= '0' && *Text <= '9'; Text++)
		Value = Value < (INT64_MAX - 9) / 10 ? Value * 10 + (*Text - '0') : INT64_MAX;
	Out = Negative ? -Value : Value;
	return true;
}

// The processors Quota over Period allows, rounded up; 0 for no limit.
uint32_t QuotaProcessors(int64_t Quota, int64_t Period)
{
	if (Quota <= 0 || Period <= 0)
		return 0;
	const int64_t Count = Quota / Period + (Quota % Period != 0);
	return Count > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(Count);
}

// The limit of one cgroup folder of a hierarchy (Dir below Root), 0 for none.
uint32_t FolderLimit(const char* Root, const char* Dir, bool V2)
{
	char File[2200];
	if (snprintf(File, sizeof(File), "%s/%s", Dir, V2 ? "cpu.max" : "cpu.cfs_quota_us")
	    >= int(sizeof(File)))
		return 0;
	char* const Text = ReadSystemFile(Root, File);
	if (!Text)
		return 0;
	const char* P = Text;
	int64_t Quota = 0, Period = 0;
	bool Found = ReadNumber(P, Quota);
	if (Found && V2)
		Found = ReadNumber(P, Period);
	free(Text);
	if (Found && !V2)
	{
		snprintf(File, sizeof(File), "%s/cpu.cfs_period_us", Dir);
		char* const PeriodText = ReadSystemFile(Root, File);
		const char* Q = PeriodText;
		Found = PeriodText && ReadNumber(Q, Period);
		free(PeriodText);
	}
	return Found ? QuotaProcessors(Quota, Period) : 0;
}

// The tightest limit from the process's cgroup up to the top of the mount.
uint32_t PlaceLimit(const char* Root, const FCgroupPlace& Place, bool V2)
{
	if (!Place.HasPath || !Place.HasMount)
		return 0;
	// The path as the mount shows it: without the mount's own root (a
	// container sees its cgroup as the top of the hierarchy).
	const char* Path = Place.Path;
	const size_t RootLen = strlen(Place.MountRoot);
	if (strcmp(Place.MountRoot, "/") != 0 && strncmp(Path, Place.MountRoot, RootLen) == 0
	    && (Path[RootLen] == '/' || Path[RootLen] == 0))
		Path += RootLen;
	char Dir[2100];
	if (snprintf(Dir, sizeof(Dir), "%s%s", Place.MountPoint, Path) >= int(sizeof(Dir)))
		return 0;
	const size_t PointLen = strlen(Place.MountPoint);
	uint32_t Limit = 0;
	for (size_t Len = strlen(Dir);;)
	{
		while (Len > PointLen && Dir[Len - 1] == '/')
			Len--;
		Dir[Len] = 0;
		const uint32_t Here = FolderLimit(Root, Dir, V2);
		if (Here && (!Limit || Here < Limit))
			Limit = Here;
		if (Len <= PointLen)
			break;
		while (Len > PointLen && Dir[Len - 1] != '/')
			Len--;
	}
	return Limit;
}
} // namespace

uint32_t PlatPosix::CgroupCpuLimit(const char* Root)
{
	char* const Groups = ReadSystemFile(Root, "/proc/self/cgroup");
	if (!Groups)
		return 0;
	FCgroupPlace V2, V1;
	FindCgroupPaths(Groups, V2, V1);
	free(Groups);
	char* const Mounts = ReadSystemFile(Root, "/proc/self/mountinfo");
	if (!Mounts)
		return 0;
	FindCgroupMounts(Mounts, V2, V1);
	free(Mounts);
	const uint32_t A = PlaceLimit(Root, V2, true), B = PlaceLimit(Root, V1, false);
	return A && B ? (A < B ? A : B) : A ? A : B;
}

uint32_t PlatUsableProcessors()
{
	uint32_t Count = 0;
	PlatSystemInfo(nullptr, &Count);
#if defined(__linux__)
	// The set may be larger than a cpu_set_t where the machine is.
	for (int Cpus = CPU_SETSIZE; Cpus <= (1 << 16); Cpus *= 2)
	{
		cpu_set_t* const Set = CPU_ALLOC(size_t(Cpus));
		if (!Set)
			break;
		const size_t Bytes = CPU_ALLOC_SIZE(size_t(Cpus));
		const bool Got = sched_getaffinity(0, Bytes, Set) == 0;
		const int Err = errno;
		if (Got)
			Count = uint32_t(CPU_COUNT_S(Bytes, Set));
		CPU_FREE(Set);
		if (Got || Err != EINVAL)
			break;
	}
	const uint32_t Quota = CgroupCpuLimit("");
	if (Quota && Quota < Count)
		Count = Quota;
#endif
	return Count > 0 ? Count : 1;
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
