// The process's surroundings on POSIX: the standard descriptors, the signals
// that would end a run in the middle of a save, and the file in flight.
//
// The interruption handler may run between any two instructions of the
// program, so it only reads atomic pointers, unlinks, and re-raises: all
// async-signal-safe. The paths it reads are replaced whole, never changed in
// place, and freed only after they have been taken away. Threads the program
// starts block these signals, so the handler runs on the main thread.
#include "Common.h"
#include "../FilesInFlight.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

using namespace PlatPosix;

namespace
{
void LetOthersRun()
{
	sched_yield();
}

TFilesInFlight<char> GInFlight(LetOthersRun);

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
	// A file another thread is making now would be missed: wait for it, a
	// little at most.
	GInFlight.Interrupt(
	    []
	    {
		    struct timespec Millisecond = { 0, 1000000 };
		    nanosleep(&Millisecond, nullptr);
	    },
	    [](const char* Path) { unlink(Path); });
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

void PlatInterruptProcess()
{
	kill(getpid(), SIGINT);
}

void PlatSetFileInFlight(const char16_t* Path)
{
	GInFlight.SetMain(SysPathCopy(Path));
}

int PlatAddFileInFlight(const char16_t* Path)
{
	return GInFlight.Add(SysPathCopy(Path));
}

void PlatDropFileInFlight(int Slot)
{
	GInFlight.Drop(Slot);
}

namespace
{
// Makes Path with Make as a file in flight of its own slot, *Slot: an
// interruption waits for the creations under way, and none starts after it.
template <class TMake>
auto MakeInFlight(const char16_t* Path, int* Slot, TMake Make) -> decltype(Make())
{
	*Slot = -1;
	if (!GInFlight.BeginCreate())
	{
		SetError(PLAT_ERROR_ACCESS_DENIED);
		return {};
	}
	*Slot = PlatAddFileInFlight(Path);
	// No file that an interruption would leave behind.
	if (*Slot < 0)
	{
		GInFlight.EndCreate();
		SetError(PLAT_ERROR_TOO_MANY_OPEN);
		return {};
	}
	const auto Made = Make();
	if (!Made)
	{
		const uint32_t Code = PlatGetLastError();
		PlatDropFileInFlight(*Slot);
		*Slot = -1;
		SetError(Code);
	}
	GInFlight.EndCreate();
	return Made;
}
} // namespace

PlatFile PlatCreateFileInFlight(const char16_t* Path, int* Slot)
{
	return MakeInFlight(Path, Slot, [&] { return PlatOpenWrite(Path, PLAT_CREATE_NEW, false); });
}

bool PlatNameUnnamedFile(PlatFile File, const char16_t* Path, int* Slot)
{
	if (!Slot)
		return PlatPosix::NameUnnamedFile(File, Path);
	return MakeInFlight(Path, Slot, [&] { return PlatPosix::NameUnnamedFile(File, Path); });
}
