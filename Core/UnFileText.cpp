// Whole text files in and out of an FString.
#include "Core.h"
#include "UnFileSave.h"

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

// The text goes to a temporary file first and replaces the target only once
// every byte is on disk.
UBOOL appSaveTextFile(const FString& String, const TCHAR* Filename)
{
	FFileSave Save(Filename);
	return Save.WriteText(*String, String.Len()) && Save.Commit();
}
