// The process's surroundings on POSIX: the standard descriptors, the signals
// that would end a run in the middle of a save, and the file in flight.
//
// The interruption handler may run between any two instructions of the
// program, so it only reads atomic pointers, unlinks, and re-raises: all
// async-signal-safe. The paths it reads are replaced whole, never changed in
// place, and freed only after they have been taken away. Threads the program
// starts block these signals, so the handler runs on the main thread.
#include "Common.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

using namespace PlatPosix;

namespace
{
// Slot 0 is the runtime's own save, the others those of other threads. A
// path that leaves its slot is freed only when the slot is next given up, so
// a handler that read it just before still has it whole.
std::atomic<char*> GFilesInFlight[1 + PLAT_FILES_IN_FLIGHT];
char* GRetired[1 + PLAT_FILES_IN_FLIGHT];
// Creations of files in flight under way, and whether an interruption has
// begun: see PlatCreateFileInFlight.
std::atomic<int> GCreating{ 0 };
std::atomic<bool> GInterrupting{ false };

char* SysPathCopy(const char16_t* Path)
{
	if (!Path || !*Path)
		return nullptr;
	FSysPath P(Path);
	return P.Get() ? strdup(P.Get()) : nullptr;
}

void OnInterrupt(int Signal)
{
	const int SavedErrno = errno;
	GInterrupting.store(true);
	// A file another thread is making now would be missed: wait for it, a
	// little at most.
	for (int Wait = 0; Wait < 200 && GCreating.load() > 0; Wait++)
	{
		struct timespec Millisecond = { 0, 1000000 };
		nanosleep(&Millisecond, nullptr);
	}
	for (std::atomic<char*>& Slot : GFilesInFlight)
		if (const char* Path = Slot.load())
			unlink(Path);
	// SA_RESETHAND has put the default action back; the signal is blocked
	// until this handler returns, and then ends the process as it would have
	// without us (the same exit status for the caller).
	raise(Signal);
	errno = SavedErrno;
}

void CatchInterrupt(int Signal)
{
	struct sigaction Old;
	if (sigaction(Signal, nullptr, &Old) != 0 || Old.sa_handler == SIG_IGN)
		return; // started with the signal ignored (nohup, a background job)
	struct sigaction Action;
	memset(&Action, 0, sizeof(Action));
	Action.sa_handler = OnInterrupt;
	Action.sa_flags = SA_RESETHAND;
	sigemptyset(&Action.sa_mask);
	sigaction(Signal, &Action, nullptr);
}

void Ignore(int Signal)
{
	struct sigaction Action;
	memset(&Action, 0, sizeof(Action));
	Action.sa_handler = SIG_IGN;
	sigemptyset(&Action.sa_mask);
	sigaction(Signal, &Action, nullptr);
}
} // namespace

void PlatInitProcess()
{
	// Opened in order, each lands on the lowest free descriptor: its own.
	for (int Fd = STDIN_FILENO; Fd <= STDERR_FILENO; Fd++)
	{
		if (fcntl(Fd, F_GETFD) >= 0 || errno != EBADF)
			continue;
		const int Null = open("/dev/null", Fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
		if (Null >= 0 && Null != Fd)
		{
			dup2(Null, Fd);
			close(Null);
		}
	}
	// A write then fails with EPIPE or EFBIG, which every caller handles.
	Ignore(SIGPIPE);
#if defined(SIGXFSZ)
	Ignore(SIGXFSZ);
#endif
	CatchInterrupt(SIGINT);
	CatchInterrupt(SIGTERM);
	CatchInterrupt(SIGHUP);
}

void PlatSetFileInFlight(const char16_t* Path)
{
	char* const Old = GFilesInFlight[0].exchange(SysPathCopy(Path));
	free(GRetired[0]);
	GRetired[0] = Old;
}

int PlatAddFileInFlight(const char16_t* Path)
{
	char* const Fresh = SysPathCopy(Path);
	if (!Fresh)
		return -1;
	// A slot is claimed by the null-to-path exchange; its retired path is then
	// this thread's alone to free.
	for (int Slot = 1; Slot <= PLAT_FILES_IN_FLIGHT; Slot++)
	{
		char* Expected = nullptr;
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
		SetError(PLAT_ERROR_ACCESS_DENIED);
	else
	{
		*Slot = PlatAddFileInFlight(Path);
		File = PlatOpenWrite(Path, PLAT_CREATE_NEW, false);
		if (!File)
		{
			const uint32_t Code = PlatGetLastError();
			PlatDropFileInFlight(*Slot);
			*Slot = -1;
			SetError(Code);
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
