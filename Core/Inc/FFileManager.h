// The file system as the runtime sees it. Paths are null-terminated wide text.
#pragma once

enum EFileRead : DWORD
{
	READ_ReportFailure = 0x01, // a failed open is the fatal "Failed to read file: %s"
};

enum EFileWrite : DWORD
{
	WRITE_ReportFailure = 0x01,     // a failed create is the fatal "Failed to create file: %s"
	WRITE_NoReplaceExisting = 0x02, // fail when the file exists (ignored with WRITE_Append)
	WRITE_EvenIfReadOnly = 0x04,    // clear an existing file's attributes first
	WRITE_Unbuffered = 0x08,        // accepted and ignored
	WRITE_Append = 0x10,            // open or create, then write at the end
	WRITE_AllowRead = 0x20,         // other handles may read meanwhile
};

// Copy result codes.
enum ECopyResult : DWORD
{
	COPY_OK = 0,
	COPY_MiscFail = 1,
	COPY_ReadFail = 2,
	COPY_WriteFail = 3,
	COPY_Canceled = 6,
};

class FCopyObserver
{
public:
	// Fraction done, 0 to 1; false cancels.
	virtual UBOOL OnProgress(FLOAT Fraction) = 0;
};

class FFileManager
{
public:
	// Slot order is fixed.
	virtual void Init(UBOOL Startup) = 0;
	virtual FArchive* CreateFileReader(const TCHAR* Filename, DWORD ReadFlags = 0,
	                                   FOutputDevice* Error = GNull) = 0;
	virtual FArchive* CreateFileWriter(const TCHAR* Filename, DWORD WriteFlags = 0,
	                                   FOutputDevice* Error = GNull) = 0;
	virtual INT FileSize(const TCHAR* Filename) = 0;
	virtual UBOOL IsReadOnly(const TCHAR* Filename) = 0;
	virtual UBOOL Delete(const TCHAR* Filename, UBOOL RequireExists = 0,
	                     UBOOL EvenReadOnly = 0) = 0;
	virtual DWORD Copy(const TCHAR* Dest, const TCHAR* Src, UBOOL Replace = 1,
	                   UBOOL EvenIfReadOnly = 0, UBOOL Attributes = 0, DWORD Compress = 0,
	                   FCopyObserver* Progress = nullptr) = 0;
	virtual UBOOL Move(const TCHAR* Dest, const TCHAR* Src, UBOOL Replace = 1,
	                   UBOOL EvenIfReadOnly = 0, UBOOL Attributes = 0) = 0;
	virtual UBOOL MakeDirectory(const TCHAR* Path, UBOOL Tree = 0) = 0;
	virtual UBOOL DeleteDirectory(const TCHAR* Path, UBOOL RequireExists = 0, UBOOL Tree = 0) = 0;
	virtual void FindFiles(TArray<FString>& Result, const TCHAR* Pattern, UBOOL Files,
	                       UBOOL Directories) = 0;
	virtual UBOOL SetDefaultDirectory() = 0;
	virtual FString GetDefaultDirectory() = 0;
};

// Whole-file text. Loading takes UTF-16 with either byte-order mark, or one
// byte per character; false when the file cannot be opened (Result untouched)
// or a read failed.
UBOOL appLoadTextFile(FString& Result, const TCHAR* Filename);
// Saves one byte per character (0x7F for everything beyond Latin-1). The old
// file is replaced only once the whole text is on disk; on any failure it
// stays as it was and false is returned. The new file keeps the old one's
// permissions, and a symbolic link stays a link to the file it names, which is
// what gets replaced. An empty text, or a target that exists and is not a
// regular file, is refused without touching the disk; a read-only target is
// refused at the replace, after the text went to a temporary file beside it,
// which is then removed again.
UBOOL appSaveTextFile(const FString& String, const TCHAR* Filename);
