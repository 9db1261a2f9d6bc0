// Files on POSIX, with the Windows rules the runtime relies on:
// - Read-only. A file without its owner's write bit is "read-only". Windows
//   refuses to open such a file for writing, to delete it or to replace it,
//   even for an administrator; so does this backend (error 5), even for root.
// - Sharing. POSIX has no share modes. Every handle of this layer holds an
//   advisory flock: readers shared, writers exclusive. Between our own
//   handles that gives exactly the Windows outcome (error 32): a file open for
//   writing cannot be opened again, and our readers share reading only, so
//   they refuse a file being written whether or not its writer allows reading;
//   deleting, moving or replacing a file one of our handles holds fails too.
//   Other programs ignore flock: AllowRead, which only matters to them, has
//   nothing left to do here.
#include "Common.h"
#include "../ViewSpan.h"
#include "../WriteLimit.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace PlatPosix;

namespace
{

/*-----------------------------------------------------------------------------
	Handles and locks.
-----------------------------------------------------------------------------*/

// Descriptor 0 is a valid file, and a null handle means "none": keep them apart.
PlatFile ToHandle(int Fd)
{
	return reinterpret_cast<PlatFile>(intptr_t(Fd) + 1);
}
int ToFd(PlatFile File)
{
	return int(reinterpret_cast<intptr_t>(File) - 1);
}

// False only when another open file holds a conflicting lock; a file system
// without flock support locks nothing and conflicts with nothing.
bool TryLock(int Fd, int Op)
{
	for (;;)
	{
		if (flock(Fd, Op | LOCK_NB) == 0)
			return true;
		if (errno == EINTR)
			continue;
		return errno != EWOULDBLOCK;
	}
}

void SetBlocking(int Fd)
{
	const int Flags = fcntl(Fd, F_GETFL);
	if (Flags >= 0)
		fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK);
}

// Whether one of our handles has the file open: what makes Windows refuse to
// delete, move or replace it.
bool IsInUse(const char* Path)
{
	const int Fd = open(Path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	if (Fd < 0)
		return false;
	struct stat St;
	const bool InUse = fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && !TryLock(Fd, LOCK_EX);
	close(Fd);
	return InUse;
}

bool IsReadOnly(const struct stat& St)
{
	return S_ISREG(St.st_mode) && !(St.st_mode & S_IWUSR);
}

bool IsReadOnlyFile(const char* Path)
{
	struct stat St;
	return stat(Path, &St) == 0 && IsReadOnly(St);
}

// O_NONBLOCK keeps a FIFO from stalling the open; only regular files are kept.
int OpenReadFd(const char* Path)
{
	const int Fd = open(Path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	if (Fd < 0)
	{
		SetPathError(errno, Path);
		return -1;
	}
	struct stat St;
	if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode))
	{
		// A directory: what Windows says when CreateFile meets one. A device
		// or pipe: Windows would open it, and we refuse it the same way.
		close(Fd);
		SetError(PLAT_ERROR_ACCESS_DENIED);
		return -1;
	}
	if (!TryLock(Fd, LOCK_SH))
	{
		close(Fd);
		SetError(PLAT_ERROR_SHARING_VIOLATION);
		return -1;
	}
	SetBlocking(Fd);
	return Fd;
}

// Truncation waits until the lock is ours: a file someone else holds stays whole.
int OpenWriteFd(const char* Path, EPlatCreate Mode, bool Truncate)
{
	int Flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
	if (Mode == PLAT_CREATE_NEW)
		Flags |= O_EXCL;
	else if (IsReadOnlyFile(Path))
	{
		SetError(PLAT_ERROR_ACCESS_DENIED);
		return -1;
	}
	const int Fd = open(Path, Flags, 0666);
	if (Fd < 0)
	{
		SetPathError(errno, Path);
		return -1;
	}
	if (!TryLock(Fd, LOCK_EX))
	{
		close(Fd);
		SetError(PLAT_ERROR_SHARING_VIOLATION);
		return -1;
	}
	// A file this open created is a regular file, which O_NONBLOCK leaves alone.
	if (!(Flags & O_EXCL))
		SetBlocking(Fd);
	struct stat St;
	if (Truncate && fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_size != 0
	    && ftruncate(Fd, 0) != 0)
	{
		const int Err = errno;
		close(Fd);
		SetError(MapErrno(Err));
		return -1;
	}
	return Fd;
}

} // namespace

