// The file manager, its guard and the buffered file archives.
#include "Core.h"
#include "FFileManagerWindows.h"

/*-----------------------------------------------------------------------------
	Globals.
-----------------------------------------------------------------------------*/

namespace
{
FFileManagerError GFileManagerError;
FFileManagerWindows GFileManagerWindows;

inline INT MinInt(INT A, INT B)
{
	return A < B ? A : B;
}

inline UBOOL IsSeparator(TCHAR C)
{
	return C == '\\' || C == '/';
}
} // namespace

FFileManager* GFileManager = &GFileManagerError;
UBOOL GWideApi = 0;
TCHAR GBaseDirectory[256] = { 0 };

FFileManager* appFileManagerWindows()
{
	return &GFileManagerWindows;
}

/*-----------------------------------------------------------------------------
	FArchiveFileReader.
-----------------------------------------------------------------------------*/

FArchiveFileReader::~FArchiveFileReader()
{
	if (FileHandle)
		Close();
}

void FArchiveFileReader::SerializeSlow(void* Data, INT Length)
{
	// 64-bit so that a huge Length cannot wrap around past the test; a negative
	// one is a caller's mistake that must not reach the copies below.
	if (Length < 0 || (SQWORD)Pos + Length > Size)
	{
		IsError = 1;
		return;
	}
	BYTE* Dest = (BYTE*)Data;
	while (Length > 0)
	{
		INT Copy = MinInt(Length, BufferStart + BufferCount - Pos);
		if (Copy == 0)
		{
			if (Length >= BUFFER_SIZE)
			{
				int32_t Count = 0;
				if (!PlatRead(FileHandle, Dest, Length, &Count) || Count != Length)
				{
					if (Count < 0 || Count > Length)
						Count = 0;
					// What did not arrive reads as zeros rather than as whatever
					// the caller's memory held.
					memset(Dest + Count, 0, (size_t)(Length - Count));
					IsError = 1;
					ErrorDevice->Logf(TEXT("ReadFile failed: Count=%i Length=%i Error=%s"),
					                  (INT)Count, Length, appSystemErrorText(0));
				}
				Pos += Length;
				BufferStart += Length;
				return;
			}
			Prefetch(0x7FFFFFFF);
			Copy = MinInt(Length, BufferStart + BufferCount - Pos);
			if (Copy <= 0)
			{
				IsError = 1;
				ErrorDevice->Logf(TEXT("ReadFile beyond EOF %i+%i/%i"), Pos, Length, Size);
			}
			if (IsError)
				return;
		}
		memcpy(Dest, Buffer + (Pos - BufferStart), (size_t)Copy);
		Pos += Copy;
		Dest += Copy;
		Length -= Copy;
	}
}

void FArchiveFileReader::Prefetch(INT Hint)
{
	// A caller may ask for a refill while the buffer still holds bytes past
	// Pos; the system's pointer then stands beyond Pos and has to come back.
	if (BufferStart + BufferCount != Pos)
		PlatSeek(FileHandle, Pos, 0, nullptr);

	BufferStart = Pos;
	INT Count = MinInt(MinInt(BUFFER_SIZE - (Pos % BUFFER_SIZE), Hint), Size - Pos);
	if (Count < 0)
		Count = 0;
	BufferCount = Count;
	if (Count == 0)
		return;

	int32_t Got = 0;
	if (!PlatRead(FileHandle, Buffer, Count, &Got) || Got != Count)
	{
		if (Got < 0 || Got > Count)
			Got = 0;
		// BufferCount keeps the requested count; the missing bytes read as zeros.
		memset(Buffer + Got, 0, (size_t)(Count - Got));
		IsError = 1;
		ErrorDevice->Logf(TEXT("ReadFile failed: Count=%i BufferCount=%i Error=%s"), (INT)Got,
		                  BufferCount, appSystemErrorText(0));
	}
}

