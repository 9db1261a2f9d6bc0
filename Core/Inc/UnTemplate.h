// Dynamic arrays, strings and hash maps.
//
// FArray is the untyped base: a buffer from GMalloc, the number of elements in
// use and the number the buffer holds. Its growth and shrink arithmetic is fixed
// (callers depend on the exact capacities):
//   grow   when ArrayNum exceeds ArrayMax: ArrayMax = ArrayNum + 3*ArrayNum/8 + 32
//   shrink after Remove when (3*ArrayNum < 2*ArrayMax or slack >= 16 KB)
//          and (slack > 64 elements or ArrayNum == 0): ArrayMax = ArrayNum
// Copies always get an exact-size buffer; slack only comes from in-place growth.
//
// Elements are relocated as bytes when the buffer moves, so element types must
// not hold pointers into themselves. Trivially copyable elements are copied as
// bytes and left uninitialised by Add; other elements are constructed and
// destroyed one by one.
#pragma once

/*-----------------------------------------------------------------------------
	Text helpers used by the containers (implemented in UnString.cpp).
-----------------------------------------------------------------------------*/

INT appStrlen(const TCHAR* S);
TCHAR* appStrcpy(TCHAR* Dest, const TCHAR* Src);
TCHAR* appStrncpy(TCHAR* Dest, const TCHAR* Src, INT MaxChars); // always terminates within MaxChars
TCHAR* appStrcat(TCHAR* Dest, const TCHAR* Src);
INT appStrcmp(const TCHAR* A, const TCHAR* B);
// Case-insensitive compares fold only the ASCII letters.
INT appStricmp(const TCHAR* A, const TCHAR* B);
INT appStrnicmp(const TCHAR* A, const TCHAR* B, INT Count);
const TCHAR* appStrstr(const TCHAR* Text, const TCHAR* Find);
const TCHAR* appStrchr(const TCHAR* Text, TCHAR C);
const TCHAR* appStrrchr(const TCHAR* Text, TCHAR C);
INT appAtoi(const TCHAR* Text);
FLOAT appAtof(const TCHAR* Text);
TCHAR appToUpper(TCHAR C);
TCHAR appToLower(TCHAR C);
inline UBOOL appIsAlnumAscii(TCHAR C)
{
	return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9');
}

// Formats into Dest (room for 1024 characters including the terminator).
// Returns the number of characters written, or -1 when the text did not fit,
// in which case Dest holds the first 1023 characters and a terminator.
INT appSprintf(TCHAR* Dest, const TCHAR* Fmt, ...);
// Pointer to the first match of Word in Text that starts a word, or null.
const TCHAR* appFindToken(const TCHAR* Text, const TCHAR* Word);
UBOOL appParseFloat(const TCHAR* Text, const TCHAR* Match, FLOAT& Value);

// Temporary ANSI / wide copies. The buffer comes from the calling frame
// (alloca), so the result lives until the caller returns: use these only as
// macro expressions inside the function that needs the text.
INT appAnsiBytes(const TCHAR* Text);
INT appWideChars(const ANSICHAR* Text);
void appToAnsiInPlace(ANSICHAR* Dest, const TCHAR* Text, INT DestBytes);
void appFromAnsiInPlace(TCHAR* Dest, const ANSICHAR* Text, INT DestChars);
#define appToAnsi(Text) appToAnsiImpl_((Text), (ANSICHAR*)alloca_8(appAnsiBytes(Text)))
#define appFromAnsi(Text) appFromAnsiImpl_((Text), (TCHAR*)alloca_8(2 * appWideChars(Text)))
#define alloca_8(n) __builtin_alloca((((n) + 7) & ~7) ? (((n) + 7) & ~7) : 8)
// A text the system cannot convert measures 0: the buffer (never smaller than
// 8 bytes) then holds the empty text rather than whatever the frame held.
inline const ANSICHAR* appToAnsiImpl_(const TCHAR* Text, ANSICHAR* Buffer)
{
	const INT Bytes = appAnsiBytes(Text);
	if (Bytes <= 0)
		Buffer[0] = 0;
	else
		appToAnsiInPlace(Buffer, Text, Bytes);
	return Buffer;
}
inline const TCHAR* appFromAnsiImpl_(const ANSICHAR* Text, TCHAR* Buffer)
{
	const INT Chars = appWideChars(Text);
	if (Chars <= 0)
		Buffer[0] = 0;
	else
		appFromAnsiInPlace(Buffer, Text, Chars);
	return Buffer;
}

