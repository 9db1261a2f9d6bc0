// Wide text functions, ANSI conversion and FString formatting.
//
// The C library's wide functions cannot be used for any of this: its wchar_t
// is 16 bits on Windows and 32 bits on Linux, while TCHAR is 16 bits on both.
// Case folding is ASCII only, as the system never changes the locale.

#include "Core.h"
#include "UnPlatform.h"

#include <cstdlib>

INT appStrlen(const TCHAR* S)
{
	const TCHAR* P = S;
	while (*P)
		P++;
	return (INT)(P - S);
}

TCHAR* appStrcpy(TCHAR* Dest, const TCHAR* Src)
{
	TCHAR* D = Dest;
	while ((*D++ = *Src++) != 0)
	{
	}
	return Dest;
}

TCHAR* appStrncpy(TCHAR* Dest, const TCHAR* Src, INT MaxChars)
{
	if (MaxChars <= 0)
		return Dest;
	INT i = 0;
	for (; i < MaxChars - 1 && Src[i]; i++)
		Dest[i] = Src[i];
	Dest[i] = 0;
	return Dest;
}

TCHAR* appStrcat(TCHAR* Dest, const TCHAR* Src)
{
	appStrcpy(Dest + appStrlen(Dest), Src);
	return Dest;
}

INT appStrcmp(const TCHAR* A, const TCHAR* B)
{
	while (*A && *A == *B)
	{
		A++;
		B++;
	}
	return (INT)*A - (INT)*B;
}

TCHAR appToUpper(TCHAR C)
{
	return (C >= 'a' && C <= 'z') ? (TCHAR)(C - ('a' - 'A')) : C;
}

TCHAR appToLower(TCHAR C)
{
	return (C >= 'A' && C <= 'Z') ? (TCHAR)(C + ('a' - 'A')) : C;
}

// Letters compare in lower case, so '_' (between 'Z' and 'a') sorts before
// every letter.
INT appStricmp(const TCHAR* A, const TCHAR* B)
{
	for (;; A++, B++)
	{
		const INT CA = appToLower(*A);
		const INT CB = appToLower(*B);
		if (CA != CB || !CA)
			return CA - CB;
	}
}

INT appStrnicmp(const TCHAR* A, const TCHAR* B, INT Count)
{
	for (; Count > 0; Count--, A++, B++)
	{
		const INT CA = appToLower(*A);
		const INT CB = appToLower(*B);
		if (CA != CB || !CA)
			return CA - CB;
	}
	return 0;
}

const TCHAR* appStrstr(const TCHAR* Text, const TCHAR* Find)
{
	if (!*Find)
		return Text;
	for (; *Text; Text++)
	{
		if (*Text != *Find)
			continue;
		INT i = 1;
		while (Find[i] && Text[i] == Find[i])
			i++;
		if (!Find[i])
			return Text;
	}
	return nullptr;
}

const TCHAR* appStrchr(const TCHAR* Text, TCHAR C)
{
	for (;; Text++)
	{
		if (*Text == C)
			return Text;
		if (!*Text)
			return nullptr;
	}
}

const TCHAR* appStrrchr(const TCHAR* Text, TCHAR C)
{
	const TCHAR* Found = nullptr;
	for (;; Text++)
	{
		if (*Text == C)
			Found = Text;
		if (!*Text)
			return Found;
	}
}

// As the C library's: leading white space, a sign, decimal digits up to the
// first other character. Out-of-range values saturate instead of wrapping.
INT appAtoi(const TCHAR* Text)
{
	while (*Text == ' ' || (*Text >= '\t' && *Text <= '\r'))
		Text++;
	bool Negative = false;
	if (*Text == '-' || *Text == '+')
		Negative = *Text++ == '-';
	SQWORD Value = 0;
	for (; *Text >= '0' && *Text <= '9'; Text++)
	{
		Value = Value * 10 + (*Text - '0');
		if (Value > 0x80000000ll)
			Value = 0x80000000ll;
	}
	if (Negative)
		Value = -Value;
	if (Value > 0x7FFFFFFF)
		Value = 0x7FFFFFFF;
	return (INT)Value;
}