/*-----------------------------------------------------------------------------
	Files.
-----------------------------------------------------------------------------*/

PlatFile PlatOpenRead(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return nullptr;
	const int Fd = OpenReadFd(P.Get());
	return Fd < 0 ? nullptr : ToHandle(Fd);
}

PlatFile PlatOpenWrite(const char16_t* Path, EPlatCreate Mode, bool)
{
	FSysPath P(Path);
	if (!P.Valid())
		return nullptr;
	const int Fd = OpenWriteFd(P.Get(), Mode, Mode == PLAT_CREATE_ALWAYS);
	return Fd < 0 ? nullptr : ToHandle(Fd);
}

// The kernel's unnamed files (O_TMPFILE) are named through /proc, which
// needs no privilege; without /proc, or on a file system without them, the
// save makes a named temporary file as everywhere else. Once a name is
// refused for any other cause than a file standing there, no more are made:
// the saves go the usual way.
static std::atomic<int> GUnnamedFiles{ -1 };

PlatFile PlatCreateUnnamedFile(const char16_t* Beside)
{
#if defined(O_TMPFILE)
	if (GUnnamedFiles.load() < 0)
		GUnnamedFiles = access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
	FSysPath P(Beside);
	if (GUnnamedFiles.load() == 1 && P.Valid())
	{
		// The folder part, on the C heap: any thread makes these.
		const char* const Path = P.Get();
		const char* const Slash = strrchr(Path, '/');
		const size_t Len = !Slash ? 1 : Slash == Path ? 1 : size_t(Slash - Path);
		char* const Folder = static_cast<char*>(malloc(Len + 1));
		int Fd = -1;
		if (Folder)
		{
			memcpy(Folder, !Slash ? "." : Path, Len);
			Folder[Len] = 0;
			Fd = open(Folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
			free(Folder);
		}
		if (Fd >= 0)
			return ToHandle(Fd);
	}
#else
	(void)Beside;
#endif
	SetError(PLAT_ERROR_NOT_SUPPORTED);
	return nullptr;
}

bool PlatDeleteOnClose(PlatFile, bool)
{
	SetError(PLAT_ERROR_NOT_SUPPORTED);
	return false;
}

namespace
{
std::atomic<bool> GEmptyPathLinks{ true };
} // namespace

bool PlatPosix::NameUnnamedFile(PlatFile File, const char16_t* Path)
{
	FSysPath P(Path);
	if (!File || !P.Valid())
	{
		SetError(File ? PLAT_ERROR_INVALID_NAME : PLAT_ERROR_INVALID_HANDLE);
		return false;
	}
	// The file itself where the system lets this process name it so (the
	// link through /proc is a path walk of its own, a third of the call);
	// else through /proc, which any process may.
	if (GEmptyPathLinks.load(std::memory_order_relaxed)
	    && linkat(ToFd(File), "", AT_FDCWD, P.Get(), AT_EMPTY_PATH) == 0)
		return true;
	const int EmptyPathError = errno;
	char Link[64];
	snprintf(Link, sizeof(Link), "/proc/self/fd/%d", ToFd(File));
	if (linkat(AT_FDCWD, Link, AT_FDCWD, P.Get(), AT_SYMLINK_FOLLOW) == 0)
	{
		// Refused only the first way: the process may not, so it no longer asks.
		if (EmptyPathError == ENOENT || EmptyPathError == EPERM || EmptyPathError == EINVAL)
			GEmptyPathLinks.store(false, std::memory_order_relaxed);
		return true;
	}
	if (errno == EEXIST)
		SetError(PLAT_ERROR_ALREADY_EXISTS);
	else
	{
		GUnnamedFiles = 0;
		SetPathError(errno, P.Get());
	}
	return false;
}

namespace
{
// What a read or a write needs before it starts: a file and a length that
// is not negative. Done is zeroed either way.
bool CanTransfer(PlatFile File, int32_t Length, int32_t* Done)
{
	if (Done)
		*Done = 0;
	if (!File)
	{
		SetError(PLAT_ERROR_INVALID_HANDLE);
		return false;
	}
	if (Length < 0)
	{
		SetError(PLAT_ERROR_INVALID_PARAMETER);
		return false;
	}
	return true;
}
} // namespace

namespace
{
// Reads until Length bytes or the end of the file: at the file's position,
// or from At when it is not negative (and then leaves the position alone).
bool ReadWhole(PlatFile File, int64_t At, void* Data, int32_t Length, int32_t* BytesRead)
{
	if (!CanTransfer(File, Length, BytesRead))
		return false;
	int32_t Done = 0;
	while (Done < Length)
	{
		char* const Into = static_cast<char*>(Data) + Done;
		const size_t Want = size_t(Length - Done);
		const ssize_t N =
		    At < 0 ? read(ToFd(File), Into, Want) : pread(ToFd(File), Into, Want, off_t(At + Done));
		if (N < 0)
		{
			if (errno == EINTR)
				continue;
			SetError(errno == EIO ? PLAT_ERROR_READ_FAULT : MapErrno(errno));
			if (BytesRead)
				*BytesRead = Done;
			return false;
		}
		if (N == 0)
			break;
		Done += int32_t(N);
	}
	if (BytesRead)
		*BytesRead = Done;
	return true;
}
} // namespace

bool PlatRead(PlatFile File, void* Data, int32_t Length, int32_t* BytesRead)
{
	return ReadWhole(File, -1, Data, Length, BytesRead);
}

bool PlatReadAt(PlatFile File, int64_t Offset, void* Data, int32_t Length, int32_t* BytesRead)
{
	if (!CanTransfer(File, Length, BytesRead))
		return false;
	// A negative At means the file's position to the loop below.
	if (Offset < 0)
	{
		SetError(PLAT_ERROR_INVALID_PARAMETER);
		return false;
	}
	return ReadWhole(File, Offset, Data, Length, BytesRead);
}

int64_t PlatReadAhead(PlatFile File, int64_t Offset, int64_t Length, void*, int32_t)
{
	// Reading the bytes here would copy every cached page once more: on a
	// warm cache that was the run's own cost, for nothing.
	const int64_t Size = PlatFileSize(File);
	if (Size < 0 || Offset < 0 || Length <= 0 || Offset >= Size)
		return 0;
	const int64_t Asked = Size - Offset < Length ? Size - Offset : Length;
	const int Failed = posix_fadvise(ToFd(File), off_t(Offset), off_t(Asked), POSIX_FADV_WILLNEED);
	if (Failed)
	{
		SetError(MapErrno(Failed));
		return 0;
	}
	return Asked;
}

bool PlatWrite(PlatFile File, const void* Data, int32_t Length, int32_t* BytesWritten)
{
	if (!CanTransfer(File, Length, BytesWritten))
		return false;
	const int32_t Allowed = PlatWriteLimit::Take(Length);
	size_t Written = 0;
	bool Ok = WriteAll(ToFd(File), static_cast<const char*>(Data), size_t(Allowed), &Written);
	if (BytesWritten)
		*BytesWritten = int32_t(Written);
	if (Ok && Allowed < Length)
	{
		SetError(PLAT_ERROR_DISK_FULL);
		Ok = false;
	}
	return Ok;
}

void PlatLimitWrites(int64_t Bytes)
{
	PlatWriteLimit::GBytesLeft = Bytes < 0 ? -1 : Bytes;
}

bool PlatSeek(PlatFile File, int64_t Offset, int Origin, int64_t* NewPos)
{
	if (!File)
	{
		SetError(PLAT_ERROR_INVALID_HANDLE);
		return false;
	}
	const int Whence = Origin == 0   ? SEEK_SET
	                   : Origin == 1 ? SEEK_CUR
	                   : Origin == 2 ? SEEK_END
	                                 : -1;
	const off_t Pos = Whence < 0 ? off_t(-1) : lseek(ToFd(File), off_t(Offset), Whence);
	if (Pos < 0)
	{
		SetError(Whence < 0 ? PLAT_ERROR_INVALID_PARAMETER : MapErrno(errno));
		return false;
	}
	if (NewPos)
		*NewPos = int64_t(Pos);
	return true;
}

namespace
{
// A view is a private read-only mapping of the file. A program that cuts the
// file short while it is mapped takes the lost pages away, and a read of one
// raises SIGBUS, which would end the process. Windows refuses to cut a mapped
// file; here the fault is caught instead: every live view has a slot, and a
// fault inside one maps zeros over the view from the faulting page to its end
// and marks it lost, so the read goes on (it reads zeros) and its caller asks
// PlatViewIntact afterwards, as it asks a read whether all its bytes came.
// Nothing unwinds from the handler: whatever the reading thread was doing
// finishes normally, on bytes it knows are no longer the file's.
struct FViewSlot
{
	// 0 free, 1 being filled, else the view's first byte.
	std::atomic<uintptr_t> Begin{ 0 };
	std::atomic<uintptr_t> End{ 0 };
	std::atomic<int> Lost{ 0 };
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free, "the fault handler reads the slots");
constexpr int MaxViews = 64;
FViewSlot GViews[MaxViews];
struct sigaction GOtherBusAction;
uintptr_t GViewPage = 4096;

void OnViewFault(int Signal, siginfo_t* Info, void* Context)
{
	const uintptr_t At = reinterpret_cast<uintptr_t>(Info->si_addr);
	for (FViewSlot& Slot : GViews)
	{
		const uintptr_t Begin = Slot.Begin.load(std::memory_order_acquire);
		const uintptr_t End = Slot.End.load(std::memory_order_acquire);
		if (Begin <= 1 || At < Begin || At >= End)
			continue;
		const uintptr_t From = At & ~(GViewPage - 1);
		void* const Zeros = mmap(reinterpret_cast<void*>(From), End - From, PROT_READ,
		                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
		if (Zeros == reinterpret_cast<void*>(From))
		{
			Slot.Lost.store(1, std::memory_order_release);
			return;
		}
		break;
	}
	// Not a view's fault: what would have happened without this handler.
	if ((GOtherBusAction.sa_flags & SA_SIGINFO) && GOtherBusAction.sa_sigaction)
		GOtherBusAction.sa_sigaction(Signal, Info, Context);
	else if (GOtherBusAction.sa_handler != SIG_DFL && GOtherBusAction.sa_handler != SIG_IGN)
		GOtherBusAction.sa_handler(Signal);
	else
	{
		// The faulting read runs again and ends the process as before.
		struct sigaction Default;
		memset(&Default, 0, sizeof(Default));
		Default.sa_handler = SIG_DFL;
		sigemptyset(&Default.sa_mask);
		sigaction(SIGBUS, &Default, nullptr);
	}
}

bool CatchViewFaults()
{
	static const bool Caught = []
	{
		GViewPage = uintptr_t(PageBytes());
		struct sigaction Action;
		memset(&Action, 0, sizeof(Action));
		Action.sa_sigaction = OnViewFault;
		Action.sa_flags = SA_SIGINFO;
		sigemptyset(&Action.sa_mask);
		return sigaction(SIGBUS, &Action, &GOtherBusAction) == 0;
	}();
	return Caught;
}

FViewSlot* TakeViewSlot()
{
	for (FViewSlot& Slot : GViews)
	{
		uintptr_t Free = 0;
		if (Slot.Begin.compare_exchange_strong(Free, 1, std::memory_order_acquire))
			return &Slot;
	}
	return nullptr;
}

FViewSlot* FindViewSlot(const void* Base)
{
	const uintptr_t Begin = reinterpret_cast<uintptr_t>(Base);
	for (FViewSlot& Slot : GViews)
		if (Begin > 1 && Slot.Begin.load(std::memory_order_acquire) == Begin)
			return &Slot;
	return nullptr;
}
} // namespace

bool PlatMapView(PlatFile File, int64_t Offset, int64_t Length, PlatView* View)
{
	if (!View)
	{
		SetError(PLAT_ERROR_INVALID_PARAMETER);
		return false;
	}
	*View = PlatView();
	const int64_t Size = PlatFileSize(File);
	if (Size < 0)
		return false;
	const int64_t Page = int64_t(PageBytes());
	int64_t Start = 0;
	size_t Bytes = 0;
	if (!PlatViewSpan::Find(Offset, Length, Size, Page, &Start, &Bytes))
	{
		SetError(PLAT_ERROR_INVALID_PARAMETER);
		return false;
	}
	// A view whose faults could not be caught is no view: the caller reads.
	FViewSlot* const Slot = CatchViewFaults() ? TakeViewSlot() : nullptr;
	if (!Slot)
	{
		SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
		return false;
	}
	void* const Base = mmap(nullptr, Bytes, PROT_READ, MAP_PRIVATE, ToFd(File), off_t(Start));
	if (Base == MAP_FAILED)
	{
		SetError(MapErrno(errno));
		Slot->Begin.store(0, std::memory_order_release);
		return false;
	}
	Slot->Lost.store(0, std::memory_order_relaxed);
	Slot->End.store(reinterpret_cast<uintptr_t>(Base) + Bytes, std::memory_order_release);
	Slot->Begin.store(reinterpret_cast<uintptr_t>(Base), std::memory_order_release);
	View->Base = Base;
	View->Bytes = Bytes;
	View->Data = static_cast<const char*>(Base) + (Offset - Start);
	return true;
}

bool PlatViewIntact(const PlatView& View)
{
	const FViewSlot* const Slot = View.Base ? FindViewSlot(View.Base) : nullptr;
	return !Slot || !Slot->Lost.load(std::memory_order_acquire);
}

void PlatDropViewPages(const PlatView& View, int64_t Offset, int64_t Length)
{
	// Whole pages inside the piece only: a page it shares with the next
	// piece goes with the unmap.
	const uintptr_t Page = uintptr_t(PageBytes());
	const uintptr_t Base = reinterpret_cast<uintptr_t>(View.Base);
	const uintptr_t Data = reinterpret_cast<uintptr_t>(View.Data);
	if (!View.Base || Offset < 0 || Length <= 0
	    || uint64_t(Data - Base) + uint64_t(Offset) >= View.Bytes)
		return;
	uintptr_t From = Data + uintptr_t(Offset);
	uintptr_t To = From + uintptr_t(Length);
	if (To > Base + View.Bytes)
		To = Base + View.Bytes;
	From = (From + Page - 1) & ~(Page - 1);
	To &= ~(Page - 1);
	if (From < To)
		madvise(reinterpret_cast<void*>(From), To - From, MADV_DONTNEED);
}

void PlatUnmapView(PlatView* View)
{
	if (View && View->Base)
	{
		// The slot goes first: the address range may be another view's next.
		if (FViewSlot* const Slot = FindViewSlot(View->Base))
			Slot->Begin.store(0, std::memory_order_release);
		munmap(View->Base, View->Bytes);
	}
	if (View)
		*View = PlatView();
}

int64_t PlatFileSize(PlatFile File)
{
	struct stat St;
	if (!File || fstat(ToFd(File), &St) != 0)
	{
		SetError(File ? MapErrno(errno) : PLAT_ERROR_INVALID_HANDLE);
		return -1;
	}
	return int64_t(St.st_size);
}

bool PlatClose(PlatFile File)
{
	if (!File)
	{
		SetError(PLAT_ERROR_INVALID_HANDLE);
		return false;
	}
	// After EINTR the descriptor is gone on Linux; closing again could hit another file.
	if (close(ToFd(File)) != 0 && errno != EINTR)
	{
		SetError(errno == EIO ? PLAT_ERROR_WRITE_FAULT : MapErrno(errno));
		return false;
	}
	return true;
}

bool PlatGetAttributes(const char16_t* Path, uint32_t* Attributes)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	struct stat St;
	if (stat(P.Get(), &St) != 0)
	{
		SetPathError(errno, P.Get());
		return false;
	}
	uint32_t Attr = 0;
	if (S_ISDIR(St.st_mode))
		Attr |= PLAT_ATTR_DIRECTORY;
	if (!(St.st_mode & S_IWUSR))
		Attr |= PLAT_ATTR_READONLY;
	if (Attributes)
		*Attributes = Attr ? Attr : PLAT_ATTR_NORMAL;
	return true;
}

namespace
{
// Sets the permission bits Change makes of Path's (those it leaves alone
// cost no call).
template <class FChange>
bool ChangeMode(const char16_t* Path, FChange Change)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	struct stat St;
	if (stat(P.Get(), &St) != 0)
	{
		SetPathError(errno, P.Get());
		return false;
	}
	const mode_t Old = St.st_mode & 07777, New = Change(Old);
	if (New != Old && chmod(P.Get(), New) != 0)
	{
		SetError(MapErrno(errno));
		return false;
	}
	return true;
}
} // namespace