void FArchiveFileReader::Seek(INT InPos)
{
	checkText(InPos >= 0, "InPos>=0", "Core\\Inc\\FFileManagerWindows", 52);
	checkText(InPos <= Size, "InPos<=Size", "Core\\Inc\\FFileManagerWindows", 53);
	if (!PlatSeek(FileHandle, InPos, 0, nullptr))
	{
		IsError = 1;
		ErrorDevice->Logf(TEXT("SetFilePointer Failed %i/%i: %i %s"), InPos, Size, Pos,
		                  appSystemErrorText(0));
	}
	// The buffer is dropped even when InPos lies inside it: the system's
	// pointer now stands at InPos, which the refill relies on.
	Pos = InPos;
	BufferStart = InPos;
	BufferCount = 0;
}

UBOOL FArchiveFileReader::Close()
{
	if (FileHandle)
		PlatClose(FileHandle);
	FileHandle = nullptr;
	return !IsError;
}

/*-----------------------------------------------------------------------------
	FArchiveFileWriter.
-----------------------------------------------------------------------------*/

FArchiveFileWriter::~FArchiveFileWriter()
{
	if (FileHandle)
		Close();
}

void FArchiveFileWriter::SerializeSlow(void* Data, INT Length)
{
	// 64-bit, as in the reader, so that the end cannot wrap past the test.
	if (Length < 0 || (SQWORD)Pos + Length > 0x7FFFFFFF)
	{
		IsError = 1;
		return;
	}
	Pos += Length;
	const BYTE* Src = (const BYTE*)Data;
	while (Length > BUFFER_SIZE - BufferCount)
	{
		const INT Copy = BUFFER_SIZE - BufferCount;
		memcpy(Buffer + BufferCount, Src, (size_t)Copy);
		BufferCount += Copy;
		Src += Copy;
		Length -= Copy;
		Flush();
	}
	if (Length > 0)
	{
		memcpy(Buffer + BufferCount, Src, (size_t)Length);
		BufferCount += Length;
	}
}

void FArchiveFileWriter::Flush()
{
	if (BufferCount)
	{
		// A short write counts as a failure too: whoever checks the error flag
		// must be able to trust that every byte reached the file.
		int32_t Written = 0;
		if (!PlatWrite(FileHandle, Buffer, BufferCount, &Written) || Written != BufferCount)
		{
			IsError = 1;
			ErrorDevice->Logf(TEXT("WriteFailed"));
		}
	}
	BufferCount = 0;
}

void FArchiveFileWriter::Seek(INT InPos)
{
	Flush();
	if (!PlatSeek(FileHandle, InPos, 0, nullptr))
	{
		IsError = 1;
		ErrorDevice->Logf(TEXT("SeekFailed"));
	}
	Pos = InPos;
}

UBOOL FArchiveFileWriter::Close()
{
	Flush();
	if (FileHandle && !PlatClose(FileHandle))
	{
		IsError = 1;
		ErrorDevice->Logf(TEXT("WriteFailed"));
	}
	FileHandle = nullptr;
	return !IsError;
}

/*-----------------------------------------------------------------------------
	FFileManagerError.
-----------------------------------------------------------------------------*/

FArchive* FFileManagerError::CreateFileReader(const TCHAR*, DWORD, FOutputDevice*)
{
	appErrorf(TEXT("Called FFileManagerError::CreateFileReader"));
}

FArchive* FFileManagerError::CreateFileWriter(const TCHAR*, DWORD, FOutputDevice*)
{
	appErrorf(TEXT("Called FFileManagerError::CreateFileWriter"));
}

/*-----------------------------------------------------------------------------
	FFileManagerGeneric.
-----------------------------------------------------------------------------*/

namespace
{
enum
{
	TREE_BUFFER_CHARS = 256
};

// Prefixes of a path that name no directory of their own: a drive, the root
// separators, a server and a share.
UBOOL IsPathRoot(const TCHAR* Text, INT Len)
{
	if (Len == 0)
		return 1;
	if (Len == 2 && Text[1] == ':'
	    && ((Text[0] >= 'A' && Text[0] <= 'Z') || (Text[0] >= 'a' && Text[0] <= 'z')))
		return 1;
	if (Len == 1 && IsSeparator(Text[0]))
		return 1;
	if (Len >= 2 && IsSeparator(Text[0]) && IsSeparator(Text[1]))
	{
		// "\\", "\\server" and "\\server\share": at most one separator after
		// the two that open the server's name.
		INT Separators = 0;
		for (INT i = 2; i < Len; i++)
			if (IsSeparator(Text[i]))
				Separators++;
		return Separators <= 1;
	}
	return 0;
}
} // namespace

