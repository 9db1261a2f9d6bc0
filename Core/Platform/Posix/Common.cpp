// The POSIX backend's shared pieces, its errors and its code-page conversion.
#include "Common.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace PlatPosix
{

// Turns errno values into Windows error codes, keeps the latest code, and converts text between
// UTF-16 and UTF-8. A failed system call hands its errno to MapErrno, or to SetPathError when a
// path was involved, and the resulting code is stored in GLastError. PlatGetLastError reads it
// back and PlatErrorText turns a code into a message. The variable is per thread, so a failure on
// one thread never overwrites another's code. Success does not reset it here, so it means
// something only right after a call that reported failure.
thread_local uint32_t GLastError = PLAT_ERROR_SUCCESS;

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
		// errno does not tell a failed read from a failed write, and this table assumes a read.
		// Code that writes has to test for EIO itself before calling, as WriteAll does.
		return PLAT_ERROR_READ_FAULT;
	case EPIPE:
		return PLAT_ERROR_WRITE_FAULT;
	case ETXTBSY:
	case EBUSY:
	case EWOULDBLOCK:
		return PLAT_ERROR_SHARING_VIOLATION;
#if EAGAIN != EWOULDBLOCK
	// Compiled only where the two constants differ; where they are equal, a second label with the
	// same value would not compile.
	case EAGAIN:
		return PLAT_ERROR_SHARING_VIOLATION;
#endif
	case EEXIST:
		return PLAT_ERROR_FILE_EXISTS;
	case EINVAL:
		return PLAT_ERROR_INVALID_PARAMETER;
	case ENOSPC:
	case EDQUOT:
		return PLAT_ERROR_DISK_FULL;
	case EFBIG:
		return PLAT_ERROR_FILE_TOO_LARGE;
	case ENOTEMPTY:
		return PLAT_ERROR_DIR_NOT_EMPTY;
	case ENAMETOOLONG:
		return PLAT_ERROR_FILENAME_EXCED_RANGE;
	default:
		return PLAT_ERROR_INVALID_FUNCTION;
	}
}

// stat follows symbolic links, so a link to a directory counts as one. Any failure, including lack
// of permission on the way, gives false.
bool IsDirectory(const char* Path)
{
	struct stat St;
	return stat(Path, &St) == 0 && S_ISDIR(St.st_mode);
}

// Windows tells a missing entry (2) from a missing directory on the way to it

void SetPathError(int Err, const char* Path)
{
	if (Err != ENOENT)
	{
		SetError(MapErrno(Err));
		return;
	}
	// Cuts the path back to its parent, separator included: "/a/b//" first loses its trailing
	// slashes (End 4, "/a/b"), then its last name (End 3, "/a/").
	size_t End = strlen(Path);
	while (End > 1 && Path[End - 1] == '/')
		End--;
	while (End > 0 && Path[End - 1] != '/')
		End--;
	// Stays true when there is no parent to test: End is 0 for a bare name such as "x", which lies
	// in the current directory, and 1 for "/x", which lies in the root. It also stays true if
	// malloc fails, so the answer falls back to file not found.
	bool ParentExists = true;
	if (End > 1)
	{
		char Small[512];
		// The comparison is strict because the terminator goes to index End: 511 bytes still fit
		// on the stack, 512 go to the heap.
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

bool WriteAll(int Fd, const char* Data, size_t Length, size_t* Written)
{
	size_t Done = 0;
	while (Done < Length)
	{
		// write may take fewer bytes than asked, so each round resumes at Done. An interrupted
		// call that wrote nothing leaves Done alone and is simply repeated.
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

} // namespace PlatPosix

using namespace PlatPosix;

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

// Returns the units written without the terminator. A message that does not fit is cut short, and
// a code without a case gives an empty text and 0.
int PlatErrorText(uint32_t Code, char16_t* Out, int OutChars)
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
	case PLAT_ERROR_FILE_TOO_LARGE:
		Text = "The file size exceeds the limit allowed and cannot be saved.";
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
	Code-page conversion: the "ANSI" code page is UTF-8 here.
-----------------------------------------------------------------------------*/

int PlatWideToAnsi(const char16_t* In, char* Out, int OutBytes)
{
	// The first pass only counts, the second writes. The result includes the terminator and is
	// returned even when nothing was written: U+00E9 takes 2 bytes, so 3 is returned, and a 2-byte
	// buffer is left untouched rather than filled in part. A caller must compare the result with
	// its buffer size before using Out.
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
	// A null text counts as empty: with Len 0 the conversion loop never reads the pointer, and the
	// result is 1 for the terminator.
	const size_t Len = In ? strlen(In) : 0;
	// Counts UTF-16 units, not characters: the 4 bytes of U+1F600 become a surrogate pair, so
	// Needed is 3. A malformed byte takes one unit, 0xFF becoming 0xDCFF.
	const size_t Needed = Utf8ToWide(In, Len, nullptr) + 1;
	if (Out && OutChars > 0 && Needed <= size_t(OutChars))
	{
		Utf8ToWide(In, Len, Out);
		Out[Needed - 1] = 0;
	}
	return int(Needed);
}
