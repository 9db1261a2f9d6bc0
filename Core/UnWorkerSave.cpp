#include "UnWorkerSave.h"

#include <atomic>
#include <cstdlib>

namespace
{
// Shared by every thread that saves: two saves never try the same name.
std::atomic<INT> GWorkerTempCounter{ 0 };
} // namespace

FWorkerTextSave::~FWorkerTextSave()
{
	Close();
	free(TempName);
}

UBOOL FWorkerTextSave::Open()
{
	INT DirLen = 0;
	for (INT i = 0; Filename[i]; i++)
		if (Filename[i] == '\\' || Filename[i] == '/')
			DirLen = i + 1;
	// "~meshtool", up to ten digits, ".tmp" and the terminator.
	TempName = (TCHAR*)malloc(((size_t)DirLen + 32) * sizeof(TCHAR));
	if (!TempName)
		return 0;
	for (INT i = 0; i < DirLen; i++)
		TempName[i] = Filename[i];
	// The same short names as the runtime's save, so that a target near the
	// path length limit has the same room.
	for (INT Attempt = 0; Attempt < 64; Attempt++)
	{
		TCHAR* Out = TempName + DirLen;
		for (const char* C = "~meshtool"; *C; C++)
			*Out++ = (TCHAR)*C;
		const INT Number = GWorkerTempCounter.fetch_add(1) & 0x7FFFFFFF;
		Out += appDecimalDigits((QWORD)Number);
		appDecimalBackward(Out, (QWORD)Number);
		for (const char* C = ".tmp"; *C; C++)
			*Out++ = (TCHAR)*C;
		*Out = 0;
		File = PlatOpenWrite(TempName, PLAT_CREATE_NEW, false);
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
	auto ToBytes16 = [](const TCHAR* __restrict From, BYTE* __restrict To)
	{
		for (INT k = 0; k < 16; k++)
			To[k] = From[k] < 256 ? (BYTE)From[k] : (BYTE)0x7F;
	};
	BYTE Chunk[65536];
	for (INT Converted = 0; Converted < Len;)
	{
		const INT Count =
		    Len - Converted < (INT)sizeof(Chunk) ? Len - Converted : (INT)sizeof(Chunk);
		INT i = 0;
		for (; i + 16 <= Count; i += 16)
			ToBytes16(Text + Converted + i, Chunk + i);
		for (; i < Count; i++)
		{
			const TCHAR C = Text[Converted + i];
			Chunk[i] = C < 256 ? (BYTE)C : 0x7F;
		}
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
