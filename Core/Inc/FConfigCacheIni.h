// The ini-file configuration cache: every file a caller asked for, parsed into
// sections of key/value entries, kept in memory and written back only when it
// changed.
//
// Ini text: "[Section]" lines open a section; other lines are split at their
// first '='. Keys and values are taken exactly (no trimming, no comments); a
// value wrapped in double quotes loses them. Repeated keys are kept in order.
#pragma once

// Keys of one section; repeated keys stay separate pairs, Find gives the last.
struct FIniSection : public TMap<FString, FString>
{
};

class FConfigFile : public TMap<FString, FIniSection>
{
public:
	FConfigFile() : Modified(0), NeverWrite(0), QuoteValues(0) {}

	// Replaces the contents with the parsed file; a missing file leaves it empty.
	void LoadFromFile(const TCHAR* Filename);
	// Writes the file when modified and writable. A failed write keeps Modified
	// set, so that a later flush tries again, and is logged as a warning.
	UBOOL SaveToFile(const TCHAR* Filename);

	UBOOL Modified;
	UBOOL NeverWrite;
	UBOOL QuoteValues;
};

class FConfigCacheIni : public FConfigCache, public TMap<FString, FConfigFile>
{
public:
	FConfigCacheIni() {}
	~FConfigCacheIni() override;

	UBOOL ReadBool(const TCHAR* Section, const TCHAR* Key, UBOOL& Value,
	               const TCHAR* Filename) override;
	UBOOL ReadInt(const TCHAR* Section, const TCHAR* Key, INT& Value,
	              const TCHAR* Filename) override;
	UBOOL ReadFloat(const TCHAR* Section, const TCHAR* Key, FLOAT& Value,
	                const TCHAR* Filename) override;
	UBOOL ReadString(const TCHAR* Section, const TCHAR* Key, FString& Value,
	                 const TCHAR* Filename) override;
	FString ReadStringValue(const TCHAR* Section, const TCHAR* Key, const TCHAR* Filename) override;
	UBOOL ReadSectionLines(const TCHAR* Section, TArray<FString>& Lines,
	                       const TCHAR* Filename) override;
	FIniSection* FindSection(const TCHAR* Section, UBOOL Create, UBOOL ReadOnly,
	                         const TCHAR* Filename) override;
	void ClearSection(const TCHAR* Section, const TCHAR* Filename) override;
	void WriteBool(const TCHAR* Section, const TCHAR* Key, UBOOL Value,
	               const TCHAR* Filename) override;
	void WriteInt(const TCHAR* Section, const TCHAR* Key, INT Value,
	              const TCHAR* Filename) override;
	void WriteFloat(const TCHAR* Section, const TCHAR* Key, FLOAT Value,
	                const TCHAR* Filename) override;
	void WriteString(const TCHAR* Section, const TCHAR* Key, const TCHAR* Value,
	                 const TCHAR* Filename) override;
	void Flush(UBOOL Discard, const TCHAR* Filename = nullptr) override;
	INT ForgetFile(const TCHAR* Filename) override;
	void SetNeverWrite(const TCHAR* Filename) override;
	void Exit() override;
	void Dump(FOutputDevice& Ar) override;

	// The cached file of that name; loads it first when it exists or when
	// CreateIfMissing is set, else null.
	FConfigFile* FindFile(const TCHAR* Filename, UBOOL CreateIfMissing);
};
