#include "UnFileName.h"
#include "UnPlatform.h"
#include "UnText.h"

TCHAR appFoldFileChar(TCHAR C)
{
	// Most names are ASCII; the table's first run is a-z.
	if (C < 0x80)
		return (C >= 'a' && C <= 'z') ? (TCHAR)(C - ('a' - 'A')) : C;
	INT Low = 0, High = GNumUpcaseRuns;
	while (High - Low > 1)
	{
		const INT Mid = (Low + High) / 2;
		if (GUpcaseRuns[Mid].First <= C)
			Low = Mid;
		else
			High = Mid;
	}
	const FUpcaseRun& Run = GUpcaseRuns[Low];
	if (C < Run.First || C > Run.Last || (C - Run.First) % Run.Step != 0)
		return C;
	return (TCHAR)(C + Run.Delta);
}

/*-----------------------------------------------------------------------------
	File names.
-----------------------------------------------------------------------------*/

// The names Windows opens as devices, also before a first '.' and with blanks
// at the end of the stem ("CON .obj" opens the console). COM and LPT take the
// digits 1 to 9 and the superscript digits U+00B9, U+00B2 and U+00B3.
static UBOOL IsDeviceName(const TCHAR* Name, INT Len)
{
	while (Len > 0 && Name[Len - 1] == ' ')
		Len--;
	static const TCHAR* const Devices[] = { TEXT("CON"), TEXT("PRN"),    TEXT("AUX"),
		                                    TEXT("NUL"), TEXT("CONIN$"), TEXT("CONOUT$") };
	for (const TCHAR* Device : Devices)
		if (Len == appStrlen(Device) && appStrnicmp(Name, Device, Len) == 0)
			return 1;
	if (Len == 4
	    && (appStrnicmp(Name, TEXT("COM"), 3) == 0 || appStrnicmp(Name, TEXT("LPT"), 3) == 0))
		return (Name[3] >= '1' && Name[3] <= '9') || Name[3] == 0xB9 || Name[3] == 0xB2
		       || Name[3] == 0xB3;
	return 0;
}

FString appSafeFileName(const TCHAR* Name)
{
	FString Result(Name);
	for (INT i = 0; i < Result.Len(); i++)
	{
		const TCHAR C = Result[i];
		if (C < 0x20 || C == '<' || C == '>' || C == ':' || C == '"' || C == '/' || C == '\\'
		    || C == '|' || C == '?' || C == '*')
			Result[i] = '_';
	}
	// Windows opens the device for "CON" and also for "CON.anything".
	INT StemLen = 0;
	while (StemLen < Result.Len() && Result[StemLen] != '.')
		StemLen++;
	if (IsDeviceName(*Result, StemLen))
		return FString(TEXT("_")) + Result;
	return Result;
}

// The key under which a file name is remembered: folded as the file system
// folds it, so that the maps' own comparison only ever sees equal texts.
FString appFoldFileName(const FString& Name)
{
	FString Folded(Name);
	for (INT i = 0; i < Folded.Len(); i++)
		Folded[i] = appFoldFileChar(Folded[i]);
	return Folded;
}

INT appFileNameBytes(const TCHAR* Name, INT Len)
{
	return appUtf8Length(Name, Len);
}

FString appFitStem(const FString& Stem, INT RestBytes)
{
	const INT Room = FILE_NAME_MAX_BYTES - RestBytes;
	INT Len = Stem.Len();
	INT Bytes = appFileNameBytes(*Stem, Len);
	if (Bytes <= Room)
		return Stem;
	while (Len > 0 && Bytes > Room)
	{
		// A pair goes as a whole: half of one is no character.
		const INT Drop =
		    Len >= 2 && appIsLowSurrogate(Stem[Len - 1]) && appIsHighSurrogate(Stem[Len - 2]) ? 2
		                                                                                      : 1;
		Len -= Drop;
		Bytes = appFileNameBytes(*Stem, Len);
	}
	return Stem.Left(Len);
}

namespace
{
FString WithoutTrailingBlanksAndDots(const FString& Name)
{
	INT Len = Name.Len();
	while (Len > 0 && (Name[Len - 1] == ' ' || Name[Len - 1] == '.'))
		Len--;
	return Name.Left(Len);
}
} // namespace

FString appPackageFolderName(const FString& PackageName)
{
	// A byte that is no UTF-8 in a POSIX name comes as its escape; a folder
	// named with the byte itself would not be UTF-8. Such names are mostly
	// Latin-1 (old archives unpacked as they were), so the byte becomes its
	// Latin-1 letter, and a C1 control position, which holds no letter, '_'.
	FString Name = WithoutTrailingBlanksAndDots(PackageName);
	for (INT i = 0; i < Name.Len(); i++)
	{
		const int Byte = PlatEscapedByte(Name[i]);
		if (Byte >= 0)
			Name[i] = Byte >= 0xA0 ? (TCHAR)Byte : (TCHAR)'_';
	}
	// Fitted as mesh file names are, then made safe and trimmed, so that
	// "CON " is known as the device it opens, also where the cut made it; a
	// device name's '_' in front takes one more byte.
	FString Folder;
	for (INT Rest = 0; Rest <= 1; Rest++)
	{
		Folder = WithoutTrailingBlanksAndDots(
		    appSafeFileName(*WithoutTrailingBlanksAndDots(appFitStem(Name, Rest))));
		if (appFileNameBytes(*Folder, Folder.Len()) <= FILE_NAME_MAX_BYTES)
			break;
	}
	return Folder;
}

FString appAbsolutePath(const FString& Path)
{
	const auto IsSeparator = [](TCHAR C) { return C == '/' || C == '\\'; };
	FString Whole = Path;
	const UBOOL Rooted =
	    (Path.Len() > 0 && IsSeparator(Path[0])) || (Path.Len() > 1 && Path[1] == ':');
	if (!Rooted)
	{
		TCHAR Current[1024];
		const int Len = PlatGetCurrentDirectory(Current, ARRAY_COUNT(Current));
		if (Len > 0 && Len < INT(ARRAY_COUNT(Current)))
		{
			const TCHAR Separator[2] = { PlatPathSeparator(), 0 };
			Whole = FString(Current) + Separator + Path;
		}
	}
	FString Out;
	for (INT i = 0; i < Whole.Len(); i++)
	{
		const TCHAR C = Whole[i];
		if (IsSeparator(C) && Out.Len() > 0 && IsSeparator(Out[Out.Len() - 1]))
			continue;
		// "./" after a separator.
		if (C == '.' && Out.Len() > 0 && IsSeparator(Out[Out.Len() - 1])
		    && (i + 1 == Whole.Len() || IsSeparator(Whole[i + 1])))
		{
			i++;
			continue;
		}
		const TCHAR One[2] = { IsSeparator(C) ? PlatPathSeparator() : C, 0 };
		Out += One;
	}
	return Out;
}
