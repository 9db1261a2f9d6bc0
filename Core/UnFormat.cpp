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
// widened to double) at a small precision, which is converted with one 64-bit
// multiply and shift: that is the hot path of the mesh writer's "v %f %f %f".

#include "Core.h"

#include <charconv>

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

const char GDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes V in decimal ending just before End; returns the first digit.
template <class CharType>
inline CharType* DecimalBackward(CharType* End, QWORD V)
{
	// 32-bit steps where possible: 64-bit division is a library call on i686.
	while (V > 0xFFFFFFFFu)
	{
		const QWORD Q = V / 100;
		const DWORD R = (DWORD)(V - Q * 100);
		End -= 2;
		End[0] = (CharType)GDigitPairs[2 * R];
		End[1] = (CharType)GDigitPairs[2 * R + 1];
		V = Q;
	}
	DWORD W = (DWORD)V;
	while (W >= 100)
	{
		const DWORD R = W % 100;
		W /= 100;
		End -= 2;
		End[0] = (CharType)GDigitPairs[2 * R];
		End[1] = (CharType)GDigitPairs[2 * R + 1];
	}
	if (W >= 10)
	{
		End -= 2;
		End[0] = (CharType)GDigitPairs[2 * W];
		End[1] = (CharType)GDigitPairs[2 * W + 1];
	}
	else
		*--End = (CharType)('0' + W);
	return End;
}

inline INT DecimalDigits(QWORD V)
{
	INT Digits = 1;
	for (; V >= 10000; V /= 10000)
		Digits += 4;
	return Digits + (V >= 10) + (V >= 100) + (V >= 1000);
}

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
			Digits = DecimalBackward(End, Magnitude);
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

const QWORD GPow5[] = { 1ull,
	                    5ull,
	                    25ull,
	                    125ull,
	                    625ull,
	                    3125ull,
	                    15625ull,
	                    78125ull,
	                    390625ull,
	                    1953125ull,
	                    9765625ull,
	                    48828125ull,
	                    244140625ull,
	                    1220703125ull,
	                    6103515625ull,
	                    30517578125ull,
	                    152587890625ull,
	                    762939453125ull,
	                    3814697265625ull };
const QWORD GPow10[] = { 1ull,
	                     10ull,
	                     100ull,
	                     1000ull,
	                     10000ull,
	                     100000ull,
	                     1000000ull,
	                     10000000ull,
	                     100000000ull,
	                     1000000000ull,
	                     10000000000ull,
	                     100000000000ull,
	                     1000000000000ull,
	                     10000000000000ull,
	                     100000000000000ull,
	                     1000000000000000ull,
	                     10000000000000000ull,
	                     100000000000000000ull,
	                     1000000000000000000ull };
constexpr INT FastMaxPrecision = (INT)ARRAY_COUNT(GPow5) - 1;

inline INT LeadingZeros64(QWORD V)
{
	return V ? __builtin_clzll(V) : 64;
}

// Fixed notation of a finite, non-negative value, rounded to nearest with ties
// to even on the exact binary value (which is what glibc does), for the values
// whose scaled form Value x 10^Precision fits 64 bits exactly. Gives the
// integer part and the fraction digits as integers; false when the value is
// outside that range.
bool FastFixed(DOUBLE Value, INT Precision, QWORD& IntPart, QWORD& FracPart)
{
	QWORD Bits;
	memcpy(&Bits, &Value, sizeof(Bits));
	const INT BiasedExp = (INT)((Bits >> 52) & 0x7FF);
	QWORD Mantissa = Bits & ((1ull << 52) - 1);
	INT Exp;
	if (BiasedExp == 0)
		Exp = -1074;
	else
	{
		Mantissa |= 1ull << 52;
		Exp = BiasedExp - 1075;
	}

	// Value = Mantissa x 2^Exp. Scaled = Value x 10^Precision, rounded.
	QWORD Scaled;
	if (Mantissa == 0)
		Scaled = 0;
	else
	{
		const INT TrailingZeros = __builtin_ctzll(Mantissa);
		Mantissa >>= TrailingZeros;
		Exp += TrailingZeros;
		if (Mantissa > ~0ull / GPow5[Precision])
			return false;
		// x 10^P = x 5^P x 2^P: the power of two joins the exponent.
		const QWORD M = Mantissa * GPow5[Precision];
		const INT Shift = Exp + Precision;
		if (Shift >= 0)
		{
			if (Shift >= LeadingZeros64(M))
				return false;
			Scaled = M << Shift;
		}
		else if (-Shift >= 64)
		{
			// M < 2^64 <= 2^(-Shift-1): less than half a unit in the last place,
			// except for the boundary case left to the exact path.
			if (-Shift == 64)
				return false;
			Scaled = 0;
		}
		else
		{
			const INT Right = -Shift;
			Scaled = M >> Right;
			const QWORD Rest = M & ((1ull << Right) - 1);
			const QWORD Half = 1ull << (Right - 1);
			if (Rest > Half || (Rest == Half && (Scaled & 1)))
				Scaled++;
		}
	}

	if (Precision == 6)
	{
		// Constant divisor: a multiply instead of a division, and 32-bit when
		// it can be (64-bit division is a library call on i686).
		if (Scaled <= 0xFFFFFFFFu)
		{
			IntPart = (DWORD)Scaled / 1000000u;
			FracPart = (DWORD)Scaled - (DWORD)IntPart * 1000000u;
		}
		else
		{
			IntPart = Scaled / 1000000u;
			FracPart = Scaled - IntPart * 1000000u;
		}
	}
	else
	{
		IntPart = Scaled / GPow10[Precision];
		FracPart = Scaled - IntPart * GPow10[Precision];
	}
	return true;
}

