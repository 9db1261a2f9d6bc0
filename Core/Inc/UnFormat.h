// The one bounded formatter behind appSprintf, FString::Printf and Logf.
// It follows the wide conventions the whole system is written in: "%s" and
// "%ls" take wide text, "%i"/"%d" 32-bit integers, "%f" a double; numbers come
// out exactly as glibc's printf prints them, on every target.
//
// Conversions: %d %i %u %x %X %o, %f %F %e %E %g %G, %s %ls (wide text, null
// prints "(null)"), %hs (narrow text, one character per byte), %c (a TCHAR
// passed as int), %p, %%. Flags - + space 0 #, width and precision as digits
// or '*'. Length modifiers hh h l ll q z t j L, and I64 / I32 / I; ll, q and
// I64 take 64-bit integers, l takes the host's long. Anything else is copied
// to the output as written, taking no argument.
#pragma once

// Writes at most MaxChars characters to Dest. Returns the number of characters
// of the whole text when it fit in MaxChars (a terminator is added when there
// is room for it), or -1 when it did not fit, in which case Dest holds the
// first MaxChars characters of the text, unterminated.
INT appFormatV(TCHAR* Dest, INT MaxChars, const TCHAR* Fmt, va_list Args);
INT appFormat(TCHAR* Dest, INT MaxChars, const TCHAR* Fmt, ...);

/*-----------------------------------------------------------------------------
	Fixed notation. The one conversion behind "%f" at small precisions, also
	used on its own by writers that put millions of numbers straight into
	their text without parsing a format for each (the OBJ writer).
-----------------------------------------------------------------------------*/

// Digit pairs "00" to "99", for two digits per division.
extern const char GDecimalPairs[201];

// The number of decimal digits of V (1 for 0).
inline INT appDecimalDigits(QWORD V)
{
	INT Digits = 1;
	for (; V >= 10000; V /= 10000)
		Digits += 4;
	return Digits + (V >= 10) + (V >= 100) + (V >= 1000);
}

// Writes V in decimal ending just before End; returns its first digit.
template <class CharType>
inline CharType* appDecimalBackward(CharType* End, QWORD V)
{
	// 32-bit steps where possible: 64-bit division is a library call on i686.
	while (V > 0xFFFFFFFFu)
	{
		const QWORD Q = V / 100;
		const DWORD R = (DWORD)(V - Q * 100);
		End -= 2;
		End[0] = (CharType)GDecimalPairs[2 * R];
		End[1] = (CharType)GDecimalPairs[2 * R + 1];
		V = Q;
	}
	DWORD W = (DWORD)V;
	while (W >= 100)
	{
		const DWORD R = W % 100;
		W /= 100;
		End -= 2;
		End[0] = (CharType)GDecimalPairs[2 * R];
		End[1] = (CharType)GDecimalPairs[2 * R + 1];
	}
	if (W >= 10)
	{
		End -= 2;
		End[0] = (CharType)GDecimalPairs[2 * W];
		End[1] = (CharType)GDecimalPairs[2 * W + 1];
	}
	else
		*--End = (CharType)('0' + W);
	return End;
}

// M / 2^Right (Right 1 to 63) rounded to nearest, ties to even; without a
// branch, as the digits that decide it are as good as random.
inline QWORD appShiftRounded(QWORD M, INT Right)
{
	const QWORD Scaled = M >> Right;
	const QWORD Rest = M & ((1ull << Right) - 1);
	const QWORD Half = 1ull << (Right - 1);
	return Scaled + ((QWORD)(Rest > Half) | ((QWORD)(Rest == Half) & Scaled & 1));
}

// The largest precision appFixedPoint serves.
constexpr INT FIXED_POINT_MAX_PRECISION = 18;

// Value (finite, non-negative) at Precision (0 to FIXED_POINT_MAX_PRECISION)
// fraction digits, rounded to nearest with ties to even on the exact binary
// value (which is what glibc does), as its integer part and its fraction
// digits. False when Value x 10^Precision does not fit 64 bits exactly; the
// formatter's general conversion takes those. Every float below 2^44 fits at
// six places.
// Always inlined: at a constant precision most of it folds away.
__attribute__((always_inline)) inline bool appFixedPoint(DOUBLE Value, INT Precision,
                                                         QWORD& IntPart, QWORD& FracPart)
{
	constexpr QWORD Pow5[FIXED_POINT_MAX_PRECISION + 1] = { 1ull,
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
		if (Mantissa > ~0ull / Pow5[Precision])
			return false;
		// x 10^P = x 5^P x 2^P: the power of two joins the exponent.
		const QWORD M = Mantissa * Pow5[Precision];
		const INT Shift = Exp + Precision;
		if (Shift >= 0)
		{
			if (Shift >= __builtin_clzll(M))
				return false;
			Scaled = M << Shift;
		}
		else if (-Shift >= 64)
		{
			// M < 2^64 <= 2^(-Shift-1): less than half a unit in the last place,
			// except for the boundary case left to the general conversion.
			if (-Shift == 64)
				return false;
			Scaled = 0;
		}
		else
			Scaled = appShiftRounded(M, -Shift);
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
		return true;
	}
	QWORD Pow10 = 1;
	for (INT i = 0; i < Precision; i++)
		Pow10 *= 10;
	IntPart = Scaled / Pow10;
	FracPart = Scaled - IntPart * Pow10;
	return true;
}