UBOOL FFileManagerGeneric::MakeDirectory(const TCHAR* Path, UBOOL Tree)
{
	checkAt(Tree, "Core\\Inc\\FFileManagerGeneric", 110);
	if (appStrlen(Path) >= TREE_BUFFER_CHARS)
		return 0;

	TCHAR Full[TREE_BUFFER_CHARS];
	INT Len = 0;
	INT Points = 0;
	INT Created = 0;
	for (const TCHAR* Ptr = Path;; Ptr++)
	{
		if (*Ptr == 0 || IsSeparator(*Ptr))
		{
			// The text before the first separator is never created by itself.
			if (++Points >= 2 && !IsPathRoot(Full, Len))
			{
				Full[Len] = 0;
				if (!MakeDirectory(Full, 0))
					return 0;
				Created++;
			}
		}
		if (*Ptr == 0)
			break;
		Full[Len++] = *Ptr;
	}
	return Created != 0;
}

UBOOL FFileManagerGeneric::DeleteDirectory(const TCHAR* Path, UBOOL RequireExists, UBOOL Tree)
{
	checkAt(Tree, "Core\\Inc\\FFileManagerGeneric", 132);
	if (!*Path)
		return 0;
	const FString Dir(Path);
	const FString Pattern = Dir.JoinPath(TEXT("*"));

	TArray<FString> List;
	FindFiles(List, *Pattern, 1, 0);
	for (INT i = 0; i < List.Num(); i++)
		if (!Delete(*Dir.JoinPath(*List[i]), 1, 1))
			return 0;

	List.Empty();
	FindFiles(List, *Pattern, 0, 1);
	for (INT i = 0; i < List.Num(); i++)
		if (!DeleteDirectory(*Dir.JoinPath(*List[i]), 1, 1))
			return 0;

	return DeleteDirectory(Path, RequireExists, 0);
}

DWORD FFileManagerGeneric::Copy(const TCHAR* InDest, const TCHAR* InSrc, UBOOL Replace,
                                UBOOL EvenIfReadOnly, UBOOL /*Attributes*/, DWORD Compress,
                                FCopyObserver* Progress)
{
	if (Progress && !Progress->OnProgress(0.f))
		return COPY_Canceled;

	FString Dest(InDest), Src(InSrc);
	if (Compress == 1)
		Dest += TEXT(".cz2");
	else if (Compress == 2)
		Src += TEXT(".cz2");

	FArchive* Reader = CreateFileReader(*Src, 0, GNull);
	if (!Reader)
		return COPY_ReadFail;
	const INT Size = Reader->TotalSize();

	DWORD Result = COPY_OK;
	const DWORD WriteFlags = (Replace ? 0u : (DWORD)WRITE_NoReplaceExisting)
	                         | (EvenIfReadOnly ? (DWORD)WRITE_EvenIfReadOnly : 0u);
	FArchive* Writer = CreateFileWriter(*Dest, WriteFlags, GNull);
	if (!Writer)
	{
		Result = COPY_WriteFail;
	}
	else
	{
		enum
		{
			CHUNK = 32768
		};
		BYTE* Chunk = (BYTE*)appMalloc(CHUNK);
		INT LastPercent = 0;
		for (INT Done = 0; Done < Size && Result == COPY_OK;)
		{
			const INT Count = MinInt(CHUNK, Size - Done);
			Reader->Serialize(Chunk, Count);
			if (Reader->IsError)
			{
				Result = COPY_ReadFail;
				break;
			}
			Writer->Serialize(Chunk, Count);
			if (Writer->IsError)
			{
				Result = COPY_WriteFail;
				break;
			}
			const INT Percent = (INT)(100 * (SQWORD)Done / Size);
			if (Progress && Percent != LastPercent && !Progress->OnProgress(Percent / 100.f))
				Result = COPY_Canceled;
			LastPercent = Percent;
			Done += Count;
		}
		appFree(Chunk);

		if (Result == COPY_OK && !Writer->Close())
			Result = COPY_WriteFail;
		if (Result == COPY_OK)
		{
			delete Writer;
			Result = Reader->Close() ? COPY_OK : COPY_ReadFail;
		}
		else
		{
			delete Writer;
			Delete(*Dest, 0, 0);
		}
	}

	delete Reader;
	if (Result == COPY_OK && Progress && !Progress->OnProgress(1.f))
		Result = COPY_Canceled;
	return Result;
}

