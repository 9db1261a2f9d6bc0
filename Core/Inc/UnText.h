// Text encodings, each written once: UTF-16 as the runtime holds text, UTF-8
// as the files and the console take it, and JSON as the GLB files and the
// run's report write it.
//
// Nothing here touches the runtime's services (no GMalloc, no names, no log):
// the JSON writer's memory is the C library heap, so it runs on any thread,
// and the same input gives the same bytes on every platform.
#pragma once

#include "Core.h"

/*-----------------------------------------------------------------------------
	UTF-16 and UTF-8.
-----------------------------------------------------------------------------*/

// The replacement character: what a lone surrogate reads as.
constexpr DWORD UNICODE_REPLACEMENT = 0xFFFD;

inline UBOOL appIsHighSurrogate(DWORD C)
{
	return C >= 0xD800 && C < 0xDC00;
}
inline UBOOL appIsLowSurrogate(DWORD C)
{
	return C >= 0xDC00 && C < 0xE000;
}

// The code point at P, of a text that ends at End (null: at its terminator),
// and P moved past it: a pair as one, a lone surrogate as U+FFFD.
inline DWORD appNextCodePoint(const TCHAR*& P, const TCHAR* End = nullptr)
{
	const DWORD C = *P++;
	if (appIsHighSurrogate(C))
	{
		if ((End ? P < End : *P != 0) && appIsLowSurrogate(*P))
			return 0x10000 + ((C - 0xD800) << 10) + (DWORD(*P++) - 0xDC00);
		return UNICODE_REPLACEMENT;
	}
	return appIsLowSurrogate(C) ? UNICODE_REPLACEMENT : C;
}

// Code point C (at most U+10FFFF, no surrogate) as 1 to 4 bytes of UTF-8 at
// Out; returns their number.
inline INT appEncodeUtf8(DWORD C, char* Out)
{
	if (C < 0x80)
	{
		Out[0] = char(C);
		return 1;
	}
	if (C < 0x800)
	{
		Out[0] = char(0xC0 | (C >> 6));
		Out[1] = char(0x80 | (C & 0x3F));
		return 2;
	}
	if (C < 0x10000)
	{
		Out[0] = char(0xE0 | (C >> 12));
		Out[1] = char(0x80 | ((C >> 6) & 0x3F));
		Out[2] = char(0x80 | (C & 0x3F));
		return 3;
	}
	Out[0] = char(0xF0 | (C >> 18));
	Out[1] = char(0x80 | ((C >> 12) & 0x3F));
	Out[2] = char(0x80 | ((C >> 6) & 0x3F));
	Out[3] = char(0x80 | (C & 0x3F));
	return 4;
}

// How many bytes of UTF-8 code point C takes.
inline INT appUtf8Bytes(DWORD C)
{
	return C < 0x80 ? 1 : C < 0x800 ? 2 : C < 0x10000 ? 3 : 4;
}

// The UTF-8 bytes of the first Len units of Text (a lone surrogate as the
// three of U+FFFD).
INT appUtf8Length(const TCHAR* Text, INT Len);

/*-----------------------------------------------------------------------------
	JSON.
-----------------------------------------------------------------------------*/

// A JSON text (RFC 8259) built value by value: the writer places the commas
// and the colons itself, so a caller states only the structure. Keys and
// string values are UTF-8 with their real characters, escaped where JSON
// requires it.
//
// Memory is one growing buffer on the C library heap. Running out is sticky:
// every later call does nothing and Ok() is false, so a caller checks once at
// the end. Nesting deeper than JSON_DEPTH_MAX, a key outside an object or a
// value without its key are our own mistakes and fail a check.
constexpr INT JSON_DEPTH_MAX = 32;

// How a string value treats the characters below U+0020.
enum class EJsonControls
{
	Escape,     // as JSON's escapes: "\n", "\u0001"
	Underscore, // each as '_', as the OBJ and GLB files name things
};

class FJsonWriter
{
public:
	FJsonWriter() = default;
	~FJsonWriter();
	FJsonWriter(const FJsonWriter&) = delete;
	FJsonWriter& operator=(const FJsonWriter&) = delete;

	void BeginObject();
	void EndObject();
	void BeginArray();
	void EndArray();
	// The next member's name, in an object (ASCII, no character to escape).
	FJsonWriter& Key(const char* Name);

	void String(const TCHAR* Text, EJsonControls Controls = EJsonControls::Escape);
	// Text already UTF-8, Bytes long (-1: up to its terminator).
	void StringUtf8(const char* Text, SQWORD Bytes = -1);
	void Int(SQWORD Value);
	// The shortest decimal text that reads back as the same double, with no
	// locale; a non-finite value (which JSON cannot hold) as null.
	void Double(DOUBLE Value);
	void Bool(UBOOL Value);
	void Null();
	// A whole value that another writer made (its Data and Len).
	void Raw(const char* Json, SQWORD Bytes);

	// Back to a new writer's state, its memory given back.
	void Reset();

	// Blanks up to a multiple of Multiple bytes (after the whole value).
	void Pad(INT Multiple);

	UBOOL Ok() const { return !Failed; }
	const char* Data() const { return Buffer; }
	SQWORD Len() const { return Num; }
	// Hands the text over (the caller frees it with free()); null when it
	// could not be built whole, or nothing was written.
	char* Take(SQWORD& Bytes);

private:
	// Before a value: the comma it needs, and a check that it may stand here.
	void BeforeValue();
	void Open(char Bracket, UBOOL IsObject);
	void Close(char Bracket, UBOOL IsObject);
	void Add(char C);
	void Add(const char* Text, SQWORD Bytes);
	UBOOL Reserve(SQWORD Bytes);

	char* Buffer = nullptr;
	SQWORD Num = 0;
	SQWORD Max = 0;
	UBOOL Failed = 0;
	// Per open level: whether it is an object, and whether a value stands in it.
	INT Depth = 0;
	UBOOL IsObject[JSON_DEPTH_MAX] = {};
	UBOOL HasValue[JSON_DEPTH_MAX] = {};
	UBOOL KeyWritten = 0;
	UBOOL RootWritten = 0;
};
