/*
 * Keeps ini files in memory as nested maps, file name to sections to key and value, and writes
 * changed ones back as text. Typed reads and writes go through ReadString and WriteString, which
 * reach a file through FindFile; the first successful lookup loads it, and later ones use the
 * cached copy. Edits only touch memory and set the file's Modified flag. Flush is what carries
 * them to disk, and it can also drop the cached files afterwards.
 */
#include "Core.h"
#include "FConfigCacheIni.h"

/*-----------------------------------------------------------------------------
	FConfigFile.
-----------------------------------------------------------------------------*/

// A string of Count characters from Start; linear in Count, whatever follows.
static FString TextSpan(const TCHAR* Start, INT Count)
{
	FString Result;
	if (Count > 0)
	{
		// One extra character for the terminator, which the copy below does not bring along. A
		// Count of zero or less skips this and yields an empty string.
		Result.Add(Count + 1);
		appMemcpy(Result.GetData(), Start, Count * (INT)sizeof(TCHAR));
		Result[Count] = 0;
	}
	return Result;
}

// A line without the NULs inside it: a NUL in the file is dropped where it
// stands, so that it can neither end the text nor cut a key or value short.
static FString LineWithoutNuls(const TCHAR* Start, INT Count)
{
	FString Result = TextSpan(Start, Count);
	INT Kept = 0;
	// Compacts in place: Kept never passes i, so nothing unread is overwritten. For 'a', NUL, 'b'
	// Kept ends at 2, and the second TextSpan cuts the string to "ab" so that its length is right
	// too.
	for (INT i = 0; i < Count; i++)
		if (Start[i] != 0)
			Result[Kept++] = Start[i];
	if (Kept < Count)
		Result = TextSpan(*Result, Kept);
	return Result;
}

void FConfigFile::LoadFromFile(const TCHAR* Filename)
{
	// Emptied before the load is tried, so a file that cannot be read leaves no sections rather
	// than stale ones.
	Empty();
	FString Text;
	if (!appLoadTextFile(Text, Filename))
		return;

	const TCHAR* Ptr = *Text;
	const TCHAR* End = Ptr + Text.Len();
	FIniSection* Section = nullptr;
	while (Ptr < End)
	{
		// One line: up to the next CR, LF or the end of the text.
		const TCHAR* RawStart = Ptr;
		UBOOL HasNul = 0;
		while (Ptr < End && *Ptr != '\r' && *Ptr != '\n')
			HasNul |= *Ptr++ == 0;
		// Only a line with a NUL pays for a copy. Cleaned has to live as long as LineStart, which
		// may point into it.
		const FString Cleaned =
		    HasNul ? LineWithoutNuls(RawStart, (INT)(Ptr - RawStart)) : FString();
		const TCHAR* LineStart = HasNul ? *Cleaned : RawStart;
		const INT LineLen = HasNul ? Cleaned.Len() : (INT)(Ptr - RawStart);
		// Swallows a whole run of line ends, so CR LF counts as one break and blank lines vanish.
		while (Ptr < End && (*Ptr == '\r' || *Ptr == '\n'))
			Ptr++;
		if (LineLen == 0)
			continue;

		if (LineStart[0] == '[' && LineStart[LineLen - 1] == ']' && LineLen >= 2)
		{
			FString Name = TextSpan(LineStart + 1, LineLen - 2);
			// A header that appears again continues the earlier section instead of replacing it.
			Section = Find(Name);
			if (!Section)
				Section = &Add(Name, FIniSection());
		}
		else if (Section)
		{
			// The first '=' splits the line: "a=b=c" gives key "a" and value "b=c". Blanks around
			// it are kept. Lines without '=', or ahead of the first header, are not stored, so a
			// later save will not write them.
			INT Equals = 0;
			while (Equals < LineLen && LineStart[Equals] != '=')
				Equals++;
			if (Equals == LineLen)
				continue;
			FString Key = TextSpan(LineStart, Equals);
			FString Value = TextSpan(LineStart + Equals + 1, LineLen - Equals - 1);
			const INT ValueLen = Value.Len();
			// Strips one enclosing pair of quotes, the pair SaveToFile adds under QuoteValues. A
			// value that is a single quote matches as both ends; the count is then -1, which
			// TextSpan turns into an empty string.
			if (ValueLen >= 1 && Value[0] == '"' && Value[ValueLen - 1] == '"')
				Value = TextSpan(*Value + 1, ValueLen - 2);
			Section->Add(Key, Value);
		}
	}
}