bool PlatClearAttributes(const char16_t* Path)
{
	return ChangeMode(Path, [](mode_t Mode) { return mode_t(Mode | S_IWUSR); });
}

bool PlatMakeReadOnly(const char16_t* Path)
{
	return ChangeMode(Path, [](mode_t Mode)
	                  { return mode_t(Mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)); });
}

bool PlatDeleteFile(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	struct stat St;
	if (lstat(P.Get(), &St) != 0)
	{
		SetPathError(errno, P.Get());
		return false;
	}
	if (S_ISDIR(St.st_mode) || (S_ISREG(St.st_mode) && !(St.st_mode & S_IWUSR)))
	{
		SetError(PLAT_ERROR_ACCESS_DENIED);
		return false;
	}
	if (S_ISREG(St.st_mode) && IsInUse(P.Get()))
	{
		SetError(PLAT_ERROR_SHARING_VIOLATION);
		return false;
	}
	if (unlink(P.Get()) != 0)
	{
		SetPathError(errno, P.Get());
		return false;
	}
	return true;
}

namespace
{
// A path without its trailing separators, which would make the system look
// through a link at its end. Short paths stay on the stack.
class FLinkPath
{
public:
	explicit FLinkPath(const char* Path)
	{
		size_t Len = strlen(Path);
		while (Len > 1 && Path[Len - 1] == '/')
			Len--;
		Data = Len < sizeof(Inline) ? Inline : static_cast<char*>(malloc(Len + 1));
		if (!Data)
			return;
		memcpy(Data, Path, Len);
		Data[Len] = 0;
	}
	~FLinkPath()
	{
		if (Data != Inline)
			free(Data);
	}
	FLinkPath(const FLinkPath&) = delete;
	FLinkPath& operator=(const FLinkPath&) = delete;

