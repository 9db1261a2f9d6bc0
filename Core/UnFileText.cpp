// Whole text files in and out of an FString.
#include "Core.h"
#include "UnPlatform.h"

#include <atomic>

UBOOL appLoadTextFile(FString& Result, const TCHAR* Filename)
{
	FArchive* Reader = GFileManager->CreateFileReader(Filename, 0, GNull);
	if (!Reader)
		return 0;

	const INT Size = Reader->TotalSize();
	// Two spare bytes so that a text of any length ends in a terminator.
	BYTE* Bytes = (BYTE*)appMalloc((DWORD)Size + 2);
	Reader->Serialize(Bytes, Size);
	const UBOOL Success = Reader->Close();
	// After a failed read the bytes are not the file's; zeros at least give the
	// same result on every run.
	if (Reader->IsError)
		memset(Bytes, 0, (size_t)Size);
	delete Reader;
	Bytes[Size] = 0;
	Bytes[Size + 1] = 0;

	Result.Empty();
	const UBOOL Even = Size >= 2 && (Size & 1) == 0;
	if (Even && Bytes[0] == 0xFF && Bytes[1] == 0xFE)
	{
		Result.Add(Size / 2);
		for (INT i = 0; i < Size / 2 - 1; i++)
			Result[i] = (TCHAR)(Bytes[2 + 2 * i] | (Bytes[3 + 2 * i] << 8));
	}
	else if (Even && Bytes[0] == 0xFE && Bytes[1] == 0xFF)
	{
		Result.Add(Size / 2);
		for (INT i = 0; i < Size / 2 - 1; i++)
			Result[i] = (TCHAR)((Bytes[2 + 2 * i] << 8) | Bytes[3 + 2 * i]);
	}
	else
	{
		Result.Add(Size + 1);
		for (INT i = 0; i < Size; i++)
			Result[i] = (TCHAR)Bytes[i];
	}
	Result(Result.Num() - 1) = 0;
	appFree(Bytes);
	return Success;
}

// Sixteen at a time through unaliased pointers, which the compiler turns into
// a few vector instructions: an OBJ text runs to millions of characters.
void appTextToBytes(const TCHAR* Text, BYTE* Out, INT Count)
{
	auto ToBytes16 = [](const TCHAR* __restrict From, BYTE* __restrict To)
	{
		for (INT k = 0; k < 16; k++)
			To[k] = From[k] < 256 ? (BYTE)From[k] : (BYTE)0x7F;
	};
	INT i = 0;
	for (; i + 16 <= Count; i += 16)
		ToBytes16(Text + i, Out + i);
	for (; i < Count; i++)
		Out[i] = Text[i] < 256 ? (BYTE)Text[i] : (BYTE)0x7F;
}

// The name holds this process's id and a counter shared by every thread, so
// another run's leftovers never take the names this run tries, and two saves
// of this run never try the same one; a leftover of an earlier process with
// the same id only costs a retry. The name is short so that a target near the
// path length limit still has room for it.
INT appNextTempName(TCHAR* Out)
{
	static std::atomic<DWORD> Counter{ 0 };
	const DWORD Number = Counter.fetch_add(1);
	TCHAR* At = Out;
	for (const char* C = "~meshtool"; *C; C++)
		*At++ = (TCHAR)*C;
	At += appDecimalDigits((QWORD)PlatProcessId());
	appDecimalBackward(At, (QWORD)PlatProcessId());
	*At++ = '-';
	At += appDecimalDigits((QWORD)Number);
	appDecimalBackward(At, (QWORD)Number);
	for (const char* C = ".tmp"; *C; C++)
		*At++ = (TCHAR)*C;
	*At = 0;
	return (INT)(At - Out);
}

namespace
{
// A fresh writer for a file beside Filename that nobody else uses, registered
// as the file in flight so that an interrupted run removes it.
FArchive* CreateTempWriter(const TCHAR* Filename, FString& TempName)
{
	INT DirLen = 0;
	for (INT i = 0; Filename[i]; i++)
		if (Filename[i] == '\\' || Filename[i] == '/')
			DirLen = i + 1;
	const FString Dir = FString(Filename).Left(DirLen);

	for (INT Attempt = 0; Attempt < 64; Attempt++)
	{
		TCHAR Name[TEMP_NAME_CHARS];
		appNextTempName(Name);
		TempName = Dir + Name;
		PlatSetFileInFlight(*TempName);
		FArchive* Writer =
		    GFileManager->CreateFileWriter(*TempName, WRITE_NoReplaceExisting, GNull);
		if (Writer)
			return Writer;
		// Only a name that is taken is worth another try.
		const DWORD Code = PlatGetLastError();
		PlatSetFileInFlight(nullptr);
		if (Code != PLAT_ERROR_FILE_EXISTS && Code != PLAT_ERROR_ALREADY_EXISTS)
			break;
	}
	return nullptr;
}
} // namespace

// The text goes to a temporary file first and replaces the target only once
// every byte is on disk, so a failed save never destroys the old file. The
// target is the file a link at Filename leads to, so the link stays; a folder,
// device or pipe there is refused before anything is written. The replace
// refuses a read-only target (a rename would get past its protection); the
// temporary file then goes.
FTextFileSave::FTextFileSave(const TCHAR* InFilename)
{
	TCHAR Target[4096];
	if (PlatSaveTarget(InFilename, Target, ARRAY_COUNT(Target)) <= 0)
		Failed = 1;
	else
		Filename = Target;
}

FTextFileSave::~FTextFileSave()
{
	if (Writer)
	{
		Writer->Close();
		delete Writer;
		GFileManager->Delete(*TempName, 0, 0);
		PlatSetFileInFlight(nullptr);
	}
}

UBOOL FTextFileSave::Write(const TCHAR* Text, INT Len)
{
	if (Failed || Done)
		return 0;
	if (Len <= 0)
		return 1;
	// The temporary file is made with the first character, so that an empty
	// text never reaches the disk.
	if (!Writer)
	{
		Writer = CreateTempWriter(*Filename, TempName);
		if (!Writer)
		{
			Failed = 1;
			return 0;
		}
	}

	BYTE Chunk[4096];
	for (INT Converted = 0; Converted < Len;)
	{
		const INT Count =
		    Len - Converted < (INT)sizeof(Chunk) ? Len - Converted : (INT)sizeof(Chunk);
		appTextToBytes(Text + Converted, Chunk, Count);
		Writer->Serialize(Chunk, Count);
		Converted += Count;
	}
	// A write that failed (a full disk) fails the save: no use making the rest.
	if (Writer->IsError)
		Failed = 1;
	return !Failed;
}

UBOOL FTextFileSave::Commit()
{
	if (Failed || Done || !Writer)
		return 0;
	Done = 1;
	const UBOOL Closed = Writer->Close();
	delete Writer;
	Writer = nullptr;
	const UBOOL Saved = Closed && PlatReplaceFile(*Filename, *TempName);
	if (!Saved)
		GFileManager->Delete(*TempName, 0, 0);
	PlatSetFileInFlight(nullptr);
	return Saved;
}

UBOOL appSaveTextFile(const FString& String, const TCHAR* Filename)
{
	FTextFileSave Save(Filename);
	return Save.Write(*String, String.Len()) && Save.Commit();
}
