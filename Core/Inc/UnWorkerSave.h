// The safe text save, for a thread other than the runtime's: the part of it
// that makes and fills the temporary file beside the target. It goes to the
// platform interface alone (no file manager, no allocator, no log), so any
// number of these may run side by side. The rest of the save, which may log
// or decide in what order files appear, stays with the runtime's thread:
// replacing the target with the temporary file (PlatReplaceFile) and
// deleting a temporary file that is not wanted.
#pragma once

#include "Core.h"
#include "UnPlatform.h"

class FWorkerTextSave
{
public:
	explicit FWorkerTextSave(const TCHAR* InFilename) : Filename(InFilename) {}
	// Closes the temporary file if it is still open; the file itself stays
	// for the owner to replace the target with or to delete.
	~FWorkerTextSave();
	FWorkerTextSave(const FWorkerTextSave&) = delete;
	FWorkerTextSave& operator=(const FWorkerTextSave&) = delete;

	// Appends Len characters as the runtime's save does (one byte each,
	// 0x7F beyond Latin-1; the temporary file is made with the first
	// character); false once the save has failed.
	UBOOL Write(const TCHAR* Text, INT Len);
	// Closes the temporary file; true when every byte reached it.
	UBOOL Close();

	// The temporary file's name (C library heap), null before the first
	// character or when it could not be made. The caller takes it over and
	// frees it with free().
	TCHAR* TakeTempName()
	{
		TCHAR* Name = TempName;
		TempName = nullptr;
		return Name;
	}
	// The temporary file's slot among the files an interruption removes
	// (PlatAddFileInFlight), or -1. The caller takes it over with the name and
	// drops it once the file is renamed or deleted.
	int TakeInFlight()
	{
		const int Slot = InFlight;
		InFlight = -1;
		return Slot;
	}

	UBOOL Failed = 0;

private:
	UBOOL Open();

	const TCHAR* Filename;
	TCHAR* TempName = nullptr;
	int InFlight = -1;
	PlatFile File = nullptr;
};