	// True when the path is a symbolic link; false, with the error set, otherwise.
	bool IsLink() const
	{
		struct stat St;
		if (!Data)
			SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
		else if (lstat(Data, &St) != 0)
			SetPathError(errno, Data);
		else if (!S_ISLNK(St.st_mode))
			SetError(PLAT_ERROR_INVALID_PARAMETER);
		else
			return true;
		return false;
	}
	const char* Get() const { return Data; }

private:
	char Inline[512];
	char* Data;
};
} // namespace

bool PlatIsLink(const char16_t* Path)
{
	FSysPath P(Path);
	return P.Valid() && FLinkPath(P.Get()).IsLink();
}

bool PlatRemoveLink(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	const FLinkPath Link(P.Get());
	if (!Link.IsLink())
		return false;
	if (unlink(Link.Get()) != 0)
	{
		SetPathError(errno, Link.Get());
		return false;
	}
	return true;
}

namespace
{
// The copy as Windows makes it: contents, permissions (the read-only
// attribute) and modification time; a destination that could not be written
// whole is removed.
bool CopyRegularFile(const char* Dest, const char* Src, bool FailIfExists)
{
	const int In = OpenReadFd(Src);
	if (In < 0)
		return false;
	struct stat SrcSt;
	if (fstat(In, &SrcSt) != 0)
	{
		SetError(MapErrno(errno));
		close(In);
		return false;
	}
	const int Out = OpenWriteFd(Dest, FailIfExists ? PLAT_CREATE_NEW : PLAT_OPEN_ALWAYS, false);
	if (Out < 0)
	{
		if (FailIfExists && PlatGetLastError() == PLAT_ERROR_FILE_EXISTS)
			SetError(PLAT_ERROR_FILE_EXISTS);
		close(In);
		return false;
	}
	struct stat DestSt;
	if (fstat(Out, &DestSt) == 0 && DestSt.st_dev == SrcSt.st_dev && DestSt.st_ino == SrcSt.st_ino)
	{
		close(Out);
		close(In);
		SetError(PLAT_ERROR_SHARING_VIOLATION);
		return false;
	}
	bool Ok = ftruncate(Out, 0) == 0;
	if (!Ok)
		SetError(MapErrno(errno));
	char Buf[32768];
	while (Ok)
	{
		const ssize_t N = read(In, Buf, sizeof(Buf));
		if (N < 0 && errno == EINTR)
			continue;
		if (N < 0)
		{
			SetError(errno == EIO ? PLAT_ERROR_READ_FAULT : MapErrno(errno));
			Ok = false;
		}
		if (N <= 0)
			break;
		Ok = WriteAll(Out, Buf, size_t(N), nullptr);
	}
	if (Ok)
	{
		fchmod(Out, SrcSt.st_mode & 07777);
		struct timespec Times[2];
		Times[0].tv_sec = SrcSt.st_atime;
		Times[0].tv_nsec = 0;
		Times[1].tv_sec = SrcSt.st_mtime;
		Times[1].tv_nsec = 0;
		futimens(Out, Times);
	}
	if (close(Out) != 0 && Ok && errno != EINTR)
	{
		SetError(errno == EIO ? PLAT_ERROR_WRITE_FAULT : MapErrno(errno));
		Ok = false;
	}
	close(In);
	if (!Ok)
		unlink(Dest);
	return Ok;
}
} // namespace

