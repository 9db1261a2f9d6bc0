// Files on Windows.
//
// - PlatOpenRead refuses anything that is not a file on disk with error 5,
//   which is also what Windows says when CreateFile is handed a directory.
// - Read-only files: the backend looks at the read-only attribute itself
//   before it opens a file for writing, deletes it, replaces it or copies onto
//   it, and fails with 5 as Windows does. Windows would refuse anyway; Wine
//   keeps the attribute as Unix permission bits, which do not stop root, so
//   without the check a test run as root under Wine would overwrite the file.
#include "Common.h"
#include "../ViewSpan.h"
#include "../WriteLimit.h"

using namespace PlatWin32;

namespace
{
HANDLE ToHandle(PlatFile File)
{
	return static_cast<HANDLE>(File);
}

// True, with error 5, when Path is an existing file marked read-only.
bool RefuseReadOnly(const FSysPath& P)
{
	const DWORD Attr = P.Attributes();
	if (Attr == INVALID_FILE_ATTRIBUTES || (Attr & FILE_ATTRIBUTE_DIRECTORY)
	    || !(Attr & FILE_ATTRIBUTE_READONLY))
		return false;
	SetLastError(ERROR_ACCESS_DENIED);
	return true;
}

HANDLE OpenFile(const FSysPath& P, DWORD Access, DWORD Share, DWORD Disposition)
{
	return P.Wide ? CreateFileW(P.GetW(), Access, Share, nullptr, Disposition,
	                            FILE_ATTRIBUTE_NORMAL, nullptr)
	              : CreateFileA(P.GetA(), Access, Share, nullptr, Disposition,
	                            FILE_ATTRIBUTE_NORMAL, nullptr);
}
} // namespace

PlatFile PlatOpenRead(const char16_t* Path)
{
	FSysPath P(Path);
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

PlatFile PlatOpenWrite(const char16_t* Path, EPlatCreate Mode, bool AllowRead)
{
	FSysPath P(Path);
	if (!P.Valid())
		return nullptr;
	if (Mode != PLAT_CREATE_NEW && RefuseReadOnly(P))
		return nullptr;
	const DWORD Disposition = Mode == PLAT_CREATE_NEW    ? CREATE_NEW
	                          : Mode == PLAT_OPEN_ALWAYS ? OPEN_ALWAYS
	                                                     : CREATE_ALWAYS;
	// A file in flight may be deleted while open, by the interruption's
	// handler, or by its own handle when it is marked for deletion.
	const bool InFlight = IsFileInFlight(Path);
	const DWORD Share = (AllowRead ? FILE_SHARE_READ : 0) | (InFlight ? FILE_SHARE_DELETE : 0);
	HANDLE File = OpenFile(P, GENERIC_WRITE | (InFlight ? DELETE : 0), Share, Disposition);
	return File == INVALID_HANDLE_VALUE ? nullptr : File;
}

bool PlatDeleteOnClose(PlatFile File, bool Delete)
{
	if (!File)
	{
		SetLastError(ERROR_INVALID_HANDLE);
		return false;
	}
	FILE_DISPOSITION_INFO Disposition = { BOOLEAN(Delete ? TRUE : FALSE) };
	return SetFileInformationByHandle(ToHandle(File), FileDispositionInfo, &Disposition,
	                                  sizeof(Disposition))
	       != 0;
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
		SetLastError(ERROR_INVALID_HANDLE);
		return false;
	}
	if (Length < 0)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	return true;
}
} // namespace

bool PlatRead(PlatFile File, void* Data, int32_t Length, int32_t* BytesRead)
{
	if (!CanTransfer(File, Length, BytesRead))
		return false;
	DWORD Count = 0;
	const BOOL Ok = ReadFile(ToHandle(File), Data, DWORD(Length), &Count, nullptr);
	if (BytesRead)
		*BytesRead = int32_t(Count);
	return Ok != 0;
}

bool PlatReadAt(PlatFile File, int64_t Offset, void* Data, int32_t Length, int32_t* BytesRead)
{
	if (!CanTransfer(File, Length, BytesRead))
		return false;
	if (Offset < 0)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	// On a handle opened for plain reads the offset of the OVERLAPPED record
	// places the read, and the call returns once it is done; the system then
	// moves the file's pointer, which the contract leaves open.
	int32_t Done = 0;
	while (Done < Length)
	{
		OVERLAPPED At = {};
		const int64_t Where = Offset + Done;
		At.Offset = DWORD(uint64_t(Where) & 0xFFFFFFFFu);
		At.OffsetHigh = DWORD(uint64_t(Where) >> 32);
		DWORD Count = 0;
		if (!ReadFile(ToHandle(File), static_cast<char*>(Data) + Done, DWORD(Length - Done), &Count,
		              &At))
		{
			if (GetLastError() == ERROR_HANDLE_EOF)
				break;
			if (BytesRead)
				*BytesRead = Done;
			return false;
		}
		if (Count == 0)
			break;
		Done += int32_t(Count);
	}
	if (BytesRead)
		*BytesRead = Done;
	return true;
}

