// Interned, case-insensitive names: a 32-bit index into one global table.
// Equal texts (ignoring the case of ASCII letters) share one index; the text of
// a name is the form in which it was first added. Indices 0..844 hold the
// predefined names; the first name added at run time gets 845.
#pragma once

// Predefined names that code refers to by number.
enum EName : INT
{
	NAME_None = 0,

	NAME_ByteProperty = 1,
	NAME_IntProperty = 2,
	NAME_BoolProperty = 3,
	NAME_FloatProperty = 4,
	NAME_ObjectProperty = 5,
	NAME_NameProperty = 6,
	NAME_DelegateProperty = 7,
	NAME_ClassProperty = 8,
	NAME_ArrayProperty = 9,
	NAME_StructProperty = 10,
	NAME_VectorProperty = 11,
	NAME_RotatorProperty = 12,
	NAME_StrProperty = 13,
	NAME_MapProperty = 14,
	NAME_FixedArrayProperty = 15,

	NAME_Class = 677,

	NAME_Log = 760,
	NAME_Critical = 761,
	NAME_Init = 762,
	NAME_Exit = 763,
	NAME_Cmd = 764,
	NAME_Play = 765,
	NAME_Console = 766,
	NAME_Warning = 767,
	NAME_ExecWarning = 768,
	NAME_ScriptWarning = 769,
	NAME_ScriptLog = 770,
	NAME_Title = 788,
	NAME_Error = 789,
	NAME_Heading = 790,
	NAME_SubHeading = 791,
	NAME_FriendlyError = 792,
	NAME_Progress = 793,
	NAME_UserPrompt = 794,

	NAME_Texture = 825,

	NAME_MaxHardcoded = 845,
};

// Name flags.
enum : DWORD
{
	RF_NameSuppress = 0x00001000,  // the log drops lines with this event
	RF_NameNative = 0x04000000,    // every predefined name
	RF_NameIntrinsic = 0x04000400, // "None" and the predefined type and keyword names
};

// One interned name, allocated with room for exactly its text.
struct FNameEntry
{
	INT Index;
	DWORD Flags;
	FNameEntry* HashNext;
	INT Length;
	TCHAR Text[1];
};

class FName
{
public:
	constexpr FName() : Index(NAME_None) {}
	constexpr FName(EName N) : Index(N) {}
	// Looks Text up without regard to case, adding it when new. Fatal before StaticInit.
	explicit FName(const TCHAR* Name);

	INT GetIndex() const { return Index; }
	// The name's text; "None" for index 0.
	const TCHAR* operator*() const;
	UBOOL operator==(const FName& Other) const { return Index == Other.Index; }
	UBOOL operator!=(const FName& Other) const { return Index != Other.Index; }
	UBOOL operator==(EName Other) const { return Index == Other; }
	UBOOL operator!=(EName Other) const { return Index != Other; }

	static void StaticInit();
	static void StaticExit();
	static void Hardcode(FNameEntry* Entry);

	// The table itself; the log and the loader read it directly.
	static UBOOL Initialized;
	static TArray<FNameEntry*> NameEntries;
	static FNameEntry* NameBuckets[4096];

	static UBOOL GetInitialized() { return Initialized; }
	static INT GetMaxNames() { return NameEntries.Num(); }
	static FNameEntry* GetEntry(INT i) { return NameEntries(i); }

private:
	INT Index;
};