/*-----------------------------------------------------------------------------
	FArray.
-----------------------------------------------------------------------------*/

class FArray
{
public:
	constexpr FArray() : Data(nullptr), ArrayNum(0), ArrayMax(0) {}
	// The buffer has one owner; typed copies go through TArray.
	FArray(const FArray&) = delete;
	FArray& operator=(const FArray&) = delete;
	~FArray()
	{
		if (Data)
			appFree(Data);
		Data = nullptr;
		ArrayNum = ArrayMax = 0;
	}

	void* GetData() { return Data; }
	const void* GetData() const { return Data; }
	// Lets the array read storage it does not own (a view of a file) in
	// place of its own, for a while: the own storage comes back the same way
	// before anything may grow, shrink or free the array.
	void* ExchangeData(void* Other)
	{
		void* const Own = Data;
		Data = Other;
		return Own;
	}
	INT Num() const { return ArrayNum; }
	INT GetSlack() const { return ArrayMax - ArrayNum; }
	UBOOL IsValidIndex(INT i) const { return i >= 0 && i < ArrayNum; }

	// Appends Count elements by the growth rule; returns the index of the first.
	INT Add(INT Count, INT ElementSize)
	{
		checkText(Count >= 0, "Count>=0", "Core\\Inc\\UnTemplate", 300);
		const INT Index = ArrayNum;
		if (Count > 0x7FFFFFFF - ArrayNum)
			RequestUnservable();
		// Never reached: the allocator refuses the request above for good.
		checkText(Count <= 0x7FFFFFFF - ArrayNum, "Count<=0x7FFFFFFF-ArrayNum",
		          "Core\\Inc\\UnTemplate", 301);
		ArrayNum += Count;
		if (ArrayNum > ArrayMax)
		{
			// 64-bit so that a huge request reaches the allocator's size check
			// instead of wrapping around.
			SQWORD NewMax = (SQWORD)ArrayNum + (3 * (SQWORD)ArrayNum) / 8 + 32;
			if (NewMax > 0x7FFFFFFF)
				NewMax = 0x7FFFFFFF;
			ArrayMax = (INT)NewMax;
			Realloc(ElementSize);
		}
		return Index;
	}
	INT AddZeroFilled(INT Count, INT ElementSize)
	{
		const INT Index = Add(Count, ElementSize);
		if (Count)
			memset((BYTE*)Data + (size_t)Index * ElementSize, 0, (size_t)Count * ElementSize);
		return Index;
	}
	// Closes the gap after the elements were destroyed by the typed caller.
	void Remove(INT Index, INT Count, INT ElementSize)
	{
		checkText(Index >= 0, "Index>=0", "Core\\Inc\\UnTemplate", 525);
		checkText(Index <= ArrayNum, "Index<=ArrayNum", "Core\\Inc\\UnTemplate", 526);
		checkText(Index + Count <= ArrayNum, "Index+Count<=ArrayNum", "Core\\Inc\\UnTemplate", 527);
		if (Count == 0)
			return;
		memmove((BYTE*)Data + (size_t)Index * ElementSize,
		        (BYTE*)Data + (size_t)(Index + Count) * ElementSize,
		        (size_t)(ArrayNum - Index - Count) * ElementSize);
		ArrayNum -= Count;
		const INT Slack = ArrayMax - ArrayNum;
		if ((3 * (SQWORD)ArrayNum < 2 * (SQWORD)ArrayMax || (SQWORD)Slack * ElementSize >= 16384)
		    && (Slack > 64 || ArrayNum == 0))
		{
			ArrayMax = ArrayNum;
			Realloc(ElementSize);
		}
	}
	// Sets the capacity to exactly Slack elements and the count to 0
	// (elements already destroyed by the typed caller).
	void Empty(INT ElementSize, INT Slack = 0)
	{
		checkText(Slack >= 0, "Slack>=0", "Core\\Inc\\UnTemplate", 310);
		ArrayNum = 0;
		ArrayMax = Slack;
		Realloc(ElementSize);
	}

protected:
	// An exact-size buffer of Num elements (copies).
	FArray(INT Num, INT ElementSize) : Data(nullptr), ArrayNum(Num), ArrayMax(Num)
	{
		Realloc(ElementSize);
	}
	void Realloc(INT ElementSize)
	{
		const SQWORD Bytes = (SQWORD)ArrayMax * ElementSize;
		if (Bytes > 0x7FFFFFFF)
			RequestUnservable();
		// Never reached: the allocator refuses the request above for good.
		checkText(Bytes <= 0x7FFFFFFF, "Bytes<=0x7FFFFFFF", "Core\\Inc\\UnTemplate", 320);
		if (Data || Bytes)
			Data = appRealloc(Data, (DWORD)Bytes);
	}
	// A size no target can hold (more than 2 GB, or more elements than an INT
	// counts) is handed to the allocator as a request it refuses, so that it
	// ends like every other request the system cannot serve: as the
	// allocator's "OutOfMemory", not as a failed check of the array.
	void RequestUnservable() { Data = appRealloc(Data, 0xFFFFFFFFu); }