int64_t PlatReadAhead(PlatFile File, int64_t Offset, int64_t Length, void* Scratch,
                      int32_t ScratchBytes)
{
	// No call of the system's brings a file's bytes into its cache and
	// returns: they are read, and the cache keeps them.
	if (!Scratch || ScratchBytes <= 0 || Offset < 0)
		return 0;
	int64_t Done = 0;
	while (Done < Length)
	{
		const int32_t Wanted = Length - Done < ScratchBytes ? int32_t(Length - Done) : ScratchBytes;
		int32_t Got = 0;
		if (!PlatReadAt(File, Offset + Done, Scratch, Wanted, &Got) || Got <= 0)
			break;
		Done += Got;
	}
	return Done;
}

bool PlatWrite(PlatFile File, const void* Data, int32_t Length, int32_t* BytesWritten)
{
	if (!CanTransfer(File, Length, BytesWritten))
		return false;
	const int32_t Allowed = PlatWriteLimit::Take(Length);
	DWORD Count = 0;
	const BOOL Ok = WriteFile(ToHandle(File), Data, DWORD(Allowed), &Count, nullptr);
	if (BytesWritten)
		*BytesWritten = int32_t(Count);
	if (Ok && Allowed < Length)
	{
		SetLastError(ERROR_DISK_FULL);
		return false;
	}
	return Ok != 0;
}