/*-----------------------------------------------------------------------------
	FFileManagerWindows.
-----------------------------------------------------------------------------*/

void FFileManagerWindows::Init(UBOOL) {}

FArchive* FFileManagerWindows::CreateFileReader(const TCHAR* Filename, DWORD ReadFlags,
                                                FOutputDevice* Error)
{
	PlatFile Handle = PlatOpenRead(Filename);
	if (Handle)
	{
		// Sizes and positions are 32-bit: a file that does not fit is refused
		// like one that cannot be opened.
		const int64_t Size = PlatFileSize(Handle);
		if (Size >= 0 && Size <= 0x7FFFFFFF)
			return new FArchiveFileReader(Handle, Error, (INT)Size);
		PlatClose(Handle);
	}
	if (ReadFlags & READ_ReportFailure)
		appErrorf(TEXT("Failed to read file: %s"), Filename);
	return nullptr;
}

FArchive* FFileManagerWindows::CreateFileWriter(const TCHAR* Filename, DWORD WriteFlags,
                                                FOutputDevice* Error)
{
	if ((WriteFlags & WRITE_EvenIfReadOnly) && GFileManager->FileSize(Filename) >= 0)
		PlatClearAttributes(Filename);

	const EPlatCreate Mode = (WriteFlags & WRITE_Append)              ? PLAT_OPEN_ALWAYS
	                         : (WriteFlags & WRITE_NoReplaceExisting) ? PLAT_CREATE_NEW
	                                                                  : PLAT_CREATE_ALWAYS;
	PlatFile Handle = PlatOpenWrite(Filename, Mode, (WriteFlags & WRITE_AllowRead) != 0);
	if (!Handle)
	{
		if (WriteFlags & WRITE_ReportFailure)
			appErrorf(TEXT("Failed to create file: %s"), Filename);
		return nullptr;
	}
	INT StartPos = 0;
	if (WriteFlags & WRITE_Append)
	{
		// Positions are 32-bit: a file that the reader would refuse cannot be
		// appended to either.
		int64_t End = 0;
		if (PlatSeek(Handle, 0, 2, &End) && End > 0x7FFFFFFF)
		{
			PlatClose(Handle);
			if (WriteFlags & WRITE_ReportFailure)
				appErrorf(TEXT("Failed to create file: %s"), Filename);
			return nullptr;
		}
		StartPos = (INT)End;
	}
	return new FArchiveFileWriter(Handle, Error, StartPos);
}

INT FFileManagerWindows::FileSize(const TCHAR* Filename)
{
	PlatFile Handle = PlatOpenRead(Filename);
	if (!Handle)
		return -1;
	const int64_t Size = PlatFileSize(Handle);
	PlatClose(Handle);
	return (INT)(DWORD)(QWORD)Size;
}

UBOOL FFileManagerWindows::IsReadOnly(const TCHAR* Filename)
{
	if (FileSize(Filename) < 0)
		return 0;
	uint32_t Attributes = 0;
	if (!PlatGetAttributes(Filename, &Attributes))
	{
		GLog->Logf(NAME_Warning, TEXT("Error reading attributes for '%s'"), Filename);
		return 0;
	}
	return (Attributes & PLAT_ATTR_READONLY) != 0;
}

UBOOL FFileManagerWindows::Delete(const TCHAR* Filename, UBOOL RequireExists, UBOOL EvenReadOnly)
{
	// A link is deleted as it is: clearing attributes would reach its target.
	if (EvenReadOnly && !PlatIsLink(Filename))
		PlatClearAttributes(Filename);
	if (PlatDeleteFile(Filename))
		return 1;
	const DWORD Code = PlatGetLastError();
	if (!RequireExists && Code == PLAT_ERROR_FILE_NOT_FOUND)
		return 1;
	GLog->Logf(NAME_Warning, TEXT("Error deleting file '%s' (0x%d)"), Filename, (INT)Code);
	return 0;
}

