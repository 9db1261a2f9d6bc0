#include "UnWorkerSave.h"

#include <cstdlib>

FWorkerTextSave::~FWorkerTextSave()
{
	Close();
	free(TempName);
	PlatDropFileInFlight(InFlight);
}

UBOOL FWorkerTextSave::Open()
{
	INT DirLen = 0;
	for (INT i = 0; Filename[i]; i++)
		if (Filename[i] == '\\' || Filename[i] == '/')
			DirLen = i + 1;
	TempName = (TCHAR*)malloc(((size_t)DirLen + TEMP_NAME_CHARS) * sizeof(TCHAR));
	if (!TempName)
		return 0;
	for (INT i = 0; i < DirLen; i++)
		TempName[i] = Filename[i];
	// The runtime's save's names, so that a target near the path length
	// limit has the same room and leftovers of other runs never block it.
	for (INT Attempt = 0; Attempt < 64; Attempt++)
	{
		appNextTempName(TempName + DirLen);
		File = PlatCreateFileInFlight(TempName, &InFlight);
		if (File)
			return 1;
		const uint32_t Code = PlatGetLastError();
		if (Code != PLAT_ERROR_FILE_EXISTS && Code != PLAT_ERROR_ALREADY_EXISTS)
			break;
	}
	free(TempName);
	TempName = nullptr;
	return 0;
}

UBOOL FWorkerTextSave::Write(const TCHAR* Text, INT Len)
{
	if (Failed)
		return 0;
	if (Len <= 0)
		return 1;
	if (!File && (TempName || !Open()))
	{
		Failed = 1;
		return 0;
	}
	BYTE Chunk[65536];
	for (INT Converted = 0; Converted < Len;)
	{
		const INT Count =
		    Len - Converted < (INT)sizeof(Chunk) ? Len - Converted : (INT)sizeof(Chunk);
		appTextToBytes(Text + Converted, Chunk, Count);
		int32_t Written = 0;
		// A short write (a full disk) fails the save as the runtime's does.
		if (!PlatWrite(File, Chunk, Count, &Written) || Written != Count)
		{
			Failed = 1;
			return 0;
		}
		Converted += Count;
	}
	return 1;
}

UBOOL FWorkerTextSave::Close()
{
	if (File)
	{
		if (!PlatClose(File))
			Failed = 1;
		File = nullptr;
	}
	return !Failed && TempName;
}
