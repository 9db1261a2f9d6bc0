// The bounded formatter over TCHAR.
//
// It is written out here instead of handing the work to the C library because
// the C libraries of our two targets disagree: the Windows run time's wide
// printf reads "%s" as wide text and prints doubles its own way, glibc's reads
// "%s" as narrow text. Numbers follow glibc's printf digit for digit; text
// conversions follow the wide conventions the whole system is written in.
//
// Floating-point digits come from std::to_chars (exact, locale-free), except
// for the common case of a value with few significant bits (every float
// widened to double) at a small precision, which appFixedPoint (UnFormat.h)
// converts with one 64-bit multiply and shift: the same conversion the OBJ
// writer uses for its numbers.

#include "Core.h"

#include <charconv>

const char GDecimalPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

namespace
{

/*-----------------------------------------------------------------------------
	Output with a hard limit. Once the text does not fit the caller gets -1;
	what fits is still written, so a cut text keeps its first MaxChars
	characters.
-----------------------------------------------------------------------------*/

struct FFormatOut
{
	TCHAR* Dest;
	INT Pos;
	INT Max;

	// False once the limit is reached with characters left over.
	bool Chars(const TCHAR* Text, INT Count)
	{
		const INT Room = Max - Pos;
		const bool Fits = Count <= Room;
		if (!Fits)
			Count = Room;
		TCHAR* Out = Dest + Pos;
		for (INT i = 0; i < Count; i++)
			Out[i] = Text[i];
		Pos += Count;
		return Fits;
	}
	bool Narrow(const char* Text, INT Count)
	{
		const INT Room = Max - Pos;
		const bool Fits = Count <= Room;
		if (!Fits)
			Count = Room;
		TCHAR* Out = Dest + Pos;
		for (INT i = 0; i < Count; i++)
			Out[i] = (TCHAR)(unsigned char)Text[i];
		Pos += Count;
		return Fits;
	}
	bool Repeat(TCHAR C, INT Count)
	{
		if (Count <= 0)
			return true;
		const INT Room = Max - Pos;
		const bool Fits = Count <= Room;
		if (!Fits)
			Count = Room;
		TCHAR* Out = Dest + Pos;
		for (INT i = 0; i < Count; i++)
			Out[i] = C;
		Pos += Count;
		return Fits;
	}
};

enum
{
	FLAG_Left = 1,  // '-'
	FLAG_Plus = 2,  // '+'
	FLAG_Space = 4, // ' '
	FLAG_Zero = 8,  // '0'
	FLAG_Alt = 16,  // '#'
};

struct FField
{
	INT Flags;
	INT Width;     // 0 when absent
	INT Precision; // -1 when absent
};

// A converted number: sign or prefix, zeros required by the precision, body,
// then zeros and a suffix that only huge float precisions need. Width is
// filled with blanks (before or after), or with zeros between prefix and body
// when the '0' flag applies.
bool EmitNumber(FFormatOut& Out, const FField& Field, const char* Prefix, INT PrefixLen, INT Zeros,
                const char* Body, INT BodyLen, bool ZeroPadAllowed, INT TailZeros = 0,
                const char* Suffix = nullptr, INT SuffixLen = 0)
{
	const SQWORD Len = (SQWORD)PrefixLen + Zeros + BodyLen + TailZeros + SuffixLen;
	INT Pad = Field.Width > Len ? (INT)(Field.Width - Len) : 0;
	if (Field.Flags & FLAG_Left)
	{
		return Out.Narrow(Prefix, PrefixLen) && Out.Repeat('0', Zeros) && Out.Narrow(Body, BodyLen)
		       && Out.Repeat('0', TailZeros) && Out.Narrow(Suffix, SuffixLen)
		       && Out.Repeat(' ', Pad);
	}
	if ((Field.Flags & FLAG_Zero) && ZeroPadAllowed)
	{
		Zeros += Pad;
		Pad = 0;
	}
	return Out.Repeat(' ', Pad) && Out.Narrow(Prefix, PrefixLen) && Out.Repeat('0', Zeros)
	       && Out.Narrow(Body, BodyLen) && Out.Repeat('0', TailZeros)
	       && Out.Narrow(Suffix, SuffixLen);
}

bool EmitText(FFormatOut& Out, const FField& Field, const TCHAR* Text, INT Len)
{
	const INT Pad = Field.Width > Len ? Field.Width - Len : 0;
	if (Field.Flags & FLAG_Left)
		return Out.Chars(Text, Len) && Out.Repeat(' ', Pad);
	return Out.Repeat(' ', Pad) && Out.Chars(Text, Len);
}

/*-----------------------------------------------------------------------------
	Integers.
-----------------------------------------------------------------------------*/

bool FormatInteger(FFormatOut& Out, const FField& Field, TCHAR Conv, QWORD Magnitude, bool Negative)
{
	char Buffer[32];
	char* const End = Buffer + sizeof(Buffer);
	char* Digits = End;
	if (Magnitude != 0 || Field.Precision != 0)
	{
		switch (Conv)
		{
		case 'x':
		case 'X':
		{
			const char* Hex = Conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
			do
			{
				*--Digits = Hex[Magnitude & 15];
				Magnitude >>= 4;
			} while (Magnitude);
			break;
		}
		case 'o':
			do
			{
				*--Digits = (char)('0' + (Magnitude & 7));
				Magnitude >>= 3;
			} while (Magnitude);
			break;
		default:
			Digits = appDecimalBackward(End, Magnitude);
			break;
		}
	}
	const INT NumDigits = (INT)(End - Digits);
	INT Zeros = Field.Precision > NumDigits ? Field.Precision - NumDigits : 0;

	char Prefix[2];
	INT PrefixLen = 0;
	if (Conv == 'd' || Conv == 'i')
	{
		if (Negative)
			Prefix[PrefixLen++] = '-';
		else if (Field.Flags & FLAG_Plus)
			Prefix[PrefixLen++] = '+';
		else if (Field.Flags & FLAG_Space)
			Prefix[PrefixLen++] = ' ';
	}
	else if (Field.Flags & FLAG_Alt)
	{
		if (Conv == 'o')
		{
			// '#' makes the first digit a zero.
			if (Zeros == 0 && (NumDigits == 0 || *Digits != '0'))
				Zeros = 1;
		}
		else if ((Conv == 'x' || Conv == 'X') && NumDigits && !(NumDigits == 1 && *Digits == '0'))
		{
			Prefix[PrefixLen++] = '0';
			Prefix[PrefixLen++] = (char)Conv;
		}
	}
	if (Zeros == 0 && Field.Width <= PrefixLen + NumDigits)
	{
		// No padding (the usual case): prefix and digits in one piece.
		for (INT i = PrefixLen - 1; i >= 0; i--)
			*--Digits = Prefix[i];
		return Out.Narrow(Digits, PrefixLen + NumDigits);
	}
	// A precision turns the '0' flag off for integers.
	return EmitNumber(Out, Field, Prefix, PrefixLen, Zeros, Digits, NumDigits, Field.Precision < 0);
}

/*-----------------------------------------------------------------------------
	Floating point.
-----------------------------------------------------------------------------*/

// The most fractional digits a double can have: 2^-1074 has 1074 of them, so
// beyond that every digit is a zero and need not be converted.
constexpr INT MaxFractionDigits = 1074;
// Integer part of DBL_MAX (309 digits), the point, the fraction digits.
constexpr INT MaxFixedChars = 309 + 1 + MaxFractionDigits + 8;

// Fixed notation of a finite, non-negative value at any precision; Buffer holds
// MaxFixedChars. Digits past the ones a double can have are appended as zeros
// by the caller (TrailingZeros).
INT ExactFixed(char* Buffer, DOUBLE Value, INT Precision, INT& TrailingZeros)
{
	TrailingZeros = 0;
	if (Precision > MaxFractionDigits)
	{
		TrailingZeros = Precision - MaxFractionDigits;
		Precision = MaxFractionDigits;
	}
	const std::to_chars_result R =
	    std::to_chars(Buffer, Buffer + MaxFixedChars, Value, std::chars_format::fixed, Precision);
	return (INT)(R.ptr - Buffer);
}

// Scientific notation "d.ddde+XX" of a finite, non-negative value. Precisions
// above what a double can carry are cut, the missing digits returned as zeros
// to append before the exponent.
INT ExactScientific(char* Buffer, DOUBLE Value, INT Precision, INT& TrailingZeros)
{
	// 767 significant digits suffice for any double (2^-1074 has 751).
	constexpr INT MaxSignificant = 800;
	TrailingZeros = 0;
	if (Precision > MaxSignificant)
	{
		TrailingZeros = Precision - MaxSignificant;
		Precision = MaxSignificant;
	}
	const std::to_chars_result R = std::to_chars(Buffer, Buffer + MaxFixedChars, Value,
	                                             std::chars_format::scientific, Precision);
	return (INT)(R.ptr - Buffer);
}

bool FormatFloatExact(FFormatOut& Out, const FField& Field, TCHAR Conv, DOUBLE Abs, INT Precision,
                      const char* Sign, INT SignLen);

// Fast is false only for the checks that hold the fast conversion against the
// general one.
bool FormatFloat(FFormatOut& Out, const FField& Field, TCHAR Conv, DOUBLE Value, bool Fast = true)
{
	QWORD Bits;
	memcpy(&Bits, &Value, sizeof(Bits));
	const bool Negative = (Bits >> 63) != 0;
	const bool Upper = Conv == 'F' || Conv == 'E' || Conv == 'G';

	char Sign[1];
	INT SignLen = 0;
	if (Negative)
		Sign[SignLen++] = '-';
	else if (Field.Flags & FLAG_Plus)
		Sign[SignLen++] = '+';
	else if (Field.Flags & FLAG_Space)
		Sign[SignLen++] = ' ';

	if (((Bits >> 52) & 0x7FF) == 0x7FF)
	{
		const bool IsNan = (Bits & ((1ull << 52) - 1)) != 0;
		const char* Text = IsNan ? (Upper ? "NAN" : "nan") : (Upper ? "INF" : "inf");
		return EmitNumber(Out, Field, Sign, SignLen, 0, Text, 3, false);
	}

	const DOUBLE Abs = Negative ? -Value : Value;
	const INT Precision = Field.Precision < 0 ? 6 : Field.Precision;
	const bool Alt = (Field.Flags & FLAG_Alt) != 0;

	QWORD IntPart, FracPart;
	if (Fast && (Conv == 'f' || Conv == 'F') && Precision <= FIXED_POINT_MAX_PRECISION
	    && appFixedPoint(Abs, Precision, IntPart, FracPart))
	{
		const INT Len = SignLen + appFixedChars(IntPart, Precision, Alt);
		if (Field.Width <= Len && Out.Max - Out.Pos >= Len)
		{
			// Unpadded with room (the usual case): straight into the output.
			TCHAR* Start = Out.Dest + Out.Pos;
			appWriteFixed(Start + Len, IntPart, FracPart, Precision, Alt);
			if (SignLen)
				*Start = (TCHAR)Sign[0];
			Out.Pos += Len;
			return true;
		}
		char Buffer[48];
		char* End = Buffer + sizeof(Buffer);
		char* Start = appWriteFixed(End, IntPart, FracPart, Precision, Alt);
		return EmitNumber(Out, Field, Sign, SignLen, 0, Start, (INT)(End - Start), true);
	}
	return FormatFloatExact(Out, Field, Conv, Abs, Precision, Sign, SignLen);
}

// Everything the fast path leaves: any precision, any magnitude, %e and %g.
// Kept out of line so the hot path does not carry its large buffer.
__attribute__((noinline)) bool FormatFloatExact(FFormatOut& Out, const FField& Field, TCHAR Conv,
                                                DOUBLE Abs, INT Precision, const char* Sign,
                                                INT SignLen)
{
	const bool Upper = Conv == 'F' || Conv == 'E' || Conv == 'G';
	const bool Alt = (Field.Flags & FLAG_Alt) != 0;
	if (Conv == 'f' || Conv == 'F')
	{
		char Buffer[MaxFixedChars + 2];
		INT TrailingZeros;
		INT Len = ExactFixed(Buffer, Abs, Precision, TrailingZeros);
		if (Alt && Precision == 0)
			Buffer[Len++] = '.';
		// Zeros beyond a double's last fractional digit are emitted, not converted.
		return EmitNumber(Out, Field, Sign, SignLen, 0, Buffer, Len, true, TrailingZeros);
	}

	char Buffer[MaxFixedChars + 16];
	INT Len;
	INT TrailingZeros = 0;
	if (Conv == 'e' || Conv == 'E')
	{
		Len = ExactScientific(Buffer, Abs, Precision, TrailingZeros);
		if (Alt && Precision == 0)
		{
			// "de+XX" becomes "d.e+XX".
			memmove(Buffer + 2, Buffer + 1, (size_t)(Len - 1));
			Buffer[1] = '.';
			Len++;
		}
	}
	else
	{
		// %g: the exponent X of the %e form with P significant digits picks
		// fixed notation when P > X >= -4; trailing zeros go unless '#'.
		const INT P = Precision == 0 ? 1 : Precision;
		INT SciZeros;
		Len = ExactScientific(Buffer, Abs, P - 1, SciZeros);
		const char* E = Buffer;
		while (*E != 'e' && E < Buffer + Len)
			E++;
		INT X = 0;
		std::from_chars(E + 1 + (E[1] == '+'), Buffer + Len, X);
		if (P > X && X >= -4)
			Len = ExactFixed(Buffer, Abs, P - 1 - X, SciZeros);
		if (!Alt)
		{
			// Strip zeros of the fraction (before any exponent), then a bare point.
			INT MantEnd = 0;
			while (MantEnd < Len && Buffer[MantEnd] != 'e')
				MantEnd++;
			bool HasPoint = false;
			for (INT i = 0; i < MantEnd; i++)
				HasPoint |= Buffer[i] == '.';
			if (HasPoint)
			{
				INT Cut = MantEnd;
				while (Buffer[Cut - 1] == '0')
					Cut--;
				if (Buffer[Cut - 1] == '.')
					Cut--;
				memmove(Buffer + Cut, Buffer + MantEnd, (size_t)(Len - MantEnd));
				Len -= MantEnd - Cut;
			}
			SciZeros = 0;
		}
		else
		{
			bool HasPoint = false;
			for (INT i = 0; i < Len && Buffer[i] != 'e'; i++)
				HasPoint |= Buffer[i] == '.';
			if (!HasPoint)
			{
				INT At = 0;
				while (At < Len && Buffer[At] != 'e')
					At++;
				memmove(Buffer + At + 1, Buffer + At, (size_t)(Len - At));
				Buffer[At] = '.';
				Len++;
			}
		}
		TrailingZeros = SciZeros;
	}
	if (Upper)
		for (INT i = 0; i < Len; i++)
			if (Buffer[i] == 'e')
				Buffer[i] = 'E';
	// Huge precisions: the zeros go between the digits and the exponent.
	INT MantEnd = 0;
	while (MantEnd < Len && Buffer[MantEnd] != 'e' && Buffer[MantEnd] != 'E')
		MantEnd++;
	return EmitNumber(Out, Field, Sign, SignLen, 0, Buffer, MantEnd, true, TrailingZeros,
	                  Buffer + MantEnd, Len - MantEnd);
}

/*-----------------------------------------------------------------------------
	A conversion's fields: flags, width, precision, length.
-----------------------------------------------------------------------------*/

// Keeps precision arithmetic (%g adds up to 4 to it) inside 32 bits; no text
// that long fits any buffer, so the cap is never seen.
constexpr INT MaxPrecision = 0x7FFFFF00;

enum ELength
{
	LEN_None,
	LEN_Char,      // hh
	LEN_Short,     // h
	LEN_Long,      // l
	LEN_LongLong,  // ll, q, I64
	LEN_Int32,     // I32
	LEN_Size,      // z, t, I: pointer-sized
	LEN_Max,       // j
	LEN_LongDouble // L
};

// Flags, width and precision from Fmt (just past the '%'), the '*' ones from
// the arguments; Fmt is left on what follows them.
FField ParseField(const TCHAR*& Fmt, va_list& Args)
{
	FField Field{ 0, 0, -1 };
	for (;; Fmt++)
	{
		if (*Fmt == '-')
			Field.Flags |= FLAG_Left;
		else if (*Fmt == '+')
			Field.Flags |= FLAG_Plus;
		else if (*Fmt == ' ')
			Field.Flags |= FLAG_Space;
		else if (*Fmt == '0')
			Field.Flags |= FLAG_Zero;
		else if (*Fmt == '#')
			Field.Flags |= FLAG_Alt;
		else
			break;
	}
	if (*Fmt == '*')
	{
		INT W = va_arg(Args, int);
		if (W < 0)
		{
			Field.Flags |= FLAG_Left;
			W = W == (-0x7FFFFFFF - 1) ? 0x7FFFFFFF : -W;
		}
		Field.Width = W;
		Fmt++;
	}
	else
	{
		while (*Fmt >= '0' && *Fmt <= '9')
		{
			const INT Digit = *Fmt++ - '0';
			Field.Width =
			    Field.Width > (0x7FFFFFFF - Digit) / 10 ? 0x7FFFFFFF : Field.Width * 10 + Digit;
		}
	}
	if (*Fmt == '.')
	{
		Fmt++;
		Field.Precision = 0;
		if (*Fmt == '*')
		{
			const INT P = va_arg(Args, int);
			Field.Precision = P < 0 ? -1 : P > MaxPrecision ? MaxPrecision : P;
			Fmt++;
		}
		else
		{
			while (*Fmt >= '0' && *Fmt <= '9')
			{
				const INT Digit = *Fmt++ - '0';
				Field.Precision = Field.Precision > (MaxPrecision - Digit) / 10
				                      ? MaxPrecision
				                      : Field.Precision * 10 + Digit;
			}
		}
	}
	return Field;
}

// The length modifier at Fmt, which is left on the conversion character.
ELength ParseLength(const TCHAR*& Fmt)
{
	switch (*Fmt)
	{
	case 'h':
		Fmt++;
		if (*Fmt == 'h')
		{
			Fmt++;
			return LEN_Char;
		}
		return LEN_Short;
	case 'l':
		Fmt++;
		if (*Fmt == 'l')
		{
			Fmt++;
			return LEN_LongLong;
		}
		return LEN_Long;
	case 'q':
		Fmt++;
		return LEN_LongLong;
	case 'L':
		Fmt++;
		return LEN_LongDouble;
	case 'z':
	case 't':
		Fmt++;
		return LEN_Size;
	case 'j':
		Fmt++;
		return LEN_Max;
	case 'w':
		// Wide text, as 'l'.
		Fmt++;
		return LEN_Long;
	case 'I':
		if (Fmt[1] == '6' && Fmt[2] == '4')
		{
			Fmt += 3;
			return LEN_LongLong;
		}
		if (Fmt[1] == '3' && Fmt[2] == '2')
		{
			Fmt += 3;
			return LEN_Int32;
		}
		Fmt += 1;
		return LEN_Size;
	default:
		return LEN_None;
	}
}

/*-----------------------------------------------------------------------------
	The conversions.
-----------------------------------------------------------------------------*/

SQWORD SignedArgument(ELength Length, va_list& Args)
{
	switch (Length)
	{
	case LEN_Char:
		return (signed char)va_arg(Args, int);
	case LEN_Short:
		return (short)va_arg(Args, int);
	case LEN_Long:
		return va_arg(Args, long);
	case LEN_LongLong:
		return va_arg(Args, long long);
	case LEN_Size:
		return va_arg(Args, ptrdiff_t);
	case LEN_Max:
		return va_arg(Args, intmax_t);
	default:
		return va_arg(Args, int);
	}
}

QWORD UnsignedArgument(ELength Length, va_list& Args)
{
	switch (Length)
	{
	case LEN_Char:
		return (unsigned char)va_arg(Args, unsigned int);
	case LEN_Short:
		return (unsigned short)va_arg(Args, unsigned int);
	case LEN_Long:
		return va_arg(Args, unsigned long);
	case LEN_LongLong:
		return va_arg(Args, unsigned long long);
	case LEN_Size:
		return va_arg(Args, size_t);
	case LEN_Max:
		return va_arg(Args, uintmax_t);
	default:
		return va_arg(Args, unsigned int);
	}
}

bool FormatSigned(FFormatOut& Out, const FField& Field, TCHAR Conv, SQWORD V)
{
	const bool Negative = V < 0;
	return FormatInteger(Out, Field, Conv, Negative ? 0ull - (QWORD)V : (QWORD)V, Negative);
}

// "%s" (wide) and "%hs" (narrow, each byte one character).
bool FormatString(FFormatOut& Out, const FField& Field, ELength Length, va_list& Args)
{
	if (Length == LEN_Short)
	{
		const char* S = va_arg(Args, const char*);
		if (!S)
			S = Field.Precision < 0 || Field.Precision >= 6 ? "(null)" : "";
		INT Len = 0;
		while ((Field.Precision < 0 || Len < Field.Precision) && S[Len])
			Len++;
		const INT Pad = Field.Width > Len ? Field.Width - Len : 0;
		if (Field.Flags & FLAG_Left)
			return Out.Narrow(S, Len) && Out.Repeat(' ', Pad);
		return Out.Repeat(' ', Pad) && Out.Narrow(S, Len);
	}
	const TCHAR* S = va_arg(Args, const TCHAR*);
	// As glibc: a null text prints "(null)" unless a precision too small for
	// it asks for less, which prints nothing.
	if (!S)
		S = Field.Precision < 0 || Field.Precision >= 6 ? TEXT("(null)") : TEXT("");
	INT Len = 0;
	while ((Field.Precision < 0 || Len < Field.Precision) && S[Len])
		Len++;
	return EmitText(Out, Field, S, Len);
}

bool FormatPointer(FFormatOut& Out, const FField& Field, va_list& Args)
{
	const void* P = va_arg(Args, const void*);
	if (!P)
		return EmitText(Out, Field, TEXT("(nil)"), 5);
	FField PtrSpec = Field;
	PtrSpec.Flags |= FLAG_Alt;
	return FormatInteger(Out, PtrSpec, 'x', (QWORD)(PTRINT)P, false);
}

// The bare conversions that make up nearly every line of the system ("%f",
// "%i", "%d", "%s"), without flags, width, precision or length. False when
// Conv is none of them; else Ok tells whether the text fit.
bool FormatBare(FFormatOut& Out, TCHAR Conv, va_list& Args, bool& Ok)
{
	const FField Field{ 0, 0, -1 };
	switch (Conv)
	{
	case 'f':
		Ok = FormatFloat(Out, Field, 'f', va_arg(Args, double));
		return true;
	case 's':
	{
		const TCHAR* S = va_arg(Args, const TCHAR*);
		if (!S)
			S = TEXT("(null)");
		const TCHAR* End = S;
		while (*End)
			End++;
		Ok = Out.Chars(S, (INT)(End - S));
		return true;
	}
	case 'i':
	case 'd':
		Ok = FormatSigned(Out, Field, 'd', va_arg(Args, int));
		return true;
	default:
		return false;
	}
}

// One conversion at Fmt (just past its '%', SpecStart on the '%'); Fmt is
// left on its last character. False when the text no longer fits.
bool FormatConversion(FFormatOut& Out, const TCHAR* SpecStart, const TCHAR*& Fmt, va_list& Args)
{
	const FField Field = ParseField(Fmt, Args);
	const ELength Length = ParseLength(Fmt);
	const TCHAR Conv = *Fmt;
	switch (Conv)
	{
	case 'd':
	case 'i':
		return FormatSigned(Out, Field, Conv, SignedArgument(Length, Args));
	case 'u':
	case 'x':
	case 'X':
	case 'o':
		return FormatInteger(Out, Field, Conv, UnsignedArgument(Length, Args), false);
	case 'f':
	case 'F':
	case 'e':
	case 'E':
	case 'g':
	case 'G':
		return FormatFloat(Out, Field, Conv,
		                   Length == LEN_LongDouble ? (DOUBLE)va_arg(Args, long double)
		                                            : va_arg(Args, double));
	case 'c':
	{
		const int V = va_arg(Args, int);
		const TCHAR C = Length == LEN_Short ? (TCHAR)(unsigned char)V : (TCHAR)V;
		return EmitText(Out, Field, &C, 1);
	}
	case 's':
		return FormatString(Out, Field, Length, Args);
	case 'p':
		return FormatPointer(Out, Field, Args);
	case '%':
		return Out.Chars(TEXT("%"), 1);
	case 0:
		// A trailing '%' (or a conversion cut short) prints itself; the end of the
		// format is left for the caller to see.
		Fmt--;
		return Out.Chars(SpecStart, (INT)(Fmt + 1 - SpecStart));
	default:
		// Unknown conversion: printed as written, no argument taken.
		return Out.Chars(SpecStart, (INT)(Fmt + 1 - SpecStart));
	}
}

// The whole format into Out: its length, or -1 once it does not fit.
INT FormatAll(FFormatOut& Out, const TCHAR* Fmt, va_list& Args)
{
	for (;;)
	{
		// Literal run up to the next conversion.
		const TCHAR* Run = Fmt;
		while (*Fmt && *Fmt != '%')
			Fmt++;
		if (Fmt != Run && !Out.Chars(Run, (INT)(Fmt - Run)))
			return -1;
		if (!*Fmt)
			break;
		const TCHAR* SpecStart = Fmt++;
		bool Ok;
		if (!FormatBare(Out, *Fmt, Args, Ok))
			Ok = FormatConversion(Out, SpecStart, Fmt, Args);
		if (!Ok)
			return -1;
		Fmt++;
	}
	return Out.Pos;
}

} // namespace

INT appFormatV(TCHAR* Dest, INT MaxChars, const TCHAR* Fmt, va_list ArgList)
{
	FFormatOut Out{ Dest, 0, MaxChars < 0 ? 0 : MaxChars };
	if (!Fmt)
		Fmt = TEXT("");
	// A copy the steps can share by reference: a va_list parameter is a
	// pointer on some targets and an array on others.
	va_list Args;
	va_copy(Args, ArgList);
	const INT Result = FormatAll(Out, Fmt, Args);
	va_end(Args);
	if (Result >= 0 && Out.Pos < Out.Max)
		Dest[Out.Pos] = 0;
	return Result;
}

TCHAR* appPutFixedGeneral(TCHAR* Dest, DOUBLE Value, INT Precision)
{
	FFormatOut Out{ Dest, 0, 0x7FFFFFFF };
	FormatFloat(Out, FField{ 0, 0, Precision }, 'f', Value, false);
	return Dest + Out.Pos;
}

INT appFormat(TCHAR* Dest, INT MaxChars, const TCHAR* Fmt, ...)
{
	va_list Args;
	va_start(Args, Fmt);
	const INT Result = appFormatV(Dest, MaxChars, Fmt, Args);
	va_end(Args);
	return Result;
}