// Returns 0 only when writing fails; having nothing to write counts as success.
UBOOL FConfigFile::SaveToFile(const TCHAR* Filename)
{
	if (!Modified || NeverWrite)
		return 1;
	Modified = 0;

	const TCHAR* Quote = QuoteValues ? TEXT("\"") : TEXT("");
	FString Text;
	for (const auto& SectionPair : *this)
	{
		Text += FString::Printf(TEXT("[%s]%s"), *SectionPair.Key, TEXT("\r\n"));
		for (const auto& Entry : SectionPair.Value)
			Text += FString::Printf(TEXT("%s=%s%s%s%s"), *Entry.Key, Quote, *Entry.Value, Quote,
			                        TEXT("\r\n"));
		Text += TEXT("\r\n");
	}
	// A file without sections has nothing to write; that is not a failure.
	if (Text.Len() == 0)
		return 1;
	if (!appSaveTextFile(Text, Filename))
	{
		// Marked as changed again, so that a later Flush retries if the file is still cached.
		Modified = 1;
		GLog->Logf(NAME_Warning, TEXT("Couldn't save ini file: %s"), Filename);
		return 0;
	}
	return 1;
}

/*-----------------------------------------------------------------------------
	FConfigCacheIni.
-----------------------------------------------------------------------------*/

FConfigCacheIni::~FConfigCacheIni()
{
	Flush(1, nullptr);
}

// With CreateIfMissing the result is never null: a file absent from disk gets an empty entry,
// which the writers rely on. Without it a missing file is not cached, so the next lookup asks the
// file manager again.
FConfigFile* FConfigCacheIni::FindFile(const TCHAR* Filename, UBOOL CreateIfMissing)
{
	if (!Filename)
		Filename = TEXT("");
	if (FConfigFile* File = Find(Filename))
		return File;
	if (!CreateIfMissing && GFileManager->FileSize(Filename) < 0)
		return nullptr;
	FConfigFile* File = &Add(FString(Filename), FConfigFile());
	File->LoadFromFile(Filename);
	return File;
}

UBOOL FConfigCacheIni::ReadString(const TCHAR* Section, const TCHAR* Key, FString& Value,
                                  const TCHAR* Filename)
{
	// Cleared first, so a failed lookup leaves an empty string. ReadBool, ReadInt and ReadFloat
	// instead leave their Value untouched on failure, which lets a caller preset a default.
	Value = TEXT("");
	FConfigFile* File = FindFile(Filename, 0);
	if (!File)
		return 0;
	FIniSection* Sec = File->Find(Section);
	if (!Sec)
		return 0;
	FString* Found = Sec->Find(Key);
	if (!Found)
		return 0;
	Value = *Found;
	return 1;
}

UBOOL FConfigCacheIni::ReadBool(const TCHAR* Section, const TCHAR* Key, UBOOL& Value,
                                const TCHAR* Filename)
{
	FString Text;
	if (!ReadString(Section, Key, Text, Filename))
		return 0;
	// "True" in any case or a number equal to 1 is true. Anything else, "2" or "yes" included, is
	// false, yet the return value still says the key was found.
	Value = (appStricmp(*Text, TEXT("True")) == 0 || appAtoi(*Text) == 1) ? 1 : 0;
	return 1;
}

UBOOL FConfigCacheIni::ReadInt(const TCHAR* Section, const TCHAR* Key, INT& Value,
                               const TCHAR* Filename)
{
	FString Text;
	if (!ReadString(Section, Key, Text, Filename))
		return 0;
	Value = appAtoi(*Text);
	return 1;
}

UBOOL FConfigCacheIni::ReadFloat(const TCHAR* Section, const TCHAR* Key, FLOAT& Value,
                                 const TCHAR* Filename)
{
	FString Text;
	if (!ReadString(Section, Key, Text, Filename))
		return 0;
	Value = appAtof(*Text);
	return 1;
}

FString FConfigCacheIni::ReadStringValue(const TCHAR* Section, const TCHAR* Key,
                                         const TCHAR* Filename)
{
	FString Result;
	ReadString(Section, Key, Result, Filename);
	return Result;
}

UBOOL FConfigCacheIni::ReadSectionLines(const TCHAR* Section, TArray<FString>& Lines,
                                        const TCHAR* Filename)
{
	Lines.Empty();
	FConfigFile* File = FindFile(Filename, 0);
	if (!File)
		return 0;
	FIniSection* Sec = File->Find(Section);
	if (!Sec)
		return 0;
	for (const auto& Entry : *Sec)
		Lines.AddItem(FString::Printf(TEXT("%s=%s"), *Entry.Key, *Entry.Value));
	return 1;
}