// The characters appWriteFixed writes: digits, and the point and fraction
// digits when Precision is above zero or Point is set.
inline INT appFixedChars(QWORD IntPart, INT Precision, bool Point = false)
{
	return appDecimalDigits(IntPart) + (Precision ? 1 + Precision : Point ? 1 : 0);
}

// The text of appFixedPoint's result ending just before End; returns its
// start. Point keeps the point of a value without fraction digits ("%#.0f").
template <class CharType>
inline CharType* appWriteFixed(CharType* End, QWORD IntPart, QWORD FracPart, INT Precision,
                               bool Point = false)
{
	if (Precision == 0)
	{
		if (Point)
			*--End = '.';
	}
	else
	{
		CharType* FracStart = appDecimalBackward(End, FracPart);
		// Leading zeros of the fraction.
		End -= Precision;
		while (FracStart > End)
			*--FracStart = '0';
		*--End = '.';
	}
	return appDecimalBackward(End, IntPart);
}

// "%.*f" of Value through the general conversion only, with no width, flag
// or limit: the reference the fast one is checked against. Dest needs room
// for 1 + 309 + 1 + Precision characters. Returns the end of the text (no
// terminator).
TCHAR* appPutFixedGeneral(TCHAR* Dest, DOUBLE Value, INT Precision);

// "%.*f" of Value into Dest (no terminator), Precision 0 to
// FIXED_POINT_MAX_PRECISION, exactly as the formatter prints it: a minus sign
// whenever the sign bit is set, "nan" and "inf" for the values without
// digits. Dest needs room for the text: 1 + 39 + 1 + Precision characters
// for a float, 1 + 309 + 1 + Precision for any double. Returns its end.
__attribute__((always_inline)) inline TCHAR* appPutFixed(TCHAR* Dest, DOUBLE Value, INT Precision)
{
	QWORD Bits;
	memcpy(&Bits, &Value, sizeof(Bits));
	QWORD IntPart, FracPart;
	const DOUBLE Abs = (Bits >> 63) ? -Value : Value;
	if (((Bits >> 52) & 0x7FF) == 0x7FF || !appFixedPoint(Abs, Precision, IntPart, FracPart))
		return appPutFixedGeneral(Dest, Value, Precision);
	if (Bits >> 63)
		*Dest++ = '-';
	TCHAR* const End = Dest + appFixedChars(IntPart, Precision);
	appWriteFixed(End, IntPart, FracPart, Precision);
	return End;
}

// Four characters of a text as one unsigned word, in TCHARs or in bytes: a
// writer that makes a file's bytes itself stores half as much as one that
// makes TCHARs and converts them.
template <class CharType>
struct TCharWords;
static_assert(sizeof(TCHAR) == 2, "a TCHAR is 16 bits on every platform");
template <>
struct TCharWords<TCHAR>
{
	typedef QWORD Quad;
};
template <>
struct TCharWords<ANSICHAR>
{
	typedef DWORD Quad;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "a word holds its first character in its low bits");

// Three digits as one word of four characters, the fourth the number of
// digits: Head without leading zeros (none at all for 0), Tail[0] the same
// but "0" for 0, Tail[1] all three. A number below a million is then a head
// and a tail, two loads and two stores whatever its length.
template <class CharType>
struct TDecimalTripleWords
{
	typedef typename TCharWords<CharType>::Quad FQuad;
	FQuad Head[1000];
	FQuad Tail[2][1000];
	static constexpr FQuad Word(INT V, INT Digits)
	{
		FQuad Result = (FQuad)Digits << (3 * 8 * sizeof(CharType));
		for (INT i = Digits - 1, Rest = V; i >= 0; i--, Rest /= 10)
			Result |= (FQuad)('0' + Rest % 10) << (i * 8 * sizeof(CharType));
		return Result;
	}
	constexpr TDecimalTripleWords() : Head(), Tail()
	{
		for (INT i = 0; i < 1000; i++)
		{
			const INT Digits = 1 + (i >= 10) + (i >= 100);
			Head[i] = i ? Word(i, Digits) : 0;
			Tail[0][i] = Word(i, Digits);
			Tail[1][i] = Word(i, 3);
		}
	}
};
template <class CharType>
inline constexpr TDecimalTripleWords<CharType> GDecimalTripleWords{};

