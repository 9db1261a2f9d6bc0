// POSIX backend of UnPlatform.h: Linux, and macOS where that costs little.
//
// What the rest of the runtime may rely on, and where this backend differs
// from the Windows one:
// - Text. Every path, name, argument and console text is UTF-8; the "narrow"
//   calls are the same UTF-8 calls, so `Wide` changes nothing. A '\\' in a
//   path is a '/'. Unpaired surrogates become U+FFFD on the way out, invalid
//   UTF-8 becomes U+FFFD on the way in.
// - Errors. errno becomes the code the same Windows call reports (MapErrno):
//   ENOENT is 2 (file not found) when the directory that should hold the
//   entry exists and 3 (path not found) when it does not; EEXIST is 80 for
//   files and 183 for directories and moves; ENOTEMPTY is 145; ENOSPC 112;
//   EACCES, EPERM, EROFS and EISDIR are 5; errno values Windows has no
//   counterpart for become 1. Each code in the header has a message text.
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
// - Directory listings are sorted: "." and ".." first, then by bytes. Wildcards
//   compare case-sensitively, unlike Windows; "*.*", "name.*" and "*." mean
//   what they mean to FindFirstFile (see DosMatch).
// - This file never uses operator new: the runtime sends it to its own
//   allocator, which start-up brings up after its first calls into this file.
//   Scratch space is the stack or malloc.
#include "UnPlatform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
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

#if !defined(__unix__) && !defined(__APPLE__)
#error "Posix.cpp is the backend for POSIX systems only"
#endif

extern char** environ;

namespace
{

thread_local uint32_t GLastError = PLAT_ERROR_SUCCESS;

void SetError(uint32_t Code)
{
	GLastError = Code;
}

/*-----------------------------------------------------------------------------
	UTF-8 and UTF-16.
-----------------------------------------------------------------------------*/

const uint32_t ReplacementChar = 0xFFFD;

size_t WideLen(const char16_t* Text)
{
	size_t Len = 0;
	if (Text)
		while (Text[Len])
			Len++;
	return Len;
}

// One code point from UTF-16; an unpaired surrogate gives U+FFFD.
uint32_t NextUtf16(const char16_t*& P, const char16_t* End)
{
	uint32_t C = *P++;
	if (C >= 0xD800 && C <= 0xDBFF)
	{
		if (P < End && *P >= 0xDC00 && *P <= 0xDFFF)
			return 0x10000 + ((C - 0xD800) << 10) + (*P++ - 0xDC00);
		return ReplacementChar;
	}
	if (C >= 0xDC00 && C <= 0xDFFF)
		return ReplacementChar;
	return C;
}

// One code point from UTF-8; a malformed, overlong or truncated sequence
// consumes one byte and gives U+FFFD.
uint32_t NextUtf8(const unsigned char*& P, const unsigned char* End)
{
	const uint32_t Lead = *P++;
	if (Lead < 0x80)
		return Lead;
	int More;
	uint32_t Cp, Min;
	if ((Lead & 0xE0) == 0xC0)
	{
		More = 1;
		Cp = Lead & 0x1F;
		Min = 0x80;
	}
	else if ((Lead & 0xF0) == 0xE0)
	{
		More = 2;
		Cp = Lead & 0x0F;
		Min = 0x800;
	}
	else if ((Lead & 0xF8) == 0xF0)
	{
		More = 3;
		Cp = Lead & 0x07;
		Min = 0x10000;
	}
	else
		return ReplacementChar;
	if (End - P < More)
		return ReplacementChar;
	for (int i = 0; i < More; i++)
		if ((P[i] & 0xC0) != 0x80)
			return ReplacementChar;
	for (int i = 0; i < More; i++)
		Cp = (Cp << 6) | (P[i] & 0x3F);
	if (Cp < Min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))
		return ReplacementChar;
	P += More;
	return Cp;
}

int EncodeUtf8(uint32_t Cp, char* Out)
{
	if (Cp < 0x80)
	{
		Out[0] = char(Cp);
		return 1;
	}
	if (Cp < 0x800)
	{
		Out[0] = char(0xC0 | (Cp >> 6));
		Out[1] = char(0x80 | (Cp & 0x3F));
		return 2;
	}
	if (Cp < 0x10000)
	{
		Out[0] = char(0xE0 | (Cp >> 12));
		Out[1] = char(0x80 | ((Cp >> 6) & 0x3F));
		Out[2] = char(0x80 | (Cp & 0x3F));
		return 3;
	}
	Out[0] = char(0xF0 | (Cp >> 18));
	Out[1] = char(0x80 | ((Cp >> 12) & 0x3F));
	Out[2] = char(0x80 | ((Cp >> 6) & 0x3F));
	Out[3] = char(0x80 | (Cp & 0x3F));
	return 4;
}

// Bytes of UTF-8 for Len units of UTF-16, written to Out when it is not null.
size_t WideToUtf8(const char16_t* In, size_t Len, char* Out)
{
	size_t Bytes = 0;
	char Tmp[4];
	for (const char16_t *P = In, *End = In + Len; P < End;)
	{
		const int N = EncodeUtf8(NextUtf16(P, End), Out ? Out + Bytes : Tmp);
		Bytes += size_t(N);
	}
	return Bytes;
}