// The digits of FastFixed's result, ending just before End; returns the start.
template <class CharType>
inline CharType* WriteFixed(CharType* End, QWORD IntPart, QWORD FracPart, INT Precision, bool Point)
{
	if (Point && Precision == 0)
		*--End = '.';
	if (Precision > 0)
	{
		CharType* FracStart = DecimalBackward(End, FracPart);
		// Leading zeros of the fraction.
		End -= Precision;
		while (FracStart > End)
			*--FracStart = '0';
		*--End = '.';
	}
	return DecimalBackward(End, IntPart);
}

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

bool FormatFloat(FFormatOut& Out, const FField& Field, TCHAR Conv, DOUBLE Value)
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
	if ((Conv == 'f' || Conv == 'F') && Precision <= FastMaxPrecision
	    && FastFixed(Abs, Precision, IntPart, FracPart))
	{
		const INT Len = SignLen + DecimalDigits(IntPart)
		                + (Precision ? 1 + Precision
		                   : Alt     ? 1
		                             : 0);
		if (Field.Width <= Len && Out.Max - Out.Pos >= Len)
		{
			// Unpadded with room (the usual case): straight into the output.
			TCHAR* Start = Out.Dest + Out.Pos;
			WriteFixed(Start + Len, IntPart, FracPart, Precision, Alt);
			if (SignLen)
				*Start = (TCHAR)Sign[0];
			Out.Pos += Len;
			return true;
		}
		char Buffer[48];
		char* End = Buffer + sizeof(Buffer);
		char* Start = WriteFixed(End, IntPart, FracPart, Precision, Alt);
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
	Length modifiers.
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

} // namespace