// V in decimal at Out; returns its end. Below a million, as nearly all of a
// mesh's numbers are, without a branch on its length. Out needs room for
// one character past the number, which may be written over.
template <class CharType>
inline CharType* appPutDecimal(CharType* Out, DWORD V)
{
	typedef typename TCharWords<CharType>::Quad FQuad;
	constexpr INT LengthShift = 3 * 8 * sizeof(CharType);
	if (V < 1000000u)
	{
		const DWORD High = V / 1000u;
		const FQuad Head = GDecimalTripleWords<CharType>.Head[High];
		const FQuad Tail = GDecimalTripleWords<CharType>.Tail[High != 0][V - High * 1000u];
		memcpy(Out, &Head, sizeof(Head));
		Out += (INT)(Head >> LengthShift);
		memcpy(Out, &Tail, sizeof(Tail));
		return Out + (INT)(Tail >> LengthShift);
	}
	CharType* const End = Out + appDecimalDigits(V);
	appDecimalBackward(End, V);
	return End;
}

// The general conversion's text as bytes: every character it makes is ASCII.
inline ANSICHAR* appPutFixedGeneral(ANSICHAR* Dest, DOUBLE Value, INT Precision)
{
	TCHAR Wide[1 + 309 + 1 + FIXED_POINT_MAX_PRECISION + 1];
	const TCHAR* const End = appPutFixedGeneral(Wide, Value, Precision);
	for (const TCHAR* From = Wide; From < End; From++)
		*Dest++ = (ANSICHAR)*From;
	return Dest;
}

// "%f" (six places) of a float widened to double, as appPutFixed gives it,
// into Dest (no terminator); Dest needs room for 1 + 39 + 1 + 6 characters
// and one past them, which may be written over. Returns its end. A float
// has 24 bits of mantissa, so its magnitude x 10^6 (the mantissa x 5^6,
// below 2^38, times a power of two) is exact in a double, and adding 2^52
// rounds it to an integer once, to nearest with ties to even, as the exact
// conversion does; the sum's low bits are that integer. Both builds do
// double arithmetic in SSE registers, never in the x87's wider ones, which
// would round twice. For the usual magnitudes the divisions are 32-bit only,
// which the 32-bit build needs as much as the 64-bit one. From 2^29 on (inf
// and NaN included) the general conversion takes it.
static_assert(__FLT_EVAL_METHOD__ == 0, "double arithmetic rounds to double at every step");
template <class CharType>
__attribute__((always_inline)) inline CharType* appPutFloatFixed(CharType* Dest, FLOAT Value)
{
	DWORD Bits;
	memcpy(&Bits, &Value, sizeof(Bits));
	const DOUBLE Magnitude = __builtin_fabs((DOUBLE)Value);
	// NaN fails the compare too.
	if (__builtin_expect(!(Magnitude < 536870912.0), 0))
		return appPutFixedGeneral(Dest, (DOUBLE)Value, 6);
	const DOUBLE Rounded = Magnitude * 1000000.0 + 4503599627370496.0;
	QWORD RoundedBits;
	memcpy(&RoundedBits, &Rounded, sizeof(RoundedBits));
	const QWORD Scaled = RoundedBits & 0xFFFFFFFFFFFFFull;
	// The sign and the integer digits without branches: a mesh's numbers
	// change sign and length at random, and each miss costs more than the
	// digits.
	*Dest = '-';
	Dest += Bits >> 31;
	// Scaled < 2^49 here: the integer part is below 2^32.
	DWORD IntPart, FracPart;
	if (Scaled <= 0xFFFFFFFFu)
	{
		IntPart = (DWORD)Scaled / 1000000u;
		FracPart = (DWORD)Scaled - IntPart * 1000000u;
	}
	else
	{
		IntPart = (DWORD)(Scaled / 1000000u);
		FracPart = (DWORD)(Scaled - (QWORD)IntPart * 1000000u);
	}
	CharType* Out = appPutDecimal(Dest, IntPart);
	// The point and the fraction's six digits as two words: the point and
	// the first three (their length shifted out), then the last three.
	typedef typename TCharWords<CharType>::Quad FQuad;
	const DWORD High = FracPart / 1000u;
	const FQuad PointHigh =
	    (FQuad)'.' | (GDecimalTripleWords<CharType>.Tail[1][High] << (8 * sizeof(CharType)));
	const FQuad Low = GDecimalTripleWords<CharType>.Tail[1][FracPart - High * 1000u];
	memcpy(Out, &PointHigh, sizeof(PointHigh));
	memcpy(Out + 4, &Low, sizeof(Low));
	return Out + 7;
}