// Units of UTF-16 for Len bytes of UTF-8, written to Out when it is not null.
size_t Utf8ToWide(const char* In, size_t Len, char16_t* Out)
{
	size_t Units = 0;
	const unsigned char* P = reinterpret_cast<const unsigned char*>(In);
	for (const unsigned char* End = P + Len; P < End;)
	{
		const uint32_t Cp = NextUtf8(P, End);
		if (Cp >= 0x10000)
		{
			if (Out)
			{
				Out[Units] = char16_t(0xD800 + ((Cp - 0x10000) >> 10));
				Out[Units + 1] = char16_t(0xDC00 + (Cp & 0x3FF));
			}
			Units += 2;
		}
		else
		{
			if (Out)
				Out[Units] = char16_t(Cp);
			Units++;
		}
	}
	return Units;
}

// Builds a terminated UTF-16 text in a caller's buffer, dropping what does not
// fit without splitting a surrogate pair.
struct FWideWriter
{
	char16_t* Out;
	int Cap;
	int Len = 0;

	FWideWriter(char16_t* InOut, int InCap) : Out(InOut), Cap(InCap)
	{
		if (Out && Cap > 0)
			Out[0] = 0;
	}
	bool Room(int Units) const { return Out && Len + Units < Cap; }
	void Put(uint32_t Cp)
	{
		if (Cp >= 0x10000)
		{
			if (!Room(2))
			{
				Cap = Len; // nothing after a dropped character
				return;
			}
			Out[Len++] = char16_t(0xD800 + ((Cp - 0x10000) >> 10));
			Out[Len++] = char16_t(0xDC00 + (Cp & 0x3FF));
		}
		else
		{
			if (!Room(1))
			{
				Cap = Len;
				return;
			}
			Out[Len++] = char16_t(Cp);
		}
		Out[Len] = 0;
	}
	void PutUtf8(const char* Text, size_t Bytes)
	{
		const unsigned char* P = reinterpret_cast<const unsigned char*>(Text);
		for (const unsigned char* End = P + Bytes; P < End;)
			Put(NextUtf8(P, End));
	}
	void PutUtf8(const char* Text) { PutUtf8(Text, strlen(Text)); }
};

int CopyUtf8Out(const char* Text, char16_t* Out, int OutChars)
{
	FWideWriter W(Out, OutChars);
	W.PutUtf8(Text);
	return W.Len;
}

// A path handed to the system: UTF-8, '\\' turned into '/'. Short paths stay
// on the stack.
class FSysPath
{
public:
	explicit FSysPath(const char16_t* Path)
	{
		const size_t Len = WideLen(Path);
		const size_t Bytes = WideToUtf8(Path, Len, nullptr);
		Data = Bytes < sizeof(Inline) ? Inline : static_cast<char*>(malloc(Bytes + 1));
		if (!Data)
			return;
		WideToUtf8(Path, Len, Data);
		Data[Bytes] = 0;
		for (char* C = Data; *C; C++)
			if (*C == '\\')
				*C = '/';
	}
	~FSysPath()
	{
		if (Data != Inline)
			free(Data);
	}
	FSysPath(const FSysPath&) = delete;
	FSysPath& operator=(const FSysPath&) = delete;

	// False (with the error set) when the path cannot be handed to the system.
	// An empty path names nothing; Windows calls report it as path not found.
	bool Valid() const
	{
		if (!Data)
			SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
		else if (!*Data)
			SetError(PLAT_ERROR_PATH_NOT_FOUND);
		return Data && *Data;
	}
	const char* Get() const { return Data; }

private:
	char Inline[512];
	char* Data;
};

/*-----------------------------------------------------------------------------
	errno to Windows error codes.
-----------------------------------------------------------------------------*/

uint32_t MapErrno(int Err)
{
	switch (Err)
	{
	case 0:
		return PLAT_ERROR_SUCCESS;
	case ENOENT:
		return PLAT_ERROR_FILE_NOT_FOUND;
	case ENOTDIR:
		return PLAT_ERROR_PATH_NOT_FOUND;
	case ELOOP:
		return PLAT_ERROR_PATH_NOT_FOUND;
	case EACCES:
	case EPERM:
	case EROFS:
	case EISDIR:
		return PLAT_ERROR_ACCESS_DENIED;
	case EMFILE:
	case ENFILE:
		return PLAT_ERROR_TOO_MANY_OPEN;
	case EBADF:
		return PLAT_ERROR_INVALID_HANDLE;
	case ENOMEM:
		return PLAT_ERROR_NOT_ENOUGH_MEMORY;
	case EXDEV:
		return PLAT_ERROR_NOT_SAME_DEVICE;
	case EIO:
		return PLAT_ERROR_READ_FAULT;
	case EPIPE:
		return PLAT_ERROR_WRITE_FAULT;
	case ETXTBSY:
	case EBUSY:
	case EWOULDBLOCK:
		return PLAT_ERROR_SHARING_VIOLATION;
#if EAGAIN != EWOULDBLOCK
	case EAGAIN:
		return PLAT_ERROR_SHARING_VIOLATION;
#endif
	case EEXIST:
		return PLAT_ERROR_FILE_EXISTS;
	case EINVAL:
		return PLAT_ERROR_INVALID_PARAMETER;
	case ENOSPC:
	case EDQUOT:
	case EFBIG:
		return PLAT_ERROR_DISK_FULL;
	case ENOTEMPTY:
		return PLAT_ERROR_DIR_NOT_EMPTY;
	case ENAMETOOLONG:
		return PLAT_ERROR_FILENAME_EXCED_RANGE;
	default:
		return PLAT_ERROR_INVALID_FUNCTION;
	}
}

bool IsDirectory(const char* Path)
{
	struct stat St;
	return stat(Path, &St) == 0 && S_ISDIR(St.st_mode);
}