INT appFormatV(TCHAR* Dest, INT MaxChars, const TCHAR* Fmt, va_list Args)
{
	FFormatOut Out{ Dest, 0, MaxChars < 0 ? 0 : MaxChars };
	if (!Fmt)
		Fmt = TEXT("");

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
		FField Field{ 0, 0, -1 };

		// The bare conversions that make up nearly every line of the system
		// skip the parsing of flags, width, precision and length.
		if (*Fmt == 'f' || *Fmt == 'i' || *Fmt == 'd' || *Fmt == 's')
		{
			bool Ok;
			if (*Fmt == 'f')
				Ok = FormatFloat(Out, Field, 'f', va_arg(Args, double));
			else if (*Fmt == 's')
			{
				const TCHAR* S = va_arg(Args, const TCHAR*);
				if (!S)
					S = TEXT("(null)");
				const TCHAR* End = S;
				while (*End)
					End++;
				Ok = Out.Chars(S, (INT)(End - S));
			}
			else
			{
				const INT V = va_arg(Args, int);
				Ok = FormatInteger(Out, Field, 'd', V < 0 ? 0ull - (QWORD)(SQWORD)V : (QWORD)V,
				                   V < 0);
			}
			if (!Ok)
				return -1;
			Fmt++;
			continue;
		}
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

		ELength Length = LEN_None;
		switch (*Fmt)
		{
		case 'h':
			Fmt++;
			Length = LEN_Short;
			if (*Fmt == 'h')
			{
				Fmt++;
				Length = LEN_Char;
			}
			break;
		case 'l':
			Fmt++;
			Length = LEN_Long;
			if (*Fmt == 'l')
			{
				Fmt++;
				Length = LEN_LongLong;
			}
			break;
		case 'q':
			Fmt++;
			Length = LEN_LongLong;
			break;
		case 'L':
			Fmt++;
			Length = LEN_LongDouble;
			break;
		case 'z':
		case 't':
			Fmt++;
			Length = LEN_Size;
			break;
		case 'j':
			Fmt++;
			Length = LEN_Max;
			break;
		case 'w':
			Fmt++;
			Length = LEN_Long;
			break; // wide text, as 'l'
		case 'I':
			if (Fmt[1] == '6' && Fmt[2] == '4')
			{
				Fmt += 3;
				Length = LEN_LongLong;
			}
			else if (Fmt[1] == '3' && Fmt[2] == '2')
			{
				Fmt += 3;
				Length = LEN_Int32;
			}
			else
			{
				Fmt += 1;
				Length = LEN_Size;
			}
			break;
		default:
			break;
		}

		const TCHAR Conv = *Fmt;
		bool Ok = true;
		switch (Conv)
		{
		case 'd':
		case 'i':
		{
			SQWORD V;
			switch (Length)
			{
			case LEN_Char:
				V = (signed char)va_arg(Args, int);
				break;
			case LEN_Short:
				V = (short)va_arg(Args, int);
				break;
			case LEN_Long:
				V = va_arg(Args, long);
				break;
			case LEN_LongLong:
				V = va_arg(Args, long long);
				break;
			case LEN_Size:
				V = va_arg(Args, ptrdiff_t);
				break;
			case LEN_Max:
				V = va_arg(Args, intmax_t);
				break;
			default:
				V = va_arg(Args, int);
				break;
			}
			const bool Negative = V < 0;
			const QWORD Magnitude = Negative ? 0ull - (QWORD)V : (QWORD)V;
			Ok = FormatInteger(Out, Field, Conv, Magnitude, Negative);
			break;
		}
		case 'u':
		case 'x':
		case 'X':
		case 'o':
		{
			QWORD V;
			switch (Length)
			{
			case LEN_Char:
				V = (unsigned char)va_arg(Args, unsigned int);
				break;
			case LEN_Short:
				V = (unsigned short)va_arg(Args, unsigned int);
				break;
			case LEN_Long:
				V = va_arg(Args, unsigned long);
				break;
			case LEN_LongLong:
				V = va_arg(Args, unsigned long long);
				break;
			case LEN_Size:
				V = va_arg(Args, size_t);
				break;
			case LEN_Max:
				V = va_arg(Args, uintmax_t);
				break;
			default:
				V = va_arg(Args, unsigned int);
				break;
			}
			Ok = FormatInteger(Out, Field, Conv, V, false);
			break;
		}
		case 'f':
		case 'F':
		case 'e':
		case 'E':
		case 'g':
		case 'G':
		{
			const DOUBLE V =
			    Length == LEN_LongDouble ? (DOUBLE)va_arg(Args, long double) : va_arg(Args, double);
			Ok = FormatFloat(Out, Field, Conv, V);
			break;
		}
		case 'c':
		{
			const int V = va_arg(Args, int);
			const TCHAR C = Length == LEN_Short ? (TCHAR)(unsigned char)V : (TCHAR)V;
			FField TextSpec = Field;
			Ok = EmitText(Out, TextSpec, &C, 1);
			break;
		}
		case 's':
		{
			if (Length == LEN_Short)
			{
				// "%hs": narrow text, each byte one character.
				const char* S = va_arg(Args, const char*);
				if (!S)
					S = Field.Precision < 0 || Field.Precision >= 6 ? "(null)" : "";
				INT Len = 0;
				while ((Field.Precision < 0 || Len < Field.Precision) && S[Len])
					Len++;
				const INT Pad = Field.Width > Len ? Field.Width - Len : 0;
				if (Field.Flags & FLAG_Left)
					Ok = Out.Narrow(S, Len) && Out.Repeat(' ', Pad);
				else
					Ok = Out.Repeat(' ', Pad) && Out.Narrow(S, Len);
				break;
			}
			const TCHAR* S = va_arg(Args, const TCHAR*);
			// As glibc: a null text prints "(null)" unless a precision too small
			// for it asks for less, which prints nothing.
			if (!S)
				S = Field.Precision < 0 || Field.Precision >= 6 ? TEXT("(null)") : TEXT("");
			INT Len = 0;
			while ((Field.Precision < 0 || Len < Field.Precision) && S[Len])
				Len++;
			Ok = EmitText(Out, Field, S, Len);
			break;
		}
		case 'p':
		{
			const void* P = va_arg(Args, const void*);
			if (!P)
			{
				Ok = EmitText(Out, Field, TEXT("(nil)"), 5);
				break;
			}
			FField PtrSpec = Field;
			PtrSpec.Flags |= FLAG_Alt;
			Ok = FormatInteger(Out, PtrSpec, 'x', (QWORD)(PTRINT)P, false);
			break;
		}
		case '%':
			Ok = Out.Chars(TEXT("%"), 1);
			break;
		default:
			// Unknown or incomplete conversion: printed as written, no argument
			// taken (a trailing '%' prints itself).
			if (!Conv)
			{
				Ok = Out.Chars(SpecStart, (INT)(Fmt - SpecStart));
				Fmt--;
			}
			else
				Ok = Out.Chars(SpecStart, (INT)(Fmt + 1 - SpecStart));
			break;
		}
		if (!Ok)
			return -1;
		Fmt++;
	}

	if (Out.Pos < Out.Max)
		Dest[Out.Pos] = 0;
	return Out.Pos;
}

INT appFormat(TCHAR* Dest, INT MaxChars, const TCHAR* Fmt, ...)
{
	va_list Args;
	va_start(Args, Fmt);
	const INT Result = appFormatV(Dest, MaxChars, Fmt, Args);
	va_end(Args);
	return Result;
}