FLOAT appAtof(const TCHAR* Text)
{
	return (FLOAT)strtod(appToAnsi(Text), nullptr);
}

/*-----------------------------------------------------------------------------
	ANSI conversion.
-----------------------------------------------------------------------------*/

INT appAnsiBytes(const TCHAR* Text)
{
	return Text ? PlatWideToAnsi(Text, nullptr, 0) : 1;
}

INT appWideChars(const ANSICHAR* Text)
{
	return Text ? PlatAnsiToWide(Text, nullptr, 0) : 1;
}

void appToAnsiInPlace(ANSICHAR* Dest, const TCHAR* Text, INT DestBytes)
{
	if (DestBytes <= 0)
		return;
	if (!Text || PlatWideToAnsi(Text, Dest, DestBytes) > DestBytes)
		Dest[0] = 0;
	Dest[DestBytes - 1] = 0;
}

void appFromAnsiInPlace(TCHAR* Dest, const ANSICHAR* Text, INT DestChars)
{
	if (DestChars <= 0)
		return;
	if (!Text || PlatAnsiToWide(Text, Dest, DestChars) > DestChars)
		Dest[0] = 0;
	Dest[DestChars - 1] = 0;
}

/*-----------------------------------------------------------------------------
	Formatting into buffers and strings.
-----------------------------------------------------------------------------*/

INT appSprintf(TCHAR* Dest, const TCHAR* Fmt, ...)
{
	constexpr INT Limit = 1024;
	va_list Args;
	va_start(Args, Fmt);
	const INT Result = appFormatV(Dest, Limit - 1, Fmt, Args);
	va_end(Args);
	// A text of exactly Limit-1 characters fills the formatter's room without
	// a terminator; a cut one leaves its first Limit-1 characters.
	Dest[Result < 0 ? Limit - 1 : Result] = 0;
	return Result;
}

FString FString::PrintfV(const TCHAR* Fmt, va_list Args)
{
	INT Size = 1024;
	TCHAR* Buffer = nullptr;
	INT Length;
	for (;;)
	{
		Buffer = (TCHAR*)appRealloc(Buffer, (DWORD)Size * sizeof(TCHAR));
		va_list Copy;
		va_copy(Copy, Args);
		Length = appFormatV(Buffer, Size - 1, Fmt, Copy);
		va_end(Copy);
		if (Length >= 0)
			break;
		Size *= 2;
	}
	Buffer[Length] = 0;
	FString Result(Buffer);
	appFree(Buffer);
	return Result;
}

FString FString::Printf(const TCHAR* Fmt, ...)
{
	va_list Args;
	va_start(Args, Fmt);
	FString Result = PrintfV(Fmt, Args);
	va_end(Args);
	return Result;
}

/*-----------------------------------------------------------------------------
	Command-line words.
-----------------------------------------------------------------------------*/

const TCHAR* appFindToken(const TCHAR* Text, const TCHAR* Word)
{
	if (!Text || !Word || !*Word)
		return nullptr;
	const TCHAR First = appToUpper(*Word);
	const TCHAR* Rest = Word + 1;
	const INT RestLen = appStrlen(Rest);
	bool PrevAlnum = false;
	for (; *Text; Text++)
	{
		const TCHAR C = appToUpper(*Text);
		if (!PrevAlnum && C == First && appStrnicmp(Text + 1, Rest, RestLen) == 0)
			return Text;
		PrevAlnum = (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
	}
	return nullptr;
}

UBOOL appParseFloat(const TCHAR* Text, const TCHAR* Match, FLOAT& Value)
{
	const TCHAR* Found = appFindToken(Text, Match);
	if (!Found)
		return 0;
	Value = appAtof(Found + appStrlen(Match));
	return 1;
}