// Windows tells a missing entry (2) from a missing directory on the way to it
// (3); ENOENT covers both, so look at the directory that should hold the entry.
void SetPathError(int Err, const char* Path)
{
	if (Err != ENOENT)
	{
		SetError(MapErrno(Err));
		return;
	}
	size_t End = strlen(Path);
	while (End > 1 && Path[End - 1] == '/')
		End--;
	while (End > 0 && Path[End - 1] != '/')
		End--;
	bool ParentExists = true;
	if (End > 1)
	{
		char Small[512];
		char* Parent = End < sizeof(Small) ? Small : static_cast<char*>(malloc(End + 1));
		if (Parent)
		{
			memcpy(Parent, Path, End);
			Parent[End] = 0;
			ParentExists = IsDirectory(Parent);
			if (Parent != Small)
				free(Parent);
		}
	}
	SetError(ParentExists ? PLAT_ERROR_FILE_NOT_FOUND : PLAT_ERROR_PATH_NOT_FOUND);
}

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

bool WriteAll(int Fd, const char* Data, size_t Length, size_t* Written)
{
	size_t Done = 0;
	while (Done < Length)
	{
		const ssize_t N = write(Fd, Data + Done, Length - Done);
		if (N < 0)
		{
			if (errno == EINTR)
				continue;
			const int Err = errno;
			if (Written)
				*Written = Done;
			SetError(Err == EIO ? PLAT_ERROR_WRITE_FAULT : MapErrno(Err));
			return false;
		}
		Done += size_t(N);
	}
	if (Written)
		*Written = Done;
	return true;
}

/*-----------------------------------------------------------------------------
	Command line quoting, shared with PlatRunProcess's view of its child.
-----------------------------------------------------------------------------*/

