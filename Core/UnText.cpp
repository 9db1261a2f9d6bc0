/*
 * Measures TCHAR text in UTF-8 bytes and builds compact JSON in one growing heap buffer. Each
 * value first goes through BeforeValue, which places the comma or uses up the pending key, and
 * then appends through Add, which asks Reserve for room. A failed allocation sets Failed and turns
 * later appends into no-ops, so a caller can write the whole document and test the result of Take.
 */
#include "UnText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#define TEXT_CHECK(expr) checkAt(expr, "Core\\UnText", __LINE__)

INT appUtf8Length(const TCHAR* Text, INT Len)
{
	INT Bytes = 0;
	for (const TCHAR *P = Text, *End = Text + Len; P < End;)
		Bytes += appUtf8Bytes(appNextCodePoint(P, End));
	return Bytes;
}

FJsonWriter::~FJsonWriter()
{
	free(Buffer);
}

UBOOL FJsonWriter::Reserve(SQWORD Bytes)
{
	if (Failed)
		return 0;
	if (Num + Bytes <= Max)
		return 1;
	// Doubling keeps many small appends cheap: with Num 1000 and Max 1024, a request for 2000
	// bytes goes through 2048 to 4096.
	SQWORD NewMax = Max ? Max : 1024;
	while (NewMax < Num + Bytes)
		NewMax *= 2;
	if ((QWORD)NewMax > (QWORD)SIZE_MAX)
	{
		Failed = 1;
		return 0;
	}
	// A failed realloc leaves the old block alive, so Buffer keeps pointing at it for the
	// destructor to free.
	char* const Grown = static_cast<char*>(realloc(Buffer, size_t(NewMax)));
	if (!Grown)
	{
		Failed = 1;
		return 0;
	}
	Buffer = Grown;
	Max = NewMax;
	return 1;
}

void FJsonWriter::Add(char C)
{
	if (Reserve(1))
		Buffer[Num++] = C;
}

void FJsonWriter::Add(const char* Text, SQWORD Bytes)
{
	if (Bytes > 0 && Reserve(Bytes))
	{
		memcpy(Buffer + Num, Text, size_t(Bytes));
		Num += Bytes;
	}
}

void FJsonWriter::BeforeValue()
{
	if (!Depth)
	{
		TEXT_CHECK(!RootWritten);
		RootWritten = 1;
		return;
	}
	if (IsObject[Depth - 1])
	{
		// The key placed the comma already.
		TEXT_CHECK(KeyWritten);
		KeyWritten = 0;
		return;
	}
	if (HasValue[Depth - 1])
		Add(',');
	HasValue[Depth - 1] = 1;
}

FJsonWriter& FJsonWriter::Key(const char* Name)
{
	TEXT_CHECK(Depth > 0 && IsObject[Depth - 1] && !KeyWritten);
	if (HasValue[Depth - 1])
		Add(',');
	HasValue[Depth - 1] = 1;
	KeyWritten = 1;
	Add('"');
	// Name goes out unescaped, so it must hold no quote, backslash or control character.
	Add(Name, SQWORD(strlen(Name)));
	Add("\":", 2);
	return *this;
}

void FJsonWriter::Open(char Bracket, UBOOL Object)
{
	// Must run before Depth grows, since the comma or key belongs to the enclosing container.
	BeforeValue();
	TEXT_CHECK(Depth < JSON_DEPTH_MAX);
	IsObject[Depth] = Object;
	HasValue[Depth] = 0;
	Depth++;
	Add(Bracket);
}

void FJsonWriter::Close(char Bracket, UBOOL Object)
{
	TEXT_CHECK(Depth > 0 && IsObject[Depth - 1] == Object && !KeyWritten);
	Depth--;
	Add(Bracket);
}

void FJsonWriter::BeginObject()
{
	Open('{', 1);
}
void FJsonWriter::EndObject()
{
	Close('}', 1);
}
void FJsonWriter::BeginArray()
{
	Open('[', 0);
}
void FJsonWriter::EndArray()
{
	Close(']', 0);
}