	void* Data;
	INT ArrayNum;
	INT ArrayMax;
};

/*-----------------------------------------------------------------------------
	TArray.
-----------------------------------------------------------------------------*/

template <class T>
class TArray : public FArray
{
	static constexpr bool Plain = std::is_trivially_copyable<T>::value;

public:
	typedef T ElementType;

	constexpr TArray() : FArray() {}
	explicit TArray(INT InNum) : FArray(InNum, sizeof(T)) { ConstructRange(0, InNum); }
	TArray(const TArray& Other) : FArray(Other.ArrayNum, sizeof(T)) { CopyFrom(Other); }
	~TArray() { Remove(0, ArrayNum); }
	TArray& operator=(const TArray& Other)
	{
		if (this != &Other)
		{
			Empty(Other.ArrayNum);
			ArrayNum = Other.ArrayNum;
			CopyFrom(Other);
		}
		return *this;
	}

	T* GetTypedData() { return (T*)Data; }
	const T* GetTypedData() const { return (const T*)Data; }
	INT GetMax() const { return ArrayMax; }

	// Element access, by one rule. A(i) checks the index (one unsigned compare
	// catches negative ones too) and is fatal outside [0, Num()); A[i] checks
	// nothing. Use A[i] only where the code right around it bounds the index:
	// a loop over [0, Num()), a test of the index just before, or an index
	// this code has just made (the result of Add). Every other index, above
	// all one read from a file or computed from such a number, goes through
	// A(i), and so does every accessor that hands an element to a caller.
	T& operator()(INT c)
	{
		if ((DWORD)c >= (DWORD)ArrayNum)
			appFailAssert("c<ArrayNum", "Core\\Inc\\UnTemplate", 438);
		return ((T*)Data)[c];
	}
	const T& operator()(INT c) const
	{
		if ((DWORD)c >= (DWORD)ArrayNum)
			appFailAssert("c<ArrayNum", "Core\\Inc\\UnTemplate", 438);
		return ((const T*)Data)[c];
	}
	T& operator[](INT i) { return ((T*)Data)[i]; }
	const T& operator[](INT i) const { return ((const T*)Data)[i]; }
	T& Last(INT c = 0) { return (*this)(ArrayNum - c - 1); }