bool PlatCopyFile(const char16_t* Dest, const char16_t* Src, bool FailIfExists)
{
	FSysPath D(Dest), S(Src);
	if (!S.Valid() || !D.Valid())
		return false;
	return CopyRegularFile(D.Get(), S.Get(), FailIfExists);
}

bool PlatMoveFile(const char16_t* Dest, const char16_t* Src)
{
	FSysPath D(Dest), S(Src);
	if (!S.Valid() || !D.Valid())
		return false;
	struct stat SrcSt, DestSt;
	if (lstat(S.Get(), &SrcSt) != 0)
	{
		SetPathError(errno, S.Get());
		return false;
	}
	if (S_ISREG(SrcSt.st_mode) && IsInUse(S.Get()))
	{
		SetError(PLAT_ERROR_SHARING_VIOLATION);
		return false;
	}
	// Windows never moves onto an existing entry; rename(2) would replace it.
	int Result;
#if defined(__linux__) && defined(RENAME_NOREPLACE)
	Result = renameat2(AT_FDCWD, S.Get(), AT_FDCWD, D.Get(), RENAME_NOREPLACE);
	if (Result != 0 && (errno == EINVAL || errno == ENOSYS))
#endif
	{
		if (lstat(D.Get(), &DestSt) == 0)
		{
			SetError(PLAT_ERROR_ALREADY_EXISTS);
			return false;
		}
		Result = rename(S.Get(), D.Get());
	}
	if (Result == 0)
		return true;
	const int Err = errno;
	if (Err == EEXIST || Err == ENOTEMPTY)
	{
		SetError(PLAT_ERROR_ALREADY_EXISTS);
		return false;
	}
	// Windows moves a file to another volume by copying it.
	if (Err == EXDEV && S_ISREG(SrcSt.st_mode))
	{
		if (!CopyRegularFile(D.Get(), S.Get(), true))
			return false;
		if (unlink(S.Get()) != 0)
		{
			const int UnlinkErr = errno;
			unlink(D.Get());
			SetError(MapErrno(UnlinkErr));
			return false;
		}
		return true;
	}
	SetPathError(Err, D.Get());
	return false;
}