void FJsonWriter::String(const TCHAR* Text, EJsonControls Controls)
{
	BeforeValue();
	Add('"');
	for (const TCHAR* P = Text; P && *P;)
	{
		const DWORD C = appNextCodePoint(P);
		if (C == '"' || C == '\\')
		{
			const char Escaped[2] = { '\\', char(C) };
			Add(Escaped, 2);
		}
		else if (C < 0x20)
		{
			if (Controls == EJsonControls::Underscore)
				Add('_');
			else if (C == '\n')
				Add("\\n", 2);
			else if (C == '\r')
				Add("\\r", 2);
			else if (C == '\t')
				Add("\\t", 2);
			else
			{
				static const char Hex[] = "0123456789abcdef";
				const char Escaped[6] = { '\\', 'u', '0', '0', Hex[C >> 4], Hex[C & 15] };
				Add(Escaped, 6);
			}
		}
		else
		{
			char Bytes[4];
			Add(Bytes, appEncodeUtf8(C, Bytes));
		}
	}
	Add('"');
}

void FJsonWriter::StringUtf8(const char* Text, SQWORD Bytes)
{
	BeforeValue();
	Add('"');
	const SQWORD Len = Bytes < 0 ? SQWORD(strlen(Text)) : Bytes;
	SQWORD Run = 0; // bytes copied as they are
	for (SQWORD i = 0; i < Len; i++)
	{
		const unsigned char C = (unsigned char)Text[i];
		// Bytes from 0x80 up pass unchanged, so the input must already be UTF-8.
		if (C >= 0x20 && C != '"' && C != '\\')
			continue;
		// For ab"c the quote at index 2 flushes ab and moves Run to 3; the Add after the loop
		// writes c.
		Add(Text + Run, i - Run);
		Run = i + 1;
		if (C == '"' || C == '\\')
		{
			const char Escaped[2] = { '\\', char(C) };
			Add(Escaped, 2);
		}
		else
		{
			static const char Hex[] = "0123456789abcdef";
			const char Escaped[6] = { '\\', 'u', '0', '0', Hex[C >> 4], Hex[C & 15] };
			Add(Escaped, 6);
		}
	}
	Add(Text + Run, Len - Run);
	Add('"');
}

void FJsonWriter::Int(SQWORD Value)
{
	BeforeValue();
	char Digits[24];
	const std::to_chars_result Result = std::to_chars(Digits, Digits + sizeof(Digits), Value);
	Add(Digits, Result.ptr - Digits);
}

void FJsonWriter::Double(DOUBLE Value)
{
	// JSON has no NaN or infinity. Null calls BeforeValue itself, so this test has to come before
	// the call below.
	if (!std::isfinite(Value))
	{
		Null();
		return;
	}
	BeforeValue();
	char Digits[40];
	const std::to_chars_result Result = std::to_chars(Digits, Digits + sizeof(Digits), Value);
	Add(Digits, Result.ptr - Digits);
}

void FJsonWriter::Bool(UBOOL Value)
{
	BeforeValue();
	if (Value)
		Add("true", 4);
	else
		Add("false", 5);
}

void FJsonWriter::Null()
{
	BeforeValue();
	Add("null", 4);
}

void FJsonWriter::Reset()
{
	free(Buffer);
	Buffer = nullptr;
	Num = Max = 0;
	Failed = 0;
	Depth = 0;
	KeyWritten = 0;
	RootWritten = 0;
}

void FJsonWriter::Raw(const char* Json, SQWORD Bytes)
{
	BeforeValue();
	Add(Json, Bytes);
}

void FJsonWriter::Pad(INT Multiple)
{
	// With Num 13 and Multiple 4, three spaces bring it to 16. Failed ends the loop, as Num would
	// no longer grow.
	while (Multiple > 1 && Num % Multiple && !Failed)
		Add(' ');
}

char* FJsonWriter::Take(SQWORD& Bytes)
{
	if (Failed)
		return nullptr;
	// The caller now owns the block, to be released with free, and it has no terminating zero.
	// RootWritten stays set, so Reset must come before another document.
	char* const Result = Buffer;
	Bytes = Num;
	Buffer = nullptr;
	Num = Max = 0;
	return Result;
}
