// The file manager over the host's file system, and the buffered file archives
// it hands out. Archives are created only by the manager; the caller owns them
// and destroys them through FArchive's virtual destructor.
#pragma once

#include "Core.h"
#include "FFileManagerGeneric.h"
#include "UnPlatform.h"

// The archives move most values as 1, 2, 4 or 8 bytes: fixed sizes become
// single moves instead of a call into the library's copy.
inline void appCopySmall(void* Dest, const void* Src, INT Length)
{
	switch (Length)
	{
	case 1:
		*(BYTE*)Dest = *(const BYTE*)Src;
		break;
	case 2:
		memcpy(Dest, Src, 2);
		break;
	case 4:
		memcpy(Dest, Src, 4);
		break;
	case 8:
		memcpy(Dest, Src, 8);
		break;
	default:
		memcpy(Dest, Src, (size_t)Length);
		break;
	}
}

/*-----------------------------------------------------------------------------
	FArchiveFileReader: read-only, with a 1024-byte read-ahead.

	The buffer is refilled in pieces that end on a 1024-byte boundary of the
	file, so a reader that seeks into the middle of a block first fills only up
	to the block's end. Reads of 1024 bytes or more that find the buffer empty
	go straight from the file into the caller's memory.

	Invariant between calls: BufferStart <= Pos <= BufferStart + BufferCount;
	unless a system call failed, the system's file pointer stands at
	BufferStart + BufferCount.
-----------------------------------------------------------------------------*/

class FArchiveFileReader : public FArchive
{
public:
	enum
	{
		BUFFER_SIZE = 1024
	};

	FArchiveFileReader(PlatFile InHandle, FOutputDevice* InError, INT InSize)
	    : FileHandle(InHandle), ErrorDevice(InError ? InError : GNull), Size(InSize), Pos(0),
	      BufferStart(0), BufferCount(0)
	{
		IsLoading = 1;
		IsPersistent = 1;
	}
	~FArchiveFileReader() override;

	// The loader reads most values a few bytes at a time: those that lie in the
	// buffer are copied here without a call. The unsigned compare sends zero
	// and negative lengths to the checked path as well; the bound on Avail
	// lets the compiler see that no copy here exceeds the buffer.
	void Serialize(void* Data, INT Length) override
	{
		const DWORD Avail = (DWORD)(BufferStart + BufferCount - Pos);
		if ((DWORD)Length - 1u < Avail && Avail <= BUFFER_SIZE)
		{
			appCopySmall(Data, Buffer + (Pos - BufferStart), Length);
			Pos += Length;
			return;
		}
		SerializeSlow(Data, Length);
	}
	INT Tell() override { return Pos; }
	INT TotalSize() override { return Size; }
	void Seek(INT InPos) override;
	void Prefetch(INT Hint) override;
	UBOOL Close() override;

	PlatFile FileHandle;
	FOutputDevice* ErrorDevice;
	INT Size;
	INT Pos;
	INT BufferStart;
	INT BufferCount;
	BYTE Buffer[BUFFER_SIZE];

private:
	[[gnu::noinline]] void SerializeSlow(void* Data, INT Length);
};

/*-----------------------------------------------------------------------------
	FArchiveFileWriter: write-only, with a 4096-byte write-behind. Small writes
	gather in the buffer and reach the system in whole 4096-byte pieces, except
	for the last one. Destroying a writer that was not closed flushes it first.
	Positions are 32-bit, like the reader's sizes: a write that would end
	beyond 0x7FFFFFFF sets IsError and writes nothing.
-----------------------------------------------------------------------------*/

class FArchiveFileWriter : public FArchive
{
public:
	enum
	{
		BUFFER_SIZE = 4096
	};

	FArchiveFileWriter(PlatFile InHandle, FOutputDevice* InError, INT InPos)
	    : FileHandle(InHandle), ErrorDevice(InError ? InError : GNull), Pos(InPos), BufferCount(0)
	{
		IsSaving = 1;
		IsPersistent = 1;
	}
	~FArchiveFileWriter() override;

