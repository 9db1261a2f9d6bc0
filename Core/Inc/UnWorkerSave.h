// The export threads' text save from before FFileSave: an FFileSave whose
// temporary file the caller takes over once it is written, to rename or
// delete it itself. New code uses FFileSave, which does both.
#pragma once

#include "UnFileSave.h"

class FWorkerTextSave
{
public:
	explicit FWorkerTextSave(const TCHAR* InFilename) : Save(InFilename) {}
	// Abandons the temporary file unless the caller took it over.
	~FWorkerTextSave() = default;
	FWorkerTextSave(const FWorkerTextSave&) = delete;
	FWorkerTextSave& operator=(const FWorkerTextSave&) = delete;

	// Appends Len characters as FFileSave::WriteText does; false once the
	// save has failed.
	UBOOL Write(const TCHAR* Text, INT Len)
	{
		const UBOOL Written = Save.WriteText(Text, Len);
		Failed = Save.HasFailed();
		return Written;
	}
	// Closes the temporary file; true when every byte reached it.
	UBOOL Close()
	{
		const UBOOL Closed = Save.Close();
		Failed = Save.HasFailed();
		return Closed;
	}

	// The temporary file's name (C library heap), null before the first
	// character or once the save failed (which removed the file). The caller
	// takes it over and frees it with free().
	TCHAR* TakeTempName()
	{
		TCHAR* Name = Save.TempName;
		Save.TempName = nullptr;
		return Name;
	}
	// The temporary file's slot among the files an interruption removes, or
	// -1. The caller takes it over with the name and drops it once the file
	// is renamed or deleted.
	int TakeInFlight()
	{
		const int Slot = Save.Slot;
		Save.Slot = -1;
		return Slot;
	}

	UBOOL Failed = 0;

private:
	FFileSave Save;
};