	// Plain elements are left uninitialised; others are default-constructed.
	INT Add(INT Count = 1)
	{
		const INT Index = FArray::Add(Count, sizeof(T));
		ConstructRange(Index, Count);
		return Index;
	}
	INT AddZeroFilled(INT Count = 1)
	{
		const INT Index = FArray::AddZeroFilled(Count, sizeof(T));
		if (!Plain)
			ConstructRange(Index, Count);
		return Index;
	}
	INT AddItem(const T& Item)
	{
		// Item may live in this array's own buffer, which Add can move.
		if (&Item >= GetTypedData() && &Item < GetTypedData() + ArrayNum)
		{
			T Copy(Item);
			return AddItem(Copy);
		}
		const INT Index = FArray::Add(1, sizeof(T));
		new ((BYTE*)Data + (size_t)Index * sizeof(T)) T(Item);
		return Index;
	}
	INT AddUniqueItem(const T& Item)
	{
		for (INT i = 0; i < ArrayNum; i++)
			if ((*this)[i] == Item)
				return i;
		return AddItem(Item);
	}
	INT FindItemIndex(const T& Item) const
	{
		for (INT i = 0; i < ArrayNum; i++)
			if ((*this)[i] == Item)
				return i;
		return INDEX_NONE;
	}
	UBOOL ContainsItem(const T& Item) const { return FindItemIndex(Item) != INDEX_NONE; }
	INT RemoveItem(const T& Item)
	{
		const INT OriginalNum = ArrayNum;
		for (INT i = 0; i < ArrayNum; i++)
			if ((*this)[i] == Item)
				Remove(i--, 1);
		return OriginalNum - ArrayNum;
	}
	void Remove(INT Index, INT Count = 1)
	{
		// Destroy only what the checks in FArray::Remove will accept.
		if (!Plain && Index >= 0 && Count >= 0 && Index <= ArrayNum && Index + Count <= ArrayNum)
			for (INT i = Index; i < Index + Count; i++)
				((T*)Data)[i].~T();
		FArray::Remove(Index, Count, sizeof(T));
	}
	void Empty(INT Slack = 0)
	{
		if (!Plain)
			for (INT i = 0; i < ArrayNum; i++)
				((T*)Data)[i].~T();
		FArray::Empty(sizeof(T), Slack);
	}

	// Range-for support.
	T* begin() { return (T*)Data; }
	T* end() { return (T*)Data + ArrayNum; }
	const T* begin() const { return (const T*)Data; }
	const T* end() const { return (const T*)Data + ArrayNum; }

protected:
	void ConstructRange(INT Index, INT Count)
	{
		if (!Plain)
			for (INT i = Index; i < Index + Count; i++)
				new ((BYTE*)Data + (size_t)i * sizeof(T)) T();
	}
	// Fills this array's first Other.ArrayNum slots (already counted in ArrayNum).
	void CopyFrom(const TArray& Other)
	{
		if (Plain)
		{
			if (ArrayNum)
				appMemcpy(Data, Other.Data, ArrayNum * (INT)sizeof(T));
		}
		else
		{
			for (INT i = 0; i < ArrayNum; i++)
				new ((BYTE*)Data + (size_t)i * sizeof(T)) T(((const T*)Other.Data)[i]);
		}
	}
};

/*-----------------------------------------------------------------------------
	FString: a TArray of UTF-16 code units. A non-empty string of n characters
	has ArrayNum n+1, the last element being the terminator. Text access never
	yields null.
-----------------------------------------------------------------------------*/

class FString : public TArray<TCHAR>
{
public:
	constexpr FString() : TArray<TCHAR>() {}
	FString(const FString& Other) : TArray<TCHAR>(Other) {}
	FString(const TCHAR* In) : TArray<TCHAR>(In && *In ? appStrlen(In) + 1 : 0)
	{
		if (ArrayNum)
			appMemcpy(Data, In, ArrayNum * (INT)sizeof(TCHAR));
	}
	explicit FString(ENoInit) : TArray<TCHAR>() {}
	// The first Count characters of Text (which must have that many), exact
	// capacity; Count 0 gives the empty string.
	FString(INT Count, const TCHAR* Text) : TArray<TCHAR>(Count > 0 ? Count + 1 : 0)
	{
		if (ArrayNum)
		{
			appMemcpy(Data, Text, Count * (INT)sizeof(TCHAR));
			((TCHAR*)Data)[Count] = 0;
		}
	}
	~FString()
	{
		ArrayNum = ArrayMax = 0;
		Realloc(sizeof(TCHAR));
	}