	void Serialize(void* Data, INT Length) override
	{
		const DWORD Free = (DWORD)(BUFFER_SIZE - BufferCount);
		if ((DWORD)Length - 1u < Free && Free <= BUFFER_SIZE && Pos <= 0x7FFFFFFF - Length)
		{
			appCopySmall(Buffer + BufferCount, Data, Length);
			BufferCount += Length;
			Pos += Length;
			return;
		}
		SerializeSlow(Data, Length);
	}
	INT Tell() override { return Pos; }
	void Seek(INT InPos) override;
	void Flush() override;
	UBOOL Close() override;

	PlatFile FileHandle;
	FOutputDevice* ErrorDevice;
	INT Pos;
	INT BufferCount;
	BYTE Buffer[BUFFER_SIZE];

private:
	[[gnu::noinline]] void SerializeSlow(void* Data, INT Length);
};

/*-----------------------------------------------------------------------------
	FFileManagerError: the guard behind GFileManager before start-up. Every
	operation fails; creating a file is a fatal error, because it means a
	service was used before appInit.
-----------------------------------------------------------------------------*/

class FFileManagerError : public FFileManager
{
public:
	constexpr FFileManagerError() {}
	void Init(UBOOL) override {}
	FArchive* CreateFileReader(const TCHAR* Filename, DWORD ReadFlags = 0,
	                           FOutputDevice* Error = GNull) override;
	FArchive* CreateFileWriter(const TCHAR* Filename, DWORD WriteFlags = 0,
	                           FOutputDevice* Error = GNull) override;
	INT FileSize(const TCHAR*) override { return -1; }
	UBOOL IsReadOnly(const TCHAR*) override { return 0; }
	UBOOL Delete(const TCHAR*, UBOOL = 0, UBOOL = 0) override { return 0; }
	DWORD Copy(const TCHAR*, const TCHAR*, UBOOL = 1, UBOOL = 0, UBOOL = 0, DWORD = 0,
	           FCopyObserver* = nullptr) override
	{
		return COPY_MiscFail;
	}
	UBOOL Move(const TCHAR*, const TCHAR*, UBOOL = 1, UBOOL = 0, UBOOL = 0) override { return 0; }
	UBOOL MakeDirectory(const TCHAR*, UBOOL = 0) override { return 0; }
	UBOOL DeleteDirectory(const TCHAR*, UBOOL = 0, UBOOL = 0) override { return 0; }
	void FindFiles(TArray<FString>&, const TCHAR*, UBOOL, UBOOL) override {}
	UBOOL SetDefaultDirectory() override { return 0; }
	FString GetDefaultDirectory() override { return FString(); }
};

/*-----------------------------------------------------------------------------
	FFileManagerWindows: every operation maps onto the host's file calls, wide
	or narrow as GWideApi says at the moment of the call.
-----------------------------------------------------------------------------*/

class FFileManagerWindows : public FFileManagerGeneric
{
public:
	constexpr FFileManagerWindows() {}
	void Init(UBOOL Startup) override;
	// Null for a missing file and for anything that is not a regular file.
	FArchive* CreateFileReader(const TCHAR* Filename, DWORD ReadFlags = 0,
	                           FOutputDevice* Error = GNull) override;
	FArchive* CreateFileWriter(const TCHAR* Filename, DWORD WriteFlags = 0,
	                           FOutputDevice* Error = GNull) override;
	INT FileSize(const TCHAR* Filename) override;
	UBOOL IsReadOnly(const TCHAR* Filename) override;
	UBOOL Delete(const TCHAR* Filename, UBOOL RequireExists = 0, UBOOL EvenReadOnly = 0) override;
	DWORD Copy(const TCHAR* Dest, const TCHAR* Src, UBOOL Replace = 1, UBOOL EvenIfReadOnly = 0,
	           UBOOL Attributes = 0, DWORD Compress = 0,
	           FCopyObserver* Progress = nullptr) override;
	UBOOL Move(const TCHAR* Dest, const TCHAR* Src, UBOOL Replace = 1, UBOOL EvenIfReadOnly = 0,
	           UBOOL Attributes = 0) override;
	UBOOL MakeDirectory(const TCHAR* Path, UBOOL Tree = 0) override;
	UBOOL DeleteDirectory(const TCHAR* Path, UBOOL RequireExists = 0, UBOOL Tree = 0) override;
	void FindFiles(TArray<FString>& Result, const TCHAR* Pattern, UBOOL Files,
	               UBOOL Directories) override;
	UBOOL SetDefaultDirectory() override;
	FString GetDefaultDirectory() override;
};