DWORD FFileManagerWindows::Copy(const TCHAR* Dest, const TCHAR* Src, UBOOL Replace,
                                UBOOL EvenIfReadOnly, UBOOL Attributes, DWORD Compress,
                                FCopyObserver* Progress)
{
	if (EvenIfReadOnly)
		PlatClearAttributes(Dest);
	if (Progress || Compress)
	{
		const DWORD Result = FFileManagerGeneric::Copy(Dest, Src, Replace, EvenIfReadOnly,
		                                               Attributes, Compress, Progress);
		if (Result != COPY_OK)
			return Result;
	}
	else if (!PlatCopyFile(Dest, Src, !Replace))
	{
		return COPY_MiscFail;
	}
	if (!Attributes)
		PlatClearAttributes(Dest);
	return COPY_OK;
}

UBOOL FFileManagerWindows::Move(const TCHAR* Dest, const TCHAR* Src, UBOOL /*Replace*/,
                                UBOOL EvenIfReadOnly, UBOOL /*Attributes*/)
{
	// An existing destination is always replaced, whatever Replace says.
	Delete(Dest, 0, EvenIfReadOnly);
	if (!PlatMoveFile(Dest, Src))
	{
		const DWORD Code = PlatGetLastError();
		GLog->Logf(NAME_Warning, TEXT("Error moving file '%s' to '%s' (%d)"), Src, Dest, (INT)Code);
		return 0;
	}
	return 1;
}

UBOOL FFileManagerWindows::MakeDirectory(const TCHAR* Path, UBOOL Tree)
{
	if (Tree)
		return FFileManagerGeneric::MakeDirectory(Path, Tree);
	return PlatCreateDirectory(Path) || PlatGetLastError() == PLAT_ERROR_ALREADY_EXISTS;
}

UBOOL FFileManagerWindows::DeleteDirectory(const TCHAR* Path, UBOOL RequireExists, UBOOL Tree)
{
	// A link met on the way down, or given as the tree itself, goes as a link:
	// what it points to is not part of the tree.
	if (Tree && PlatIsLink(Path))
		return PlatRemoveLink(Path);
	if (Tree)
		return FFileManagerGeneric::DeleteDirectory(Path, RequireExists, Tree);
	return PlatRemoveDirectory(Path)
	       || (!RequireExists && PlatGetLastError() == PLAT_ERROR_FILE_NOT_FOUND);
}

void FFileManagerWindows::FindFiles(TArray<FString>& Result, const TCHAR* Pattern, UBOOL Files,
                                    UBOOL Directories)
{
	// Room for the longest name the system hands out (MAX_PATH).
	TCHAR Name[260];
	bool IsDirectory = false;
	Name[0] = 0;
	PlatFind Find = PlatFindFirst(Pattern, Name, ARRAY_COUNT(Name), &IsDirectory);
	if (!Find)
		return;
	do
	{
		Name[ARRAY_COUNT(Name) - 1] = 0;
		if (appStrcmp(Name, TEXT(".")) != 0 && appStrcmp(Name, TEXT("..")) != 0
		    && (IsDirectory ? Directories : Files))
			Result(Result.Add(1)) = Name;
	} while (PlatFindNext(Find, Name, ARRAY_COUNT(Name), &IsDirectory));
	PlatFindClose(Find);
}

UBOOL FFileManagerWindows::SetDefaultDirectory()
{
	return PlatSetCurrentDirectory(GBaseDirectory);
}

FString FFileManagerWindows::GetDefaultDirectory()
{
	TCHAR Buffer[1024];
	Buffer[0] = 0;
	const int Len = PlatGetCurrentDirectory(Buffer, ARRAY_COUNT(Buffer));
	if (Len <= 0 || Len >= (int)ARRAY_COUNT(Buffer))
		return FString();
	Buffer[Len] = 0;
	return FString(Buffer);
}