	FString& operator=(const TCHAR* Other)
	{
		if (Other != Data)
		{
			// A text inside this buffer (but not at its start) would be freed by
			// the reallocation below before it is copied.
			if (Other && Other > (const TCHAR*)Data && Other < (const TCHAR*)Data + ArrayNum)
			{
				FString Copy(Other);
				return *this = Copy;
			}
			ArrayNum = ArrayMax = (Other && *Other) ? appStrlen(Other) + 1 : 0;
			Realloc(sizeof(TCHAR));
			if (ArrayNum)
				appMemcpy(Data, Other, ArrayNum * (INT)sizeof(TCHAR));
		}
		return *this;
	}
	FString& operator=(const FString& Other)
	{
		if (this != &Other)
		{
			ArrayNum = ArrayMax = Other.Num();
			Realloc(sizeof(TCHAR));
			if (ArrayNum)
				appMemcpy(Data, Other.Data, ArrayNum * (INT)sizeof(TCHAR));
		}
		return *this;
	}

	const TCHAR* operator*() const { return ArrayNum ? (const TCHAR*)Data : EmptyText(); }
	INT Len() const { return ArrayNum ? ArrayNum - 1 : 0; }
	UBOOL IsEmpty() const { return Len() == 0; }

	FString& Append(const TCHAR* Text)
	{
		if (Text && *Text)
		{
			// Text may point into this string's own buffer, which growth can move.
			const INT TextLen = appStrlen(Text);
			if (Text >= (const TCHAR*)Data && Text < (const TCHAR*)Data + ArrayNum)
			{
				FString Copy(Text);
				return Append(*Copy);
			}
			if (ArrayNum)
			{
				const INT Index = ArrayNum - 1;
				FArray::Add(TextLen, sizeof(TCHAR));
				appMemcpy((TCHAR*)Data + Index, Text, (TextLen + 1) * (INT)sizeof(TCHAR));
			}
			else
			{
				FArray::Add(TextLen + 1, sizeof(TCHAR));
				appMemcpy(Data, Text, (TextLen + 1) * (INT)sizeof(TCHAR));
			}
		}
		return *this;
	}
	FString& operator+=(const TCHAR* Text) { return Append(Text); }
	FString& operator+=(const FString& Text) { return Append(*Text); }
	FString Concat(const TCHAR* Text) const
	{
		FString Result(*this);
		Result.Append(Text);
		return FString(Result);
	}
	FString operator+(const TCHAR* Text) const { return Concat(Text); }
	FString operator+(const FString& Text) const { return Concat(*Text); }
	// Joins with one backslash unless this string is empty or already ends in one.
	FString JoinPath(const TCHAR* Text) const
	{
		FString Result(*this);
		if (ArrayNum > 1 && (*this)[ArrayNum - 2] != '\\')
			Result.Append(TEXT("\\"));
		Result.Append(Text);
		return FString(Result);
	}
	FString Left(INT Count) const
	{
		if (Count < 0)
			Count = 0;
		if (Count > Len())
			Count = Len();
		return FString(Count, (const TCHAR*)Data);
	}
	FString Mid(INT Start, INT Count = 0x7FFFFFFF) const
	{
		if (Start < 0)
			Start = 0;
		if (Start > Len())
			Start = Len();
		if (Count > Len() - Start)
			Count = Len() - Start;
		return FString(Count, **this + Start);
	}
	INT Find(const TCHAR* Text) const
	{
		const TCHAR* Found = appStrstr(**this, Text);
		return Found ? (INT)(Found - **this) : -1;
	}
	UBOOL operator==(const TCHAR* Other) const { return appStrcmp(**this, Other) == 0; }
	UBOOL operator==(const FString& Other) const { return appStrcmp(**this, *Other) == 0; }
	UBOOL operator!=(const FString& Other) const { return !(*this == Other); }

	// Formats with a growing buffer; exact capacity.
	static FString Printf(const TCHAR* Fmt, ...);
	static FString PrintfV(const TCHAR* Fmt, va_list Args);

	static const TCHAR* EmptyText()
	{
		static const TCHAR Empty[1] = { 0 };
		return Empty;
	}
};

inline FString operator+(const TCHAR* A, const FString& B)
{
	return FString(A).Concat(*B);
}

// Hash maps with case-insensitive string keys.
#include "UnMap.h"