// An argument that is empty or holds a blank goes in double quotes. After the
// program name (which the start-up split reads without escapes) the Windows
// convention makes every argument come back whole from the parse of the
// line: one that holds a double quote is quoted as well, each double quote
// inside is escaped, and backslashes directly before a double quote (or
// before the closing one) are doubled.
void PutArgument(FWideWriter& W, const char* Arg, bool First)
{
	if (!First)
		W.Put(' ');
	const bool Quote = !*Arg || strchr(Arg, ' ') || (!First && strchr(Arg, '"'));
	if (!Quote || First)
	{
		if (Quote)
			W.Put('"');
		W.PutUtf8(Arg);
		if (Quote)
			W.Put('"');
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

} // namespace

/*-----------------------------------------------------------------------------
	Errors.
-----------------------------------------------------------------------------*/

uint32_t PlatGetLastError()
{
	return GLastError;
}
void PlatSetLastError(uint32_t Code)
{
	GLastError = Code;
}

int PlatErrorText(uint32_t Code, char16_t* Out, int OutChars, bool)
{
	const char* Text = "";
	switch (Code)
	{
	case PLAT_ERROR_SUCCESS:
		Text = "The operation completed successfully.";
		break;
	case PLAT_ERROR_INVALID_FUNCTION:
		Text = "The function is not supported for this object.";
		break;
	case PLAT_ERROR_FILE_NOT_FOUND:
		Text = "The system cannot find the file specified.";
		break;
	case PLAT_ERROR_PATH_NOT_FOUND:
		Text = "The system cannot find the path specified.";
		break;
	case PLAT_ERROR_TOO_MANY_OPEN:
		Text = "Too many files are open.";
		break;
	case PLAT_ERROR_ACCESS_DENIED:
		Text = "Access to the file or directory is denied.";
		break;
	case PLAT_ERROR_INVALID_HANDLE:
		Text = "The handle is not valid.";
		break;
	case PLAT_ERROR_NOT_ENOUGH_MEMORY:
		Text = "There is not enough memory to complete the operation.";
		break;
	case PLAT_ERROR_NOT_SAME_DEVICE:
		Text = "The file cannot be moved to a different disk.";
		break;
	case PLAT_ERROR_WRITE_FAULT:
		Text = "The device could not be written to.";
		break;
	case PLAT_ERROR_READ_FAULT:
		Text = "The device could not be read from.";
		break;
	case PLAT_ERROR_SHARING_VIOLATION:
		Text = "The file is in use and cannot be accessed.";
		break;
	case PLAT_ERROR_NO_MORE_FILES:
		Text = "There are no more files.";
		break;
	case PLAT_ERROR_HANDLE_EOF:
		Text = "The end of the file has been reached.";
		break;
	case PLAT_ERROR_FILE_EXISTS:
		Text = "The file already exists.";
		break;
	case PLAT_ERROR_INVALID_PARAMETER:
		Text = "A parameter is not valid.";
		break;
	case PLAT_ERROR_DISK_FULL:
		Text = "There is not enough space on the disk.";
		break;
	case PLAT_ERROR_INVALID_NAME:
		Text = "The file name, directory name or volume label is not valid.";
		break;
	case PLAT_ERROR_DIR_NOT_EMPTY:
		Text = "The directory is not empty.";
		break;
	case PLAT_ERROR_ALREADY_EXISTS:
		Text = "The file or directory already exists.";
		break;
	case PLAT_ERROR_FILENAME_EXCED_RANGE:
		Text = "The file name or path is too long.";
		break;
	case PLAT_ERROR_DIRECTORY:
		Text = "The directory name is not valid.";
		break;
	default:
		break;
	}
	return CopyUtf8Out(Text, Out, OutChars);
}

/*-----------------------------------------------------------------------------
	Process and machine.
-----------------------------------------------------------------------------*/

void PlatGetCommandLine(int Argc, char** Argv, char16_t* Out, int OutChars)
{
	FWideWriter W(Out, OutChars);
	if (Argv)
	{
		for (int i = 0; i < Argc && Argv[i]; i++)
			PutArgument(W, Argv[i], i == 0);
		return;
	}
#if defined(__linux__)
	// The arguments, each followed by a null byte.
	const int Fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
	if (Fd < 0)
		return;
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
		return;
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
}

int PlatExecutablePath(char16_t* Out, int OutChars, bool)
{
	char Path[PATH_MAX + 1];
#if defined(__APPLE__)
	uint32_t Size = sizeof(Path);
	char Raw[PATH_MAX + 1];
	if (_NSGetExecutablePath(Raw, &Size) != 0 || !realpath(Raw, Path))
	{
		SetError(PLAT_ERROR_INVALID_FUNCTION);
		return 0;
	}
#else
	const ssize_t Len = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
	if (Len <= 0)
	{
		SetError(MapErrno(errno));
		return 0;
	}
	Path[Len] = 0;
#endif
	return CopyUtf8Out(Path, Out, OutChars);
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
void PlatComputerName(char16_t* Out, int OutChars, bool)
{
	char Name[256] = {};
	if (gethostname(Name, sizeof(Name) - 1) != 0)
		Name[0] = 0;
	if (char* Dot = strchr(Name, '.'))
		*Dot = 0;
	CopyUtf8Out(Name, Out, OutChars);
}

void PlatUserName(char16_t* Out, int OutChars, bool)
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
	Debugger and console.
-----------------------------------------------------------------------------*/

bool PlatIsDebuggerPresent()
{
#if defined(__linux__)
	const int Fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
	if (Fd < 0)
		return false;
	char Status[8192];
	size_t Len = 0;
	for (;;)
	{
		const ssize_t N = read(Fd, Status + Len, sizeof(Status) - 1 - Len);
		if (N < 0 && errno == EINTR)
			continue;
		if (N <= 0)
			break;
		Len += size_t(N);
	}
	close(Fd);
	Status[Len] = 0;
	const char* Field = strstr(Status, "TracerPid:");
	return Field && atoi(Field + strlen("TracerPid:")) != 0;
#elif defined(__APPLE__)
	struct kinfo_proc Info;
	memset(&Info, 0, sizeof(Info));
	int Query[4] = { CTL_KERN, KERN_PROC, KERN_PROC_PID, getpid() };
	size_t Size = sizeof(Info);
	return sysctl(Query, 4, &Info, &Size, nullptr, 0) == 0 && (Info.kp_proc.p_flag & P_TRACED) != 0;
#else
	return false;
#endif
}

void PlatDebugBreak()
{
	raise(SIGTRAP);
}

namespace
{
// Sends UTF-16 text to a descriptor as UTF-8, in pieces that never split a character.
void WriteUtf8(int Fd, const char16_t* Text, size_t Len)
{
	char Buf[4096];
	size_t Used = 0;
	for (const char16_t *P = Text, *End = Text + Len; P < End;)
	{
		Used += size_t(EncodeUtf8(NextUtf16(P, End), Buf + Used));
		if (Used > sizeof(Buf) - 4)
		{
			WriteAll(Fd, Buf, Used, nullptr);
			Used = 0;
		}
	}
	if (Used)
		WriteAll(Fd, Buf, Used, nullptr);
}
} // namespace

void PlatDebugOutput(const char16_t* Text)
{
	if (Text && PlatIsDebuggerPresent())
		WriteUtf8(STDERR_FILENO, Text, WideLen(Text));
}

// A terminal has no title we could restore at exit; leave it alone.
void PlatSetConsoleTitle(const char16_t*) {}

// Unbuffered: nothing waits in memory when the process ends at once.
void PlatWriteStdout(const char16_t* Text, int Len)
{
	if (Text && Len > 0)
		WriteUtf8(STDOUT_FILENO, Text, size_t(Len));
}

void PlatFlushStdout() {}

int PlatReadStdinLine(char16_t* Out, int OutChars)
{
	// Bytes read past the end of the line wait here for the next call.
	static char Pending[4096];
	static size_t PendingStart = 0, PendingEnd = 0;

	char Line[4096];
	size_t LineLen = 0;
	bool Any = false;
	for (;;)
	{
		if (PendingStart == PendingEnd)
		{
			const ssize_t N = read(STDIN_FILENO, Pending, sizeof(Pending));
			if (N < 0 && errno == EINTR)
				continue;
			if (N <= 0)
			{
				if (!Any)
				{
					if (Out && OutChars > 0)
						Out[0] = 0;
					return -1;
				}
				break;
			}
			PendingStart = 0;
			PendingEnd = size_t(N);
		}
		Any = true;
		const char C = Pending[PendingStart++];
		if (C == '\n')
			break;
		if (LineLen < sizeof(Line)) // the rest of an overlong line is dropped
			Line[LineLen++] = C;
	}
	if (LineLen > 0 && Line[LineLen - 1] == '\r')
		LineLen--;
	FWideWriter W(Out, OutChars);
	W.PutUtf8(Line, LineLen);
	return W.Len;
}

/*-----------------------------------------------------------------------------
	Code-page conversion: the "ANSI" code page is UTF-8 here.
-----------------------------------------------------------------------------*/

int PlatWideToAnsi(const char16_t* In, char* Out, int OutBytes)
{
	const size_t Len = WideLen(In);
	const size_t Needed = WideToUtf8(In, Len, nullptr) + 1;
	if (Out && OutBytes > 0 && Needed <= size_t(OutBytes))
	{
		WideToUtf8(In, Len, Out);
		Out[Needed - 1] = 0;
	}
	return int(Needed);
}

int PlatAnsiToWide(const char* In, char16_t* Out, int OutChars)
{
	const size_t Len = In ? strlen(In) : 0;
	const size_t Needed = Utf8ToWide(In, Len, nullptr) + 1;
	if (Out && OutChars > 0 && Needed <= size_t(OutChars))
	{
		Utf8ToWide(In, Len, Out);
		Out[Needed - 1] = 0;
	}
	return int(Needed);
}

/*-----------------------------------------------------------------------------
	Virtual memory.

	The allocator asks for and gives back 64 KB pools many times over a run,
	and a loader keeps thousands of arrays of up to a few megabytes. A mapping
	of its own for each costs three system calls (mmap gives page alignment
	only, so the unaligned head and tail go back) and, worse, fresh pages that
	fault in 4 KB at a time, which is most of the cost of loading a package.
	So regions come from a few large reservations instead: each is advised
	for huge pages, so what a loader keeps faults in 2 MB at a time, and a
	region given back stays resident for the next request up to a budget,
	beyond which its pages go back to the system. Every region is handed out
	zeroed, as a fresh mapping would be.
-----------------------------------------------------------------------------*/

namespace
{
size_t RegionPageSize()
{
	static const size_t Page = size_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
	return Page;
}

constexpr size_t RegionAlign = 65536;
constexpr size_t HugePage = size_t(2) << 20;

// Maps Bytes (a multiple of the page size) at an address aligned to Align.
void* MapAligned(size_t Bytes, size_t Align, int ExtraFlags)
{
	const size_t Span = Bytes + Align;
	void* Raw = mmap(nullptr, Span, PROT_READ | PROT_WRITE,
	                 MAP_PRIVATE | MAP_ANONYMOUS | ExtraFlags, -1, 0);
	if (Raw == MAP_FAILED)
		return nullptr;
	const uintptr_t Base = reinterpret_cast<uintptr_t>(Raw);
	const uintptr_t Start = (Base + Align - 1) & ~uintptr_t(Align - 1);
	const size_t Head = Start - Base;
	const size_t Tail = Span - Head - Bytes;
	if (Head)
		munmap(Raw, Head);
	if (Tail)
		munmap(reinterpret_cast<void*>(Start + Bytes), Tail);
	return reinterpret_cast<void*>(Start);
}

void AdviseHuge(void* Start, size_t Bytes)
{
#if defined(MADV_HUGEPAGE)
	madvise(Start, Bytes, MADV_HUGEPAGE);
#else
	(void)Start;
	(void)Bytes;
#endif
}

// One reservation: 1,024 granules of 64 KB, with a bit each for "in use",
// "first granule of a region" and "given back but still resident".
struct FRegionChunk
{
	static constexpr size_t Granules = 1024;
	static constexpr size_t Words = Granules / 64;

	uint8_t* Base = nullptr;
	bool Huge = false;
	size_t FreeGranules = 0;
	uint64_t Used[Words] = {};
	uint64_t First[Words] = {};
	uint64_t Dirty[Words] = {};

	static bool Get(const uint64_t* Bits, size_t I) { return (Bits[I / 64] >> (I % 64)) & 1; }
	static void Set(uint64_t* Bits, size_t I, bool On)
	{
		if (On)
			Bits[I / 64] |= uint64_t(1) << (I % 64);
		else
			Bits[I / 64] &= ~(uint64_t(1) << (I % 64));
	}

	// First run of Count free granules, or Granules when there is none.
	size_t FindFree(size_t Count) const
	{
		size_t I = 0;
		while (I + Count <= Granules)
		{
			if (Used[I / 64] == ~uint64_t(0) && I % 64 == 0)
			{
				I += 64;
				continue;
			}
			if (Get(Used, I))
			{
				I++;
				continue;
			}
			size_t Run = 1;
			while (Run < Count && !Get(Used, I + Run))
				Run++;
			if (Run == Count)
				return I;
			I += Run + 1;
		}
		return Granules;
	}
};

class FRegionArena
{
public:
	static constexpr size_t ChunkBytes = FRegionChunk::Granules * RegionAlign;
	// Regions larger than this get a mapping of their own.
	static constexpr size_t LargestPooled = ChunkBytes / 4;
	static constexpr size_t MaxChunks = 64;
	static constexpr size_t ResidentBudget = size_t(32) << 20;

	// constexpr, so that the arena is set up before any code runs and no
	// dynamic initialiser can wipe what an early caller took.
	constexpr FRegionArena() {}

	void* Alloc(size_t Bytes)
	{
		const size_t Count = (Bytes + RegionAlign - 1) / RegionAlign;
		// Single pools go to reservations of small pages: a run touches the
		// first page or two of each, and a huge page apiece would mean
		// zeroing 2 MB for each of them. Everything larger is packed into
		// huge pages.
		const bool Huge = Count > 1;
		for (size_t C = 0; C < NumChunks; C++)
			if (Chunks[C].Huge == Huge && Chunks[C].FreeGranules >= Count)
			{
				const size_t At = Chunks[C].FindFree(Count);
				if (At < FRegionChunk::Granules)
					return Take(Chunks[C], At, Count);
			}
		if (NumChunks == MaxChunks)
			return nullptr;
		void* Base = MapAligned(ChunkBytes, HugePage, MAP_NORESERVE);
		if (!Base)
			return nullptr;
		if (Huge)
			AdviseHuge(Base, ChunkBytes);
		FRegionChunk& Chunk = Chunks[NumChunks++];
		Chunk = FRegionChunk();
		Chunk.Base = static_cast<uint8_t*>(Base);
		Chunk.Huge = Huge;
		Chunk.FreeGranules = FRegionChunk::Granules;
		return Take(Chunk, 0, Count);
	}

	// 1 when the region was ours and is given back, 0 when it is not ours,
	// -1 when it lies in a reservation but is not a region handed out at that size.
	int Free(void* Ptr, size_t Bytes)
	{
		const uintptr_t Address = reinterpret_cast<uintptr_t>(Ptr);
		for (size_t C = 0; C < NumChunks; C++)
		{
			FRegionChunk& Chunk = Chunks[C];
			const uintptr_t Base = reinterpret_cast<uintptr_t>(Chunk.Base);
			if (Address < Base || Address >= Base + ChunkBytes)
				continue;
			const size_t Count = (Bytes + RegionAlign - 1) / RegionAlign;
			const size_t At = (Address - Base) / RegionAlign;
			if ((Address - Base) % RegionAlign || Count > FRegionChunk::Granules - At
			    || !FRegionChunk::Get(Chunk.First, At))
				return -1;
			for (size_t I = At; I < At + Count; I++)
				if (!FRegionChunk::Get(Chunk.Used, I)
				    || (I > At && FRegionChunk::Get(Chunk.First, I)))
					return -1;
			const size_t After = At + Count;
			if (After < FRegionChunk::Granules && FRegionChunk::Get(Chunk.Used, After)
			    && !FRegionChunk::Get(Chunk.First, After))
				return -1;

			const bool Keep = Resident + Count * RegionAlign <= ResidentBudget;
			if (Keep)
				Resident += Count * RegionAlign;
			else
				madvise(Chunk.Base + At * RegionAlign, Count * RegionAlign, MADV_DONTNEED);
			for (size_t I = At; I < At + Count; I++)
			{
				FRegionChunk::Set(Chunk.Used, I, false);
				FRegionChunk::Set(Chunk.Dirty, I, Keep);
			}
			FRegionChunk::Set(Chunk.First, At, false);
			Chunk.FreeGranules += Count;
			return 1;
		}
		return 0;
	}

private:
	FRegionChunk Chunks[MaxChunks];
	size_t NumChunks = 0;
	size_t Resident = 0;

	void* Take(FRegionChunk& Chunk, size_t At, size_t Count)
	{
		uint8_t* Start = Chunk.Base + At * RegionAlign;
		for (size_t I = At; I < At + Count; I++)
		{
			FRegionChunk::Set(Chunk.Used, I, true);
			if (FRegionChunk::Get(Chunk.Dirty, I))
			{
				memset(Chunk.Base + I * RegionAlign, 0, RegionAlign);
				FRegionChunk::Set(Chunk.Dirty, I, false);
				Resident -= RegionAlign;
			}
		}
		FRegionChunk::Set(Chunk.First, At, true);
		Chunk.FreeGranules -= Count;
		return Start;
	}
};

// Constant-initialised: the allocator may come up before any constructor runs.
FRegionArena GRegionArena;
} // namespace

void* PlatVirtualAlloc(size_t Size)
{
	const size_t Page = RegionPageSize();
	if (Size == 0 || Size > SIZE_MAX - 2 * HugePage)
	{
		SetError(PLAT_ERROR_INVALID_PARAMETER);
		return nullptr;
	}
	void* Region = nullptr;
	if (Page <= RegionAlign && Size <= FRegionArena::LargestPooled)
		Region = GRegionArena.Alloc(Size);
	if (!Region)
	{
		const size_t Rounded = (Size + Page - 1) & ~(Page - 1);
		const bool Huge = Rounded >= HugePage;
		Region =
		    MapAligned(Rounded, Huge ? HugePage : (Page > RegionAlign ? Page : RegionAlign), 0);
		if (Region && Huge)
			AdviseHuge(Region, Rounded);
	}
	if (!Region)
		SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
	return Region;
}

bool PlatVirtualFree(void* Ptr, size_t Size)
{
	const size_t Page = RegionPageSize();
	if (Ptr && Size)
	{
		const int Pooled = GRegionArena.Free(Ptr, Size);
		if (Pooled > 0)
			return true;
		if (Pooled == 0 && munmap(Ptr, (Size + Page - 1) & ~(Page - 1)) == 0)
			return true;
	}
	SetError(PLAT_ERROR_INVALID_PARAMETER);
	return false;
}

/*-----------------------------------------------------------------------------
	Files.
-----------------------------------------------------------------------------*/

PlatFile PlatOpenRead(const char16_t* Path, bool)
{
	FSysPath P(Path);
	if (!P.Valid())
		return nullptr;
	const int Fd = OpenReadFd(P.Get());
	return Fd < 0 ? nullptr : ToHandle(Fd);
}

PlatFile PlatOpenWrite(const char16_t* Path, bool, EPlatCreate Mode, bool)
{
	FSysPath P(Path);
	if (!P.Valid())
		return nullptr;
	const int Fd = OpenWriteFd(P.Get(), Mode, Mode == PLAT_CREATE_ALWAYS);
	return Fd < 0 ? nullptr : ToHandle(Fd);
}

bool PlatRead(PlatFile File, void* Data, int32_t Length, int32_t* BytesRead)
{
	if (BytesRead)
		*BytesRead = 0;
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
	int32_t Done = 0;
	while (Done < Length)
	{
		const ssize_t N = read(ToFd(File), static_cast<char*>(Data) + Done, size_t(Length - Done));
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

bool PlatWrite(PlatFile File, const void* Data, int32_t Length, int32_t* BytesWritten)
{
	if (BytesWritten)
		*BytesWritten = 0;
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
	size_t Written = 0;
	const bool Ok = WriteAll(ToFd(File), static_cast<const char*>(Data), size_t(Length), &Written);
	if (BytesWritten)
		*BytesWritten = int32_t(Written);
	return Ok;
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

bool PlatGetAttributes(const char16_t* Path, bool, uint32_t* Attributes)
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

bool PlatClearAttributes(const char16_t* Path, bool)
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
	if (!(St.st_mode & S_IWUSR) && chmod(P.Get(), (St.st_mode & 07777) | S_IWUSR) != 0)
	{
		SetError(MapErrno(errno));
		return false;
	}
	return true;
}

bool PlatMakeReadOnly(const char16_t* Path, bool)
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
	if (chmod(P.Get(), St.st_mode & 07777 & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) != 0)
	{
		SetError(MapErrno(errno));
		return false;
	}
	return true;
}

bool PlatDeleteFile(const char16_t* Path, bool)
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

bool PlatCopyFile(const char16_t* Dest, const char16_t* Src, bool FailIfExists, bool)
{
	FSysPath D(Dest), S(Src);
	if (!S.Valid() || !D.Valid())
		return false;
	return CopyRegularFile(D.Get(), S.Get(), FailIfExists);
}

bool PlatMoveFile(const char16_t* Dest, const char16_t* Src, bool)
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

bool PlatReplaceFile(const char16_t* Dest, const char16_t* Src, bool)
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
	struct stat DestSt;
	const bool DestExists = stat(D.Get(), &DestSt) == 0;
	if (DestExists && IsReadOnly(DestSt))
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

bool PlatCreateDirectory(const char16_t* Path, bool)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	if (mkdir(P.Get(), 0777) != 0)
	{
		if (errno == EEXIST)
			SetError(PLAT_ERROR_ALREADY_EXISTS);
		else if (errno == ENOENT)
			SetError(PLAT_ERROR_PATH_NOT_FOUND);
		else
			SetError(MapErrno(errno));
		return false;
	}
	return true;
}

bool PlatRemoveDirectory(const char16_t* Path, bool)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	if (rmdir(P.Get()) != 0)
	{
		const int Err = errno;
		struct stat St;
		if (Err == ENOTEMPTY || Err == EEXIST)
			SetError(PLAT_ERROR_DIR_NOT_EMPTY);
		else if (Err == ENOTDIR && lstat(P.Get(), &St) == 0 && !S_ISDIR(St.st_mode))
			SetError(PLAT_ERROR_DIRECTORY);
		else
			SetPathError(Err, P.Get());
		return false;
	}
	return true;
}

/*-----------------------------------------------------------------------------
	Finding files. The directory is read whole at the first call; the matches
	are handed out one by one.
-----------------------------------------------------------------------------*/

namespace
{
struct FFindEntry
{
	char* Name;
	bool IsDirectory;
};

struct FFindState
{
	FFindEntry* Entries;
	int Count;
	int Next;
};

// '*' is any run of characters, '?' exactly one character (a whole UTF-8 sequence).
bool WildMatch(const char* Mask, const char* Name)
{
	const char* StarMask = nullptr;
	const char* StarName = nullptr;
	auto SkipChar = [](const char* P)
	{
		P++;
		while ((static_cast<unsigned char>(*P) & 0xC0) == 0x80)
			P++;
		return P;
	};
	while (*Name)
	{
		if (*Mask == '*')
		{
			StarMask = ++Mask;
			StarName = Name;
		}
		else if (*Mask == '?')
		{
			Mask++;
			Name = SkipChar(Name);
		}
		else if (*Mask == *Name)
		{
			Mask++;
			Name++;
		}
		else if (StarMask)
		{
			Mask = StarMask;
			Name = StarName = SkipChar(StarName);
		}
		else
			return false;
	}
	while (*Mask == '*')
		Mask++;
	return !*Mask;
}

// Windows' extras: a mask ending in ".*" also matches the name without an
// extension ("*.*" is everything), and trailing dots are dropped from a last
// path component, so "*." is "*".
bool DosMatch(const char* Mask, const char* Name)
{
	size_t Len = strlen(Mask);
	while (Len > 0 && Mask[Len - 1] == '.' && strspn(Mask, ".") != strlen(Mask))
		Len--;
	const bool AnyExtension = Len >= 2 && Mask[Len - 2] == '.' && Mask[Len - 1] == '*';
	if (Len == strlen(Mask) && !AnyExtension)
		return WildMatch(Mask, Name);
	char Small[256];
	char* Copy = Len < sizeof(Small) ? Small : static_cast<char*>(malloc(Len + 1));
	if (!Copy)
		return false;
	memcpy(Copy, Mask, Len);
	Copy[Len] = 0;
	bool Match = WildMatch(Copy, Name);
	if (!Match && AnyExtension)
	{
		Copy[Len - 2] = 0;
		Match = WildMatch(Copy, Name);
	}
	if (Copy != Small)
		free(Copy);
	return Match;
}

int FindRank(const char* Name)
{
	return strcmp(Name, ".") == 0 ? 0 : strcmp(Name, "..") == 0 ? 1 : 2;
}

void FreeFind(FFindState* State)
{
	for (int i = 0; i < State->Count; i++)
		free(State->Entries[i].Name);
	free(State->Entries);
	free(State);
}

void ReportEntry(const FFindEntry& Entry, char16_t* Name, int NameChars, bool* IsDirectory)
{
	CopyUtf8Out(Entry.Name, Name, NameChars);
	if (IsDirectory)
		*IsDirectory = Entry.IsDirectory;
}
} // namespace

PlatFind PlatFindFirst(const char16_t* Pattern, bool, char16_t* Name, int NameChars,
                       bool* IsDirectory)
{
	if (Name && NameChars > 0)
		Name[0] = 0;
	FSysPath P(Pattern);
	if (!P.Valid())
		return nullptr;

	const char* Full = P.Get();
	const char* Slash = strrchr(Full, '/');
	const char* Mask = Slash ? Slash + 1 : Full;
	size_t DirLen = Slash ? size_t(Slash - Full) : 0;
	char* Dir = static_cast<char*>(malloc(DirLen + 2));
	if (!Dir)
	{
		SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
		return nullptr;
	}
	if (!Slash)
		strcpy(Dir, ".");
	else if (DirLen == 0)
		strcpy(Dir, "/");
	else
	{
		memcpy(Dir, Full, DirLen);
		Dir[DirLen] = 0;
	}

	DIR* Listing = opendir(Dir);
	if (!Listing)
	{
		// A missing directory on the way is "path not found", never "file not found".
		SetError(errno == ENOENT || errno == ENOTDIR ? PLAT_ERROR_PATH_NOT_FOUND : MapErrno(errno));
		free(Dir);
		return nullptr;
	}
	FFindState* State = static_cast<FFindState*>(calloc(1, sizeof(FFindState)));
	int Capacity = 0;
	bool Ok = State != nullptr;
	while (Ok && *Mask)
	{
		errno = 0;
		struct dirent* Entry = readdir(Listing);
		if (!Entry)
			break;
		if (!DosMatch(Mask, Entry->d_name))
			continue;
		if (State->Count == Capacity)
		{
			Capacity = Capacity ? Capacity * 2 : 16;
			FFindEntry* Bigger = static_cast<FFindEntry*>(
			    realloc(State->Entries, sizeof(FFindEntry) * size_t(Capacity)));
			if (!Bigger)
			{
				Ok = false;
				break;
			}
			State->Entries = Bigger;
		}
		bool EntryIsDir;
#if defined(_DIRENT_HAVE_D_TYPE) || defined(__APPLE__)
		if (Entry->d_type != DT_UNKNOWN && Entry->d_type != DT_LNK)
			EntryIsDir = Entry->d_type == DT_DIR;
		else
#endif
		{
			struct stat St;
			EntryIsDir = fstatat(dirfd(Listing), Entry->d_name, &St, 0) == 0 && S_ISDIR(St.st_mode);
		}
		char* Copy = strdup(Entry->d_name);
		if (!Copy)
		{
			Ok = false;
			break;
		}
		State->Entries[State->Count++] = FFindEntry{ Copy, EntryIsDir };
	}
	closedir(Listing);
	free(Dir);
	if (!Ok)
	{
		if (State)
			FreeFind(State);
		SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
		return nullptr;
	}
	if (State->Count == 0)
	{
		FreeFind(State);
		SetError(PLAT_ERROR_FILE_NOT_FOUND);
		return nullptr;
	}
	std::sort(State->Entries, State->Entries + State->Count,
	          [](const FFindEntry& A, const FFindEntry& B)
	          {
		          const int RankA = FindRank(A.Name), RankB = FindRank(B.Name);
		          return RankA != RankB ? RankA < RankB : strcmp(A.Name, B.Name) < 0;
	          });
	ReportEntry(State->Entries[0], Name, NameChars, IsDirectory);
	State->Next = 1;
	return State;
}

bool PlatFindNext(PlatFind Find, char16_t* Name, int NameChars, bool* IsDirectory)
{
	FFindState* State = static_cast<FFindState*>(Find);
	if (!State)
	{
		SetError(PLAT_ERROR_INVALID_HANDLE);
		return false;
	}
	if (State->Next >= State->Count)
	{
		SetError(PLAT_ERROR_NO_MORE_FILES);
		return false;
	}
	ReportEntry(State->Entries[State->Next++], Name, NameChars, IsDirectory);
	return true;
}

void PlatFindClose(PlatFind Find)
{
	if (Find)
		FreeFind(static_cast<FFindState*>(Find));
}

bool PlatSetCurrentDirectory(const char16_t* Path, bool)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	if (chdir(P.Get()) != 0)
	{
		if (errno == ENOTDIR)
			SetError(PLAT_ERROR_DIRECTORY);
		else
			SetPathError(errno, P.Get());
		return false;
	}
	return true;
}

int PlatGetCurrentDirectory(char16_t* Out, int OutChars, bool)
{
	char Path[PATH_MAX + 1];
	if (!getcwd(Path, sizeof(Path)))
	{
		SetError(MapErrno(errno));
		return 0;
	}
	const size_t Units = Utf8ToWide(Path, strlen(Path), nullptr);
	if (!Out || Units + 1 > size_t(OutChars > 0 ? OutChars : 0))
	{
		SetError(PLAT_ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	return CopyUtf8Out(Path, Out, OutChars);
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

/*-----------------------------------------------------------------------------
	Paths shown to the user, and the console window's life: a terminal
	outlives the programs started in it, so nothing here ever waits.
-----------------------------------------------------------------------------*/

char16_t PlatPathSeparator()
{
	return u'/';
}

FPlatConsoleFacts PlatConsoleFacts()
{
	return FPlatConsoleFacts{ 0, false, false };
}

void PlatWaitForKey() {}