void PlatLimitWrites(int64_t Bytes)
{
	PlatWriteLimit::GBytesLeft = Bytes < 0 ? -1 : Bytes;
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

bool PlatMapView(PlatFile File, int64_t Offset, int64_t Length, PlatView* View)
{
	if (!View)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	*View = PlatView();
	const int64_t Size = PlatFileSize(File);
	if (Size < 0)
		return false;
	// A view starts on the system's allocation boundary (64 KB).
	SYSTEM_INFO Info;
	GetSystemInfo(&Info);
	const int64_t Granule = Info.dwAllocationGranularity ? Info.dwAllocationGranularity : 65536;
	int64_t Start = 0;
	size_t Bytes = 0;
	if (!PlatViewSpan::Find(Offset, Length, Size, Granule, &Start, &Bytes))
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	// No name, so no text: the ANSI call serves every system.
	const HANDLE Mapping =
	    CreateFileMappingA(ToHandle(File), nullptr, PAGE_READONLY, 0, 0, nullptr);
	if (!Mapping)
		return false;
	void* const Base = MapViewOfFile(Mapping, FILE_MAP_READ, DWORD(uint64_t(Start) >> 32),
	                                 DWORD(uint64_t(Start) & 0xFFFFFFFFu), Bytes);
	// The view keeps the mapping object alive.
	const DWORD Error = GetLastError();
	CloseHandle(Mapping);
	if (!Base)
	{
		SetLastError(Error);
		return false;
	}
	View->Base = Base;
	View->Bytes = Bytes;
	View->Data = static_cast<const char*>(Base) + (Offset - Start);
	return true;
}

void PlatDropViewPages(const PlatView&, int64_t, int64_t)
{
	// The unmap itself gives the pages back; nothing to gain by pieces.
}

// The system refuses to cut the file short while the view is open
// (ERROR_USER_MAPPED_FILE): nothing it showed can be taken away.
bool PlatViewIntact(const PlatView&)
{
	return true;
}

void PlatUnmapView(PlatView* View)
{
	if (View && View->Base)
		UnmapViewOfFile(View->Base);
	if (View)
		*View = PlatView();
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

bool PlatGetAttributes(const char16_t* Path, uint32_t* Attributes)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	const DWORD Attr = P.Attributes();
	if (Attr == INVALID_FILE_ATTRIBUTES)
		return false;
	if (Attributes)
		*Attributes = Attr;
	return true;
}

bool PlatClearAttributes(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	return P.SetAttributes(FILE_ATTRIBUTE_NORMAL);
}

bool PlatMakeReadOnly(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	const DWORD Attr = P.Attributes();
	if (Attr == INVALID_FILE_ATTRIBUTES)
		return false;
	const DWORD Kept = (Attr & ~DWORD(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_READONLY;
	return P.SetAttributes(Kept);
}

namespace
{
enum
{
	NAME_CHARS = 1024
};

// Where a handle opened on Path really is, as the system names it.
bool FinalName(const wchar_t* Path, DWORD Flags, wchar_t (&Out)[NAME_CHARS])
{
	HANDLE File = CreateFileW(Path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | Flags, nullptr);
	if (File == INVALID_HANDLE_VALUE)
		return false;
	const DWORD Len = GetFinalPathNameByHandleW(File, Out, NAME_CHARS, FILE_NAME_NORMALIZED);
	CloseHandle(File);
	return Len > 0 && Len < NAME_CHARS;
}

// Wine shows a host's symbolic link to a file as the file itself, and one to
// a directory seen through a trailing separator as the directory: no reparse
// point in sight. Opened, such a path lands elsewhere than its parent's own
// name followed by its name. The wide calls serve both APIs here: nothing of
// it is handed back.
bool LandsElsewhere(const char16_t* Path)
{
	wchar_t Full[NAME_CHARS];
	DWORD Len = GetFullPathNameW(W(Path), NAME_CHARS, Full, nullptr);
	if (Len == 0 || Len >= NAME_CHARS)
		return false;
	while (Len > 3 && Full[Len - 1] == L'\\')
		Full[--Len] = 0;
	// A short 8.3 name is no link: compare the long name (which names the link
	// itself, not where it leads) with the final one.
	wchar_t Long[NAME_CHARS];
	Len = GetLongPathNameW(Full, Long, NAME_CHARS);
	if (Len > 0 && Len < NAME_CHARS)
		wcscpy(Full, Long);
	wchar_t* Slash = wcsrchr(Full, L'\\');
	if (!Slash || !Slash[1])
		return false;
	wchar_t Parent[NAME_CHARS], Entry[NAME_CHARS], Expected[2 * NAME_CHARS];
	const wchar_t Saved = Slash[1];
	Slash[1] = 0; // the parent keeps its separator, so that "C:\\" stays a root
	const bool HaveParent = FinalName(Full, 0, Parent);
	Slash[1] = Saved;
	if (!HaveParent || !FinalName(Full, FILE_FLAG_OPEN_REPARSE_POINT, Entry))
		return false;
	const size_t ParentLen = wcslen(Parent);
	wcscpy(Expected, Parent);
	if (ParentLen > 0 && Parent[ParentLen - 1] != L'\\')
		wcscat(Expected, L"\\");
	wcscat(Expected, Slash + 1);
	return CompareStringOrdinal(Entry, -1, Expected, -1, TRUE) != CSTR_EQUAL;
}

// Deletes the link through a handle of the link itself, so that nothing it
// points to can be hit. Where the system opens the target even when asked for
// the link (Wine), the handle shows no reparse point: the link is refused.
bool DeleteLink(const FSysPath& P)
{
	const DWORD Share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
	const DWORD Flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
	HANDLE Link =
	    P.Wide ? CreateFileW(P.GetW(), DELETE, Share, nullptr, OPEN_EXISTING, Flags, nullptr)
	           : CreateFileA(P.GetA(), DELETE, Share, nullptr, OPEN_EXISTING, Flags, nullptr);
	if (Link == INVALID_HANDLE_VALUE)
		return false;
	FILE_ATTRIBUTE_TAG_INFO Tag;
	bool Ok = GetFileInformationByHandleEx(Link, FileAttributeTagInfo, &Tag, sizeof(Tag))
	          && (Tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
	if (!Ok)
		SetLastError(ERROR_ACCESS_DENIED);
	else
	{
		FILE_DISPOSITION_INFO Disposition = { TRUE };
		Ok = SetFileInformationByHandle(Link, FileDispositionInfo, &Disposition,
		                                sizeof(Disposition));
	}
	const DWORD Error = GetLastError();
	CloseHandle(Link);
	SetLastError(Ok ? ERROR_SUCCESS : Error);
	return Ok;
}
} // namespace

bool PlatIsLink(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	const DWORD Attr = P.Attributes();
	if (Attr == INVALID_FILE_ATTRIBUTES)
		return false;
	if (!(Attr & FILE_ATTRIBUTE_REPARSE_POINT) && !LandsElsewhere(Path))
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	return true;
}

bool PlatRemoveLink(const char16_t* Path)
{
	if (!PlatIsLink(Path))
		return false;
	FSysPath P(Path);
	return DeleteLink(P);
}

// DeleteFile on a link removes the link on Windows, but what it points to
// under Wine: a link goes through its own handle.
bool PlatDeleteFile(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	const DWORD Attr = P.Attributes();
	if (Attr != INVALID_FILE_ATTRIBUTES && !(Attr & FILE_ATTRIBUTE_DIRECTORY) && PlatIsLink(Path))
		return DeleteLink(P);
	if (RefuseReadOnly(P))
		return false;
	return (P.Wide ? DeleteFileW(P.GetW()) : DeleteFileA(P.GetA())) != 0;
}

bool PlatCopyFile(const char16_t* Dest, const char16_t* Src, bool FailIfExists)
{
	FSysPath D(Dest), S(Src);
	if (!S.Valid() || !D.Valid())
		return false;
	// An existing target fails with 80 before its attributes matter.
	if (!(FailIfExists && D.Attributes() != INVALID_FILE_ATTRIBUTES) && RefuseReadOnly(D))
		return false;
	return (D.Wide ? CopyFileW(S.GetW(), D.GetW(), FailIfExists)
	               : CopyFileA(S.GetA(), D.GetA(), FailIfExists))
	       != 0;
}

bool PlatMoveFile(const char16_t* Dest, const char16_t* Src)
{
	FSysPath D(Dest), S(Src);
	if (!S.Valid() || !D.Valid())
		return false;
	return (D.Wide ? MoveFileW(S.GetW(), D.GetW()) : MoveFileA(S.GetA(), D.GetA())) != 0;
}

bool PlatReplaceFile(const char16_t* Dest, const char16_t* Src)
{
	FSysPath D(Dest), S(Src);
	if (!S.Valid() || !D.Valid())
		return false;
	// A link is replaced itself; the attributes seen through it are its
	// target's. A rename over a link to a folder (a junction) is refused, so
	// such a link goes first. Wine shows a host's link as what it leads to,
	// which matters only where that would be refused: only then is the
	// costlier look taken.
	const DWORD Attr = D.Attributes();
	if (Attr != INVALID_FILE_ATTRIBUTES
	    && ((Attr & FILE_ATTRIBUTE_REPARSE_POINT)
	        || ((Attr
	             & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY))
	            && LandsElsewhere(Dest))))
	{
		if ((D.Wide ? MoveFileExW(S.GetW(), D.GetW(), MOVEFILE_REPLACE_EXISTING)
		            : MoveFileExA(S.GetA(), D.GetA(), MOVEFILE_REPLACE_EXISTING)))
			return true;
		return PlatRemoveLink(Dest)
		       && (D.Wide ? MoveFileW(S.GetW(), D.GetW()) : MoveFileA(S.GetA(), D.GetA()));
	}
	if (Attr != INVALID_FILE_ATTRIBUTES)
	{
		// A read-only file (as RefuseReadOnly has it), a folder or a device.
		if (Attr & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
		{
			SetLastError(ERROR_ACCESS_DENIED);
			return false;
		}
		const DWORD Kept = Attr
		                   & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
		                      | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
		if (!S.SetAttributes(Kept ? Kept : FILE_ATTRIBUTE_NORMAL))
			return false;
	}
	return (D.Wide ? MoveFileExW(S.GetW(), D.GetW(), MOVEFILE_REPLACE_EXISTING)
	               : MoveFileExA(S.GetA(), D.GetA(), MOVEFILE_REPLACE_EXISTING))
	       != 0;
}

namespace
{
int CopyPath(const char16_t* Path, char16_t* Out, int OutChars)
{
	const size_t Len = WideLen(Path);
	if (Len + 1 > size_t(OutChars))
	{
		SetLastError(ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	memcpy(Out, Path, (Len + 1) * sizeof(char16_t));
	return int(Len);
}
} // namespace

// A target that exists is opened to see what it is; GetFileType tells a file
// on disk from a device. A link is the target itself, whatever it leads to.
int PlatSaveTarget(const char16_t* Path, char16_t* Out, int OutChars)
{
	if (Out && OutChars > 0)
		Out[0] = 0;
	FSysPath P(Path);
	if (!P.Valid() || !Out || OutChars <= 0)
		return 0;
	const DWORD Attr = P.Attributes();
	if (Attr == INVALID_FILE_ATTRIBUTES || PlatIsLink(Path))
		return CopyPath(Path, Out, OutChars);
	HANDLE File = P.Wide ? CreateFileW(P.GetW(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
	                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
	                     : CreateFileA(P.GetA(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
	                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	BY_HANDLE_FILE_INFORMATION Info;
	const bool Regular = File != INVALID_HANDLE_VALUE && GetFileType(File) == FILE_TYPE_DISK
	                     && GetFileInformationByHandle(File, &Info)
	                     && !(Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
	if (File != INVALID_HANDLE_VALUE)
		CloseHandle(File);
	if (!Regular)
	{
		SetLastError(ERROR_ACCESS_DENIED);
		return 0;
	}
	return CopyPath(Path, Out, OutChars);
}