FIniSection* FConfigCacheIni::FindSection(const TCHAR* Section, UBOOL Create, UBOOL ReadOnly,
                                          const TCHAR* Filename)
{
	FConfigFile* File = FindFile(Filename, Create);
	if (!File)
		return nullptr;
	FIniSection* Sec = File->Find(Section);
	if (!Sec)
	{
		if (!Create)
			return nullptr;
		Sec = &File->Add(FString(Section), FIniSection());
	}
	// The caller may edit the section through the returned pointer, which this class cannot
	// observe, so the file is marked as changed in advance. ReadOnly prevents that only when
	// Create is 0.
	if (Create || !ReadOnly)
		File->Modified = 1;
	return Sec;
}

void FConfigCacheIni::ClearSection(const TCHAR* Section, const TCHAR* Filename)
{
	FConfigFile* File = FindFile(Filename, 0);
	if (!File)
		return;
	FIniSection* Sec = File->Find(Section);
	if (Sec && Sec->Num())
	{
		// The section itself stays, so its header is still saved.
		Sec->Empty();
		File->Modified = 1;
	}
}

void FConfigCacheIni::WriteString(const TCHAR* Section, const TCHAR* Key, const TCHAR* Value,
                                  const TCHAR* Filename)
{
	FConfigFile* File = FindFile(Filename, 1);
	FIniSection* Sec = File->Find(Section);
	if (!Sec)
		Sec = &File->Add(FString(Section), FIniSection());
	FString* Existing = Sec->Find(Key);
	if (!Existing)
	{
		// A new key always marks the file. An existing one is compared without regard to case, so
		// writing "true" over "True" changes nothing and causes no save.
		Sec->Add(FString(Key), FString(Value));
		File->Modified = 1;
	}
	else if (appStricmp(**Existing, Value ? Value : TEXT("")) != 0)
	{
		*Existing = Value;
		File->Modified = 1;
	}
}

void FConfigCacheIni::WriteBool(const TCHAR* Section, const TCHAR* Key, UBOOL Value,
                                const TCHAR* Filename)
{
	WriteString(Section, Key, Value ? TEXT("True") : TEXT("False"), Filename);
}

void FConfigCacheIni::WriteInt(const TCHAR* Section, const TCHAR* Key, INT Value,
                               const TCHAR* Filename)
{
	WriteString(Section, Key, *FString::Printf(TEXT("%i"), Value), Filename);
}

void FConfigCacheIni::WriteFloat(const TCHAR* Section, const TCHAR* Key, FLOAT Value,
                                 const TCHAR* Filename)
{
	// %f keeps six decimals: 0.25 is stored as "0.250000".
	WriteString(Section, Key, *FString::Printf(TEXT("%f"), (DOUBLE)Value), Filename);
}

void FConfigCacheIni::Flush(UBOOL Discard, const TCHAR* Filename)
{
	// A null Filename selects every cached file. Unchanged ones cost nothing, as SaveToFile
	// returns early for them. Saving has to come before the discard below, which drops the only
	// copy of the edits.
	for (auto& FilePair : *this)
		if (!Filename || appStricmp(*FilePair.Key, Filename) == 0)
			FilePair.Value.SaveToFile(*FilePair.Key);
	if (Discard)
	{
		if (Filename)
			Remove(Filename);
		else
			Empty();
	}
}

INT FConfigCacheIni::ForgetFile(const TCHAR* Filename)
{
	// Loads the file if it is not cached yet, so that Remove has an entry to take out. Unsaved
	// edits are dropped without a Flush.
	FindFile(Filename, 1);
	return Remove(Filename ? Filename : TEXT(""));
}

void FConfigCacheIni::SetNeverWrite(const TCHAR* Filename)
{
	// The flag lives in the cached entry, so it is lost once Flush discards that entry or
	// ForgetFile removes it.
	FindFile(Filename, 1)->NeverWrite = 1;
}

void FConfigCacheIni::Exit()
{
	// Leaves the cache empty, so the destructor's own Flush finds nothing more to save unless
	// files were used in between.
	Flush(1, nullptr);
}

void FConfigCacheIni::Dump(FOutputDevice& Ar)
{
	Ar.Logf(NAME_Log, TEXT("Files map:"));
	TMap<FString, FConfigFile>::Dump(Ar);
}

FConfigCache* appCreateConfigCache()
{
	return new FConfigCacheIni;
}