bool PlatReplaceFile(const char16_t* Dest, const char16_t* Src)
{
	FSysPath D(Dest), S(Src);
	if (!S.Valid() || !D.Valid())
		return false;
	struct stat SrcSt;
	if (lstat(S.Get(), &SrcSt) != 0)
	{
		SetPathError(errno, S.Get());
		return false;
	}
	// A link at Dest is replaced itself, whatever it leads to: its target's
	// bits, locks and kind are no business of the new file.
	struct stat DestSt;
	if (lstat(D.Get(), &DestSt) == 0 && S_ISLNK(DestSt.st_mode))
	{
		if (rename(S.Get(), D.Get()) == 0)
			return true;
		SetPathError(errno, D.Get());
		return false;
	}
	const bool DestExists = stat(D.Get(), &DestSt) == 0;
	if (DestExists && (IsReadOnly(DestSt) || !S_ISREG(DestSt.st_mode)))
	{
		SetError(PLAT_ERROR_ACCESS_DENIED);
		return false;
	}
	// Windows says "access denied" when the file to be replaced is open.
	if (DestExists && IsInUse(D.Get()))
	{
		SetError(PLAT_ERROR_ACCESS_DENIED);
		return false;
	}
	if (S_ISREG(SrcSt.st_mode) && IsInUse(S.Get()))
	{
		SetError(PLAT_ERROR_SHARING_VIOLATION);
		return false;
	}
	if (DestExists && (SrcSt.st_mode & 07777) != (DestSt.st_mode & 07777)
	    && chmod(S.Get(), DestSt.st_mode & 07777) != 0)
	{
		SetError(MapErrno(errno));
		return false;
	}
	if (rename(S.Get(), D.Get()) != 0)
	{
		const int Err = errno;
		SetError(Err == ENOTEMPTY || Err == EEXIST ? PLAT_ERROR_ACCESS_DENIED : MapErrno(Err));
		if (Err == ENOENT)
			SetPathError(Err, D.Get());
		return false;
	}
	return true;
}

int PlatSaveTarget(const char16_t* Path, char16_t* Out, int OutChars)
{
	if (Out && OutChars > 0)
		Out[0] = 0;
	FSysPath P(Path);
	if (!P.Valid() || !Out || OutChars <= 0)
		return 0;
	struct stat St;
	// Nothing there yet (the save creates Path, or fails as it would have), a
	// regular file, or a link, which the save replaces itself: whatever it
	// leads to may lie outside the folder the caller writes into.
	if (lstat(P.Get(), &St) == 0 && !S_ISREG(St.st_mode) && !S_ISLNK(St.st_mode))
	{
		SetError(PLAT_ERROR_ACCESS_DENIED);
		return 0;
	}
	const size_t Len = WideLen(Path);
	if (Len + 1 > size_t(OutChars))
	{
		SetError(PLAT_ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	memcpy(Out, Path, (Len + 1) * sizeof(char16_t));
	return int(Len);
}
