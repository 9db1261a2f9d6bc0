// Named settings kept in ini files.
#pragma once

// Abstract interface to settings that are addressed by file name, section and key. Callers reach
// it through GConfig, and FConfigCacheIni implements it over parsed ini files held in memory.
// Changes stay in memory until a file is saved.
struct FIniSection;

class FConfigCache
{
public:
	// Slot order is fixed.
	virtual UBOOL ReadBool(const TCHAR* Section, const TCHAR* Key, UBOOL& Value,
	                       const TCHAR* Filename) = 0;
	virtual UBOOL ReadInt(const TCHAR* Section, const TCHAR* Key, INT& Value,
	                      const TCHAR* Filename) = 0;
	virtual UBOOL ReadFloat(const TCHAR* Section, const TCHAR* Key, FLOAT& Value,
	                        const TCHAR* Filename) = 0;
	virtual UBOOL ReadString(const TCHAR* Section, const TCHAR* Key, FString& Value,
	                         const TCHAR* Filename) = 0;
	// The result carries no found flag, so a caller that must tell a missing key from an empty
	// value needs ReadString.
	virtual FString ReadStringValue(const TCHAR* Section, const TCHAR* Key,
	                                const TCHAR* Filename) = 0;
	virtual UBOOL ReadSectionLines(const TCHAR* Section, TArray<FString>& Lines,
	                               const TCHAR* Filename) = 0;
	virtual FIniSection* FindSection(const TCHAR* Section, UBOOL Create, UBOOL ReadOnly,
	                                 const TCHAR* Filename) = 0;
	virtual void ClearSection(const TCHAR* Section, const TCHAR* Filename) = 0;
	virtual void WriteBool(const TCHAR* Section, const TCHAR* Key, UBOOL Value,
	                       const TCHAR* Filename) = 0;
	virtual void WriteInt(const TCHAR* Section, const TCHAR* Key, INT Value,
	                      const TCHAR* Filename) = 0;
	virtual void WriteFloat(const TCHAR* Section, const TCHAR* Key, FLOAT Value,
	                        const TCHAR* Filename) = 0;
	virtual void WriteString(const TCHAR* Section, const TCHAR* Key, const TCHAR* Value,
	                         const TCHAR* Filename) = 0;
	// A default argument comes from the static type of the call, not from the override, so
	// FConfigCacheIni repeats this nullptr and both must change together.
	virtual void Flush(UBOOL Discard, const TCHAR* Filename = nullptr) = 0;
	virtual INT ForgetFile(const TCHAR* Filename) = 0;
	virtual void SetNeverWrite(const TCHAR* Filename) = 0;
	virtual void Exit() = 0;
	virtual void Dump(FOutputDevice& Ar) = 0;
	// Virtual so that deleting through an FConfigCache pointer also destroys the file map, which
	// is a second base of FConfigCacheIni.
	virtual ~FConfigCache() {}
};
