// The formatter against the C library's printf as glibc prints it. The
// expected texts are literals so that both targets check the same digits (the
// Windows C library prints some values differently).

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace
{

// Formats through appFormatV and returns the result as a byte string. The arguments pass unchecked
// through the variable list, so each must have the exact type its conversion reads: TCHAR text for
// "%s", an int for "*", 64 bits for "%lld". A failed conversion is reported here and yields an
// empty string, which then fails the caller's comparison too.
std::string Format(const char* Fmt, ...)
{
	// Must hold the longest text of the callers: the cases of HugePrecision reach about 1110
	// characters, and "%.340f" of a large double about 650.
	TCHAR Buffer[4096];
	va_list Args;
	va_start(Args, Fmt);
	const FString Wide = ToF(Fmt);
	const INT Result = appFormatV(Buffer, ARRAY_COUNT(Buffer) - 1, *Wide, Args);
	va_end(Args);
	EXPECT_GE(Result, 0) << Fmt;
	// EXPECT_GE records the failure but does not leave the function, and a negative Result would
	// index before the buffer.
	if (Result < 0)
		return std::string();
	// The limit passed above is one less than the array, so this index is in range even for a text
	// that fills it. With the end fixed here, the length check finds a zero written inside the
	// text.
	Buffer[Result] = 0;
	EXPECT_EQ(Result, appStrlen(Buffer)) << Fmt;
	return ToStd(Buffer);
}

// Kind says which arguments the format takes:
//   d double D; n / N a quiet NaN, positive / negative; w int I then double D
//   (width); p int I then double D (precision); i int I; u unsigned I;
//   U unsigned I then its complement; L long long I; W int I then int -123;
//   s text S; z null text; c character I; P null pointer; - nothing.
struct FFormatCase
{
	const char* Fmt;
	// Selects the branch in MatchesGlibcPrintf. A letter without a branch there falls to the
	// default, which passes no argument, so a new kind needs a case of its own.
	char Kind;
	// Read by the kinds d, w and p only; the NaN kinds make their own value, with the sign set
	// explicitly.
	double D;
	// Wide enough for both 4294967295 and the 64-bit cases; each branch casts it down to the type
	// its conversion reads.
	long long I;
	const char* S;
	const char* Expected;
};

// Values are mostly hexadecimal literals, which name the exact double and leave no decimal
// rounding to the compiler. That matters for ties, which go to the even digit: 0x1p-7 is exactly
// 0.0078125 and gives 0.007812, while 0x1.8p-6 is 0.0234375 and gives 0.023438.
const FFormatCase GCases[] = {
	{ "%f", 'd', 0x1p-1, 0LL, nullptr, "0.500000" },
	{ "%f", 'd', -0x1p+1, 0LL, nullptr, "-2.000000" },
	{ "%f", 'd', 0x0p+0, 0LL, nullptr, "0.000000" },
	{ "%f", 'd', -0x0p+0, 0LL, nullptr, "-0.000000" },
	{ "%f", 'd', 0x1.ad7f29abcaf48p-24, 0LL, nullptr, "0.000000" },
	{ "%f", 'd', 0x1.0c6f7a0b5ed8dp-21, 0LL, nullptr, "0.000000" },
	{ "%f", 'd', 0x1.92a737110e454p-20, 0LL, nullptr, "0.000002" },
	{ "%f", 'd', 0x1.4f8b588e368f1p-19, 0LL, nullptr, "0.000003" },
	{ "%f", 'd', 0x1p-7, 0LL, nullptr, "0.007812" },
	{ "%f", 'd', 0x1.8p-6, 0LL, nullptr, "0.023438" },
	{ "%f", 'd', 0x1.999999999999ap-4, 0LL, nullptr, "0.100000" },
	{ "%f", 'd', 0x1.99999ap-4, 0LL, nullptr, "0.100000" },
	{ "%f", 'd', 0x1.5555555555555p-2, 0LL, nullptr, "0.333333" },
	{ "%f", 'd', 0x1.5555555555555p-1, 0LL, nullptr, "0.666667" },
	{ "%f", 'd', 0x1.e240cap+16, 0LL, nullptr, "123456.789062" },
	{ "%f", 'd', -0x1.81cd6ep+16, 0LL, nullptr, "-98765.429688" },
	{ "%f", 'd', 0x1.000001p+24, 0LL, nullptr, "16777217.000000" },
	{ "%f", 'd', 0x1.c6bf526340004p+49, 0LL, nullptr, "1000000000000000.500000" },
	{ "%f", 'd', 0x1p+53, 0LL, nullptr, "9007199254740992.000000" },
	{ "%f", 'd', 0x1p+64, 0LL, nullptr, "18446744073709551616.000000" },
	{ "%f", 'd', 0x1.0c6f7a0b5ed8dp+44, 0LL, nullptr, "18446744073709.550781" },
	{ "%f", 'd', 0x1.ff933c78cdfadp+127, 0LL, nullptr,
	  "339999999999999996123846586046231871488.000000" },
	{ "%f", 'd', 0x1.fffffep+127, 0LL, nullptr, "340282346638528859811704183484516925440.000000" },
	{ "%f", 'd', -0x1.fffffep+127, 0LL, nullptr,
	  "-340282346638528859811704183484516925440.000000" },
	{ "%f", 'd', 0x1.7e43c8800759cp+996, 0LL, nullptr,
	  "10000000000000000525047602552044202487044685811081591549158541155118024579889081957863713750"
	  "80447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233"
	  "79478809005936895323497079994508111903896764088007465274278014249457925878882005684283811566"
	  "9472196386865459400540160.000000" },
	{ "%f", 'd', 0x1p-126, 0LL, nullptr, "0.000000" },
	{ "%f", 'd', 0x1p-149, 0LL, nullptr, "0.000000" },
	{ "%f", 'd', 0x0.0000000000001p-1022, 0LL, nullptr, "0.000000" },
	{ "%f", 'd', 0x1.ffffef39085f5p-1, 0LL, nullptr, "1.000000" },
	{ "%f", 'd', 0x1.ffffef39085f4p-1, 0LL, nullptr, "0.999999" },
	{ "%f", 'd', 0x1.e847fffffef39p+19, 0LL, nullptr, "999999.999999" },
	{ "%f", 'd', 0x1.333334p-2, 0LL, nullptr, "0.300000" },
	{ "%f", 'd', 0x1.000002p+0, 0LL, nullptr, "1.000000" },
	{ "%f", 'd', 0x1.0c6f7a0b5ed8dp-21, 0LL, nullptr, "0.000000" },
	{ "%f", 'd', 0x1.0c6f7a0b5ed8dp-21, 0LL, nullptr, "0.000000" },
	{ "%f", 'd', 0x1.92a737110e454p-20, 0LL, nullptr, "0.000002" },
	{ "%f", 'd', 0x1.4f8b588e368f1p-19, 0LL, nullptr, "0.000003" },
	{ "%f", 'd', 0x1.0c6f7a0b5ed8dp+12, 0LL, nullptr, "4294.967296" },
	{ "%f", 'd', 0x1.000000008p+32, 0LL, nullptr, "4294967296.500000" },
	{ "%f", 'd', 0x0.00000000007e8p-1022, 0LL, nullptr, "0.000000" },
	{ "%f", 'd', 0x1p-64, 0LL, nullptr, "0.000000" },
	{ "%f", 'd', 0x1p-70, 0LL, nullptr, "0.000000" },
	{ "%f", 'd', 0x1.fffffep-21, 0LL, nullptr, "0.000001" },
	{ "%f", 'd', HUGE_VAL, 0LL, nullptr, "inf" },
	{ "%f", 'd', -HUGE_VAL, 0LL, nullptr, "-inf" },
	{ "%F", 'd', HUGE_VAL, 0LL, nullptr, "INF" },
	{ "%f", 'n', 0, 0LL, nullptr, "nan" },
	{ "%f", 'N', 0, 0LL, nullptr, "-nan" },
	{ "%F", 'N', 0, 0LL, nullptr, "-NAN" },
	{ "%+f", 'n', 0, 0LL, nullptr, "+nan" },
	{ "%010f", 'd', -HUGE_VAL, 0LL, nullptr, "      -inf" },
	{ "%-6f|", 'd', HUGE_VAL, 0LL, nullptr, "inf   |" },
	{ "%.0f", 'd', 0x1p-1, 0LL, nullptr, "0" },
	{ "%.0f", 'd', 0x1.8p+0, 0LL, nullptr, "2" },
	{ "%.0f", 'd', 0x1.4p+1, 0LL, nullptr, "2" },
	{ "%.0f", 'd', 0x1.cp+1, 0LL, nullptr, "4" },
	{ "%.0f", 'd', -0x1p-1, 0LL, nullptr, "-0" },
	{ "%.0f", 'd', 0x1.0000000000001p-1, 0LL, nullptr, "1" },
	{ "%#.0f", 'd', 0x1p+1, 0LL, nullptr, "2." },
	{ "%.1f", 'd', 0x1p-2, 0LL, nullptr, "0.2" },
	{ "%.1f", 'd', 0x1.6666666666666p-2, 0LL, nullptr, "0.3" },
	{ "%.2f", 'd', 0x1.0147ae147ae14p+0, 0LL, nullptr, "1.00" },
	{ "%.3f", 'd', 0x1.0010624dd2f1bp+1, 0LL, nullptr, "2.001" },
	{ "%.10f", 'd', 0x1.5555555555555p-2, 0LL, nullptr, "0.3333333333" },
	{ "%.17f", 'd', 0x1.999999999999ap-4, 0LL, nullptr, "0.10000000000000001" },
	{ "%.18f", 'd', 0x1.999999999999ap-4, 0LL, nullptr, "0.100000000000000006" },
	{ "%.19f", 'd', 0x1.999999999999ap-4, 0LL, nullptr, "0.1000000000000000056" },
	{ "%.20f", 'd', 0x1.999999999999ap-4, 0LL, nullptr, "0.10000000000000000555" },
	{ "%.25f", 'd', 0x1.79ca10c924223p-67, 0LL, nullptr, "0.0000000000000000000100000" },
	{ "%.40f", 'd', 0x1p-149, 0LL, nullptr, "0.0000000000000000000000000000000000000000" },
	{ "%.18f", 'd', 0x1.edd2f1a9fbe77p+6, 0LL, nullptr, "123.456000000000003070" },
	{ "%.12f", 'd', 0x1.fffffep+22, 0LL, nullptr, "8388607.500000000000" },
	{ "%.3f", 'd', 0x1.158e460913dp+63, 0LL, nullptr, "10000000000000000000.000" },
	{ "%.60f", 'd', 0x1.999999999999ap-4, 0LL, nullptr,
	  "0.100000000000000005551115123125782702118158340454101562500000" },
	{ "%*.2f", 'w', 0x1.921f9f01b866ep+1, 9LL, nullptr, "     3.14" },
	{ "%-*.3f|", 'w', 0x1.921f9f01b866ep+1, 9LL, nullptr, "3.142    |" },
	{ "%*f|", 'w', 0x1.4p+1, -12LL, nullptr, "2.500000    |" },
	{ "%.*f", 'p', 0x1.4p+1, -1LL, nullptr, "2.500000" },
	{ "%.*f", 'p', 0x1.5bf0995aaf79p+1, 2LL, nullptr, "2.72" },
	{ "% 5.3f", 'd', 0x0p+0, 0LL, nullptr, " 0.000" },
	{ "% 5.3f", 'd', 0x1.4p+0, 0LL, nullptr, " 1.250" },
	{ "% 5.3f", 'd', 0x1.81cd6e631f8a1p+13, 0LL, nullptr, " 12345.679" },
	{ "% 5.3f", 'd', -0x1.a36e2eb1c432dp-12, 0LL, nullptr, "-0.000" },
	{ "% 9.2f%%", 'd', 0x1.8ffae147ae148p+6, 0LL, nullptr, "   100.00%" },
	{ "% 9.2f%%", 'd', 0x1.9p+6, 0LL, nullptr, "   100.00%" },
	{ "% 9.2f%%", 'd', 0x1.921f9f01b866ep+1, 0LL, nullptr, "     3.14%" },
	{ "%+f", 'd', 0x1p+0, 0LL, nullptr, "+1.000000" },
	{ "%+f", 'd', -0x0p+0, 0LL, nullptr, "-0.000000" },
	{ "% f", 'd', 0x1p+0, 0LL, nullptr, " 1.000000" },
	{ "%012.4f", 'd', -0x1.921f9f01b866ep+1, 0LL, nullptr, "-000003.1416" },
	{ "%+012.4f", 'd', 0x1.921f9f01b866ep+1, 0LL, nullptr, "+000003.1416" },
	{ "%-12.4f|", 'd', 0x1.921f9f01b866ep+1, 0LL, nullptr, "3.1416      |" },
	{ "%- 12.4f|", 'd', 0x1.921f9f01b866ep+1, 0LL, nullptr, " 3.1416     |" },
	{ "%012f", 'N', 0, 0LL, nullptr, "        -nan" },
	{ "%e", 'd', 0x0p+0, 0LL, nullptr, "0.000000e+00" },
	{ "%e", 'd', 0x1p+0, 0LL, nullptr, "1.000000e+00" },
	{ "%e", 'd', 0x1.e240c9fbe76c9p+16, 0LL, nullptr, "1.234568e+05" },
	{ "%e", 'd', -0x1.56e1fc2f8f359p-997, 0LL, nullptr, "-1.000000e-300" },
	{ "%e", 'd', 0x0.0000000000001p-1022, 0LL, nullptr, "4.940656e-324" },
	{ "%E", 'd', 0x1.fffffffffffffp+1023, 0LL, nullptr, "1.797693E+308" },
	{ "%.0e", 'd', 0x1.4p+1, 0LL, nullptr, "2e+00" },
	{ "%#.0e", 'd', 0x1.4p+1, 0LL, nullptr, "2.e+00" },
	{ "%.3e", 'd', 0x1.3ffbe76c8b439p+3, 0LL, nullptr, "9.999e+00" },
	{ "%12.3e|", 'd', 0x1.7482a9ccp+36, 0LL, nullptr, "   1.000e+11|" },
	{ "%-12.2e|", 'd', -0x1.12dd39ca20602p-30, 0LL, nullptr, "-1.00e-09   |" },
	{ "%g", 'd', 0x0p+0, 0LL, nullptr, "0" },
	{ "%g", 'd', -0x0p+0, 0LL, nullptr, "-0" },
	{ "%g", 'd', 0x1.86ap+16, 0LL, nullptr, "100000" },
	{ "%g", 'd', 0x1.e848p+19, 0LL, nullptr, "1e+06" },
	{ "%g", 'd', 0x1.a36e2eb1c432dp-14, 0LL, nullptr, "0.0001" },
	{ "%g", 'd', 0x1.4f8b588e368f1p-17, 0LL, nullptr, "1e-05" },
	{ "%g", 'd', 0x1.34ap+10, 0LL, nullptr, "1234.5" },
	{ "%g", 'd', 0x1.999999999999ap-4, 0LL, nullptr, "0.1" },
	{ "%g", 'd', 0x1.e847fp+19, 0LL, nullptr, "1e+06" },
	{ "%G", 'd', 0x1.b7cdfd9d7bdbbp-34, 0LL, nullptr, "1E-10" },
	{ "%.0g", 'd', 0x1p-1, 0LL, nullptr, "0.5" },
	{ "%#.0g", 'd', 0x1p-1, 0LL, nullptr, "0.5" },
	{ "%.3g", 'd', 0x1.34ap+10, 0LL, nullptr, "1.23e+03" },
	{ "%#g", 'd', 0x1p+0, 0LL, nullptr, "1.00000" },
	{ "%#g", 'd', 0x1.86ap+16, 0LL, nullptr, "100000." },
	{ "%.10g", 'd', 0x1.5555555555555p-2, 0LL, nullptr, "0.3333333333" },
	{ "%g", 'd', HUGE_VAL, 0LL, nullptr, "inf" },
	{ "%G", 'n', 0, 0LL, nullptr, "NAN" },
	{ "%i", 'i', 0, 0LL, nullptr, "0" },
	{ "%i", 'i', 0, -1LL, nullptr, "-1" },
	{ "%d", 'i', 0, 2147483647LL, nullptr, "2147483647" },
	{ "%d", 'i', 0, -2147483648LL, nullptr, "-2147483648" },
	{ "% 6i", 'i', 0, 42LL, nullptr, "    42" },
	{ "% 6i", 'i', 0, -42LL, nullptr, "   -42" },
	{ "% 6i", 'i', 0, 1234567LL, nullptr, " 1234567" },
	{ "% 10i", 'i', 0, -2147483648LL, nullptr, "-2147483648" },
	{ "% 11iK", 'i', 0, 16777216LL, nullptr, "   16777216K" },
	{ "%-5i|", 'i', 0, 7LL, nullptr, "7    |" },
	{ "%-5i|", 'i', 0, -7LL, nullptr, "-7   |" },
	{ "%+d", 'i', 0, 5LL, nullptr, "+5" },
	{ "%+d", 'i', 0, 0LL, nullptr, "+0" },
	{ "%+d", 'i', 0, -5LL, nullptr, "-5" },
	{ "%05d", 'i', 0, -42LL, nullptr, "-0042" },
	{ "%+05d", 'i', 0, 42LL, nullptr, "+0042" },
	{ "% 05d", 'i', 0, 42LL, nullptr, " 0042" },
	{ "%-05d|", 'i', 0, 42LL, nullptr, "42   |" },
	{ "%.3d", 'i', 0, 7LL, nullptr, "007" },
	{ "%08.3d", 'i', 0, 7LL, nullptr, "     007" },
	{ "%.0d|", 'i', 0, 0LL, nullptr, "|" },
	{ "%5.0d|", 'i', 0, 0LL, nullptr, "     |" },
	{ "%*d", 'W', 0, 6LL, nullptr, "  -123" },
	{ "%u", 'u', 0, 4294967295LL, nullptr, "4294967295" },
	{ "%u", 'i', 0, -1LL, nullptr, "4294967295" },
	{ "%08X", 'u', 0, 3735928559LL, nullptr, "DEADBEEF" },
	{ "%08X", 'u', 0, 4660LL, nullptr, "00001234" },
	{ "%08X", 'i', 0, -1LL, nullptr, "FFFFFFFF" },
	{ "%08X %08X", 'U', 0, 12648430LL, nullptr, "00C0FFEE FF3F0011" },
	{ "%x", 'u', 0, 11259375LL, nullptr, "abcdef" },
	{ "%#x", 'u', 0, 255LL, nullptr, "0xff" },
	{ "%#x", 'u', 0, 0LL, nullptr, "0" },
	{ "%#X", 'u', 0, 255LL, nullptr, "0XFF" },
	{ "%#010x", 'u', 0, 255LL, nullptr, "0x000000ff" },
	{ "%o", 'u', 0, 8LL, nullptr, "10" },
	{ "%#o", 'u', 0, 8LL, nullptr, "010" },
	{ "%#o", 'u', 0, 0LL, nullptr, "0" },
	{ "%#.0o", 'u', 0, 0LL, nullptr, "0" },
	{ "%lld", 'L', 0, -9223372036854775807LL - 1, nullptr, "-9223372036854775808" },
	{ "%llu", 'L', 0, -1LL, nullptr, "18446744073709551615" },
	{ "%I64d", 'L', 0, 1099511627776LL, nullptr, "1099511627776" },
	{ "%llX", 'L', 0, 81985529216486895LL, nullptr, "123456789ABCDEF" },
	{ "%hd", 'i', 0, 70000LL, nullptr, "4464" },
	{ "%hhd", 'i', 0, 300LL, nullptr, "44" },
	{ "%hu", 'i', 0, -1LL, nullptr, "65535" },
	{ "%s", 's', 0, 0LL, "Texture", "Texture" },
	{ "%ls", 's', 0, 0LL, "StaticMesh", "StaticMesh" },
	{ "[%10s]", 's', 0, 0LL, "abc", "[       abc]" },
	{ "[%-10s]", 's', 0, 0LL, "abc", "[abc       ]" },
	{ "[%.2s]", 's', 0, 0LL, "abc", "[ab]" },
	{ "[%5.1s]", 's', 0, 0LL, "abc", "[    a]" },
	{ "[%05s]", 's', 0, 0LL, "ab", "[   ab]" },
	{ "[%s]", 's', 0, 0LL, "", "[]" },
	{ "[%s]", 'z', 0, 0LL, nullptr, "[(null)]" },
	{ "[%.3s]", 'z', 0, 0LL, nullptr, "[]" },
	{ "%c", 'c', 0, 120LL, nullptr, "x" },
	{ "[%3c]", 'c', 0, 121LL, nullptr, "[  y]" },
	{ "[%-3c]", 'c', 0, 122LL, nullptr, "[z  ]" },
	{ "%%", '-', 0, 0LL, nullptr, "%" },
	{ "100%%", '-', 0, 0LL, nullptr, "100%" },
	{ "%5%|", '-', 0, 0LL, nullptr, "%|" },
	{ "%%%i%%", 'i', 0, 50LL, nullptr, "%50%" },
	{ "no conversions", '-', 0, 0LL, nullptr, "no conversions" },
	{ "%p", 'P', 0, 0LL, nullptr, "(nil)" },
};

// Runs the table row by row. The switch is needed because the types of variable arguments are
// fixed at compile time: each kind is a call of its own with the arguments cast to what the format
// reads.
TEST(Format, MatchesGlibcPrintf)
{
	const double NaN = std::numeric_limits<double>::quiet_NaN();
	for (const FFormatCase& C : GCases)
	{
		// Names the format in the failures reported from inside Format as well as in the
		// comparison below.
		SCOPED_TRACE(C.Fmt);
		std::string Got;
		// Made before the switch so that the characters stay alive while Format reads them through
		// a bare pointer. A null S becomes an empty text, which only kind s passes on.
		const FString Text = ToF(C.S ? C.S : "");
		switch (C.Kind)
		{
		case 'd':
			Got = Format(C.Fmt, C.D);
			break;
		case 'n':
			// copysign sets the sign bit itself, the one thing that separates "nan" from "-nan" in
			// the output.
			Got = Format(C.Fmt, std::copysign(NaN, 1.0));
			break;
		case 'N':
			Got = Format(C.Fmt, std::copysign(NaN, -1.0));
			break;
		case 'w':
		case 'p':
			// A "*" takes its int before the value, hence this order for width and precision
			// alike. A negative width means left alignment, so -12 gives "2.500000    |"; a
			// negative precision counts as none given, so -1 gives six places.
			Got = Format(C.Fmt, (int)C.I, C.D);
			break;
		case 'W':
			Got = Format(C.Fmt, (int)C.I, -123);
			break;
		case 'i':
			// Short conversions also get a full int and cut it themselves: 70000 under "%hd" keeps
			// its low 16 bits, 70000 - 65536 = 4464.
			Got = Format(C.Fmt, (int)C.I);
			break;
		case 'u':
			Got = Format(C.Fmt, (unsigned)C.I);
			break;
		case 'U':
			// Two different values in one call show that the second conversion takes the next
			// argument: 12648430 is 00C0FFEE and its complement FF3F0011.
			Got = Format(C.Fmt, (unsigned)C.I, ~(unsigned)C.I);
			break;
		case 'L':
			// Passed without a cast, since these formats read 64 bits; an int here would leave
			// half of the value undefined.
			Got = Format(C.Fmt, C.I);
			break;
		case 's':
			Got = Format(C.Fmt, *Text);
			break;
		case 'z':
			// The cast gives the null the pointer type that "%s" reads from the variable
			// arguments.
			Got = Format(C.Fmt, (const TCHAR*)nullptr);
			break;
		case 'c':
			Got = Format(C.Fmt, (int)C.I);
			break;
		case 'P':
			Got = Format(C.Fmt, (void*)nullptr);
			break;
		default:
			Got = Format(C.Fmt);
			break;
		}
		EXPECT_EQ(Got, C.Expected);
	}
}

// Checks which width each text conversion reads: "%s" and "%ls" take TCHARs, "%hs" takes bytes and
// widens each to the character of the same value, so the byte E9 comes out as 0xE9.
TEST(Format, TextIsWideAndNarrowOnlyWhenAskedFor)
{
	// 0x4E2D does not fit in a byte, so any detour through narrow text would lose it.
	const TCHAR Wide[] = { 'n', 0xE9, 0x4E2D, 0 };
	TCHAR Buffer[64];
	// 15 counts characters and not bytes: three texts of three, one single character and five
	// marks.
	ASSERT_EQ(appFormat(Buffer, 63, TEXT("<%s|%ls|%hs|%c>"), Wide, Wide, "ab\xE9", 0x4E2D), 15);
	const TCHAR Expected[] = { '<', 'n', 0xE9, 0x4E2D, '|', 'n',    0xE9, 0x4E2D,
		                       '|', 'a', 'b',  0xE9,   '|', 0x4E2D, '>',  0 };
	// Compared as TCHARs, because a conversion to bytes could make two different characters look
	// equal.
	EXPECT_EQ(appStrcmp(Buffer, Expected), 0);
}

// The mesh writer's line, with the values it gets: floats widened to double.
TEST(Format, VertexLine)
{
	TCHAR Buffer[128];
	// The nearest float to 123456.789 is exactly 123456.7890625, a tie at six places that goes to
	// the even digit: 123456.789062. The error of -0.1f lies beyond the sixth place and does not
	// show.
	const INT Len = appFormat(Buffer, 127, TEXT("v %f %f %f\r\n"), (double)1.5f, (double)-0.1f,
	                          (double)123456.789f);
	EXPECT_EQ(ToStd(Buffer), "v 1.500000 -0.100000 123456.789062\r\n");
	// The count includes the carriage return and line feed but not the terminator.
	EXPECT_EQ(Len, 36);
}

// The contract the growing-buffer loops rely on: the whole length when the
// text fits in MaxChars (terminated only if there is room), otherwise -1 with
// the first MaxChars characters written and nothing beyond them.
TEST(Format, LimitIsHonoured)
{
	struct FCase
	{
		INT MaxChars;
		INT Result;
		// What must stand in the buffer even when Result is -1; its length, not Result, drives the
		// checks below.
		const char* Written;
		bool Terminated;
	};
	// The whole text has 9 characters. A limit of 10 has room for the terminator too, 9 fits the
	// text alone and still succeeds, 8 fails with "abc 1234" written, and 0 writes nothing at all.
	const FCase Cases[] = {
		{ 12, 9, "abc 12345", true }, { 10, 9, "abc 12345", true }, { 9, 9, "abc 12345", false },
		{ 8, -1, "abc 1234", false }, { 4, -1, "abc ", false },     { 2, -1, "ab", false },
		{ 0, -1, "", false },
	};
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(C.MaxChars);
		// Larger than the largest limit in the table, so that characters written past a limit land
		// in the array, where the last loop finds them.
		TCHAR Buffer[16];
		// The mark occurs in none of the expected texts, so a cell that still holds it was not
		// written.
		for (TCHAR& Ch : Buffer)
			Ch = '#';
		EXPECT_EQ(appFormat(Buffer, C.MaxChars, TEXT("abc %i"), 12345), C.Result);
		const INT Written = (INT)strlen(C.Written);
		for (INT i = 0; i < Written; i++)
			EXPECT_EQ(Buffer[i], (TCHAR)C.Written[i]) << i;
		// The cell right after the text tells the outcomes apart: at limit 9 it must keep its
		// mark, since a terminator there would be a tenth character.
		EXPECT_EQ(Buffer[Written], C.Terminated ? 0 : '#');
		for (INT i = Written + 1; i < 16; i++)
			EXPECT_EQ(Buffer[i], '#') << i;
	}
}

// Stops the output inside digits, leading and trailing padding and text. The cut must leave the
// start of the full text: "%.1100f" of 3.25 cut at three gives "3.2", with no rounding to the
// shorter length.
TEST(Format, CutInsideEveryKindOfConversion)
{
	// Kind: f the double 3.25, s the text "abc", x the number 0xABCD.
	struct FCase
	{
		const char* Fmt;
		char Kind;
		// Must be below both the full length of the text and the size of the buffer, because the
		// checks expect -1 and read the cell at this index.
		INT MaxChars;
		const char* Written;
	};
	// The widths and precisions of 2147483647 ask for a text longer than a 32-bit count can hold,
	// so the formatter has to stop at the limit and cannot build the text first. "%10f" puts two
	// spaces before the 8 characters of 3.250000, which makes "  3" at limit 3.
	const FCase Cases[] = {
		{ "%f", 'f', 4, "3.25" },
		{ "%10f", 'f', 3, "  3" },
		{ "%.1100f", 'f', 3, "3.2" },
		{ "%.2147483647f", 'f', 3, "3.2" },
		{ "%2147483647.2147483647e", 'f', 4, "    " },
		{ "%s", 's', 2, "ab" },
		{ "%-8s", 's', 5, "abc  " },
		{ "%08X", 'x', 3, "000" },
	};
	const FString Abc = ToF("abc");
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(C.Fmt);
		TCHAR Buffer[16];
		for (TCHAR& Ch : Buffer)
			Ch = '#';
		const FString Fmt = ToF(C.Fmt);
		// A separate call for each kind, as the argument types differ; 0xABCDu is unsigned to
		// match "%X".
		const INT Result = C.Kind == 's'   ? appFormat(Buffer, C.MaxChars, *Fmt, *Abc)
		                   : C.Kind == 'x' ? appFormat(Buffer, C.MaxChars, *Fmt, 0xABCDu)
		                                   : appFormat(Buffer, C.MaxChars, *Fmt, 3.25);
		EXPECT_EQ(Result, -1);
		for (INT i = 0; i < C.MaxChars; i++)
			EXPECT_EQ(Buffer[i], (TCHAR)C.Written[i]) << i;
		EXPECT_EQ(Buffer[C.MaxChars], '#');
	}
}

// Precisions beyond the last digit a double can have, with widths.
TEST(Format, HugePrecision)
{
	// The smallest positive double, 2^-1074. Its exact decimal form has 1074 places, so a
	// precision of 1100 asks for 26 more.
	const std::string Tiny = Format("%.1100f", 4.9406564584124654e-324);
	// Stops the test on a wrong length, since substr throws when its start lies past the end. 1102
	// is "0." and 1100 places.
	ASSERT_EQ(Tiny.size(), 1102u);
	EXPECT_EQ(Tiny.substr(0, 2 + 323 + 12), "0." + std::string(323, '0') + "494065645841");
	// The last eight exact digits end at place 1074; from there to place 1100 only zeros may
	// follow.
	EXPECT_EQ(Tiny.substr(2 + 1074 - 8), "47265625" + std::string(26, '0'));
	// "-1." and 1100 zeros make 1103 characters, so a width of 1110 leaves 7 spaces in front.
	const std::string Padded = Format("%1110.1100f|", -1.0);
	EXPECT_EQ(Padded, std::string(7, ' ') + "-1." + std::string(1100, '0') + "|");
	EXPECT_EQ(Format("%.1000e", 1.0), "1." + std::string(1000, '0') + "e+00");
	// "#" keeps the trailing zeros: 900 significant digits are the 1 and 899 zeros. Without it, as
	// in the next check, they are dropped and even the largest precision gives a short text.
	EXPECT_EQ(Format("%#.900g", 1.0), "1." + std::string(899, '0'));
	EXPECT_EQ(Format("%.2147483647g", 3.25), "3.25");
}

// The fast conversion of floats against an independent exact one, over the
// whole range of float exponents and every precision it serves.
TEST(Format, FixedDigitsOfFloatsAreExact)
{
	// A fixed seed, so that a failure comes back in the next run.
	std::mt19937 Random(12345);
	char Expected[2048];
	for (int i = 0; i < 60000; i++)
	{
		// Random bits, not random values, spread the floats evenly over the exponents. The
		// infinities and NaNs among them are skipped, as the table above covers their texts.
		const uint32_t Bits = Random();
		float F;
		memcpy(&F, &Bits, 4);
		if (!std::isfinite(F))
			continue;
		const int Precision = i % 20;
		// Every third value is a float times 1025/1024, which gives doubles with more significant
		// bits than a float has.
		const double D = i % 3 ? (double)F : (double)F * (1.0 + 1.0 / 1024);
		const std::to_chars_result R = std::to_chars(Expected, Expected + sizeof(Expected) - 1, D,
		                                             std::chars_format::fixed, Precision);
		// to_chars writes no terminator. The one character held back from its range leaves room
		// for the zero put at its end.
		ASSERT_EQ(R.ec, std::errc());
		*R.ptr = 0;
		ASSERT_EQ(Format("%.*f", Precision, D), Expected) << Precision;
	}
}

// With a C library that prints like glibc (probed, since the Windows one does
// not), random doubles in every notation compare directly.
TEST(Format, AgreesWithGlibcLikeHost)
{
	char Probe[64];
	snprintf(Probe, sizeof(Probe), "%f|%p", -std::numeric_limits<double>::quiet_NaN(),
	         (void*)nullptr);
	// Both parts are left open by the C standard, the sign of a NaN and the text of a null
	// pointer. The random bits below include NaNs, so a library that prints them differently would
	// fail here for no fault of the formatter.
	if (std::string(Probe) != "-nan|(nil)")
		GTEST_SKIP() << "the host C library does not print like glibc";

	// Each format takes exactly one double, as both calls below pass. There are 17 of them, and 17
	// shares no factor with 4, so every format also meets the values near 1 that come every fourth
	// round.
	const char* Formats[] = { "%f",    "%.0f",    "%.3f",      "%.17f",   "%.25f", "%e",
		                      "%.0e",  "%.20E",   "%g",        "%.0g",    "%.17g", "%#g",
		                      "%#.3G", "%+12.4f", "% -14.2e|", "%015.3f", "%.340f" };
	std::mt19937_64 Random(777);
	char Expected[4096];
	for (int i = 0; i < 40000; i++)
	{
		uint64_t Bits = Random();
		// The mask keeps the sign and the 52 fraction bits. The new exponent field runs from 983
		// to 1062, which is 2^-40 to 2^39; fully random exponents would seldom land there.
		if (i % 4 == 0) // values near 1 as well as over the whole range
			Bits = (Bits & 0x800FFFFFFFFFFFFFull)
			       | ((uint64_t)(1023 - 40 + (int)(Random() % 80)) << 52);
		double D;
		memcpy(&D, &Bits, 8);
		const char* Fmt = Formats[i % ARRAY_COUNT(Formats)];
		snprintf(Expected, sizeof(Expected), Fmt, D);
		ASSERT_EQ(Format(Fmt, D), Expected) << Fmt << " " << std::hexfloat << D;
	}
}

} // namespace

namespace
{
// The characters from Start to End, as bytes.
std::string Narrow(const TCHAR* Start, const TCHAR* End)
{
	// Takes the low byte of each character, which is enough for the ASCII that numbers consist of.
	// The end comes from the pointer, so the text needs no terminator.
	std::string Text;
	for (const TCHAR* C = Start; C < End; C++)
		Text += (char)*C;
	return Text;
}

// Runs one of the two conversions, which share a signature and return the end of what they wrote,
// so both are read out in the same way.
std::string FixedText(TCHAR* (*Put)(TCHAR*, DOUBLE, INT), DOUBLE Value, INT Precision)
{
	// The largest double has 309 digits before the point, which leaves 91 characters for the sign,
	// the point and the places.
	TCHAR Buffer[400];
	return Narrow(Buffer, Put(Buffer, Value, Precision));
}

std::string PutFixedText(DOUBLE Value, INT Precision)
{
	return FixedText(&appPutFixed, Value, Precision);
}

// The reference side of the comparisons below.
std::string PutFixedGeneralText(DOUBLE Value, INT Precision)
{
	return FixedText(&appPutFixedGeneral, Value, Precision);
}

// The fixed-point conversion that "%f" and the OBJ writer share, against the
// formatter's general conversion: random floats (every exponent, both signs,
// the non-finite ones), doubles near the 64-bit limit of the fast path, and
// the edges of rounding, at every precision it serves. (Every float at six
// places is checked once by bench/FixedCheck.)
TEST(Format, FixedPointAgreesWithTheGeneralConversion)
{
	// Literal texts for both conversions: comparing them only with each other would miss an error
	// they share.
	struct
	{
		DOUBLE Value;
		INT Precision;
		const char* Text;
	} Fixed[] = {
		{ 0.5, 0, "0" },
		{ 1.5, 0, "2" },
		{ -0.0, 6, "-0.000000" },
		{ 0.0078125, 6, "0.007812" },
		{ 0.0234375, 6, "0.023438" },
		{ 18446744073709.55, 6, "18446744073709.550781" },
		{ 1.0 / 3, 18, "0.333333333333333315" },
		{ std::numeric_limits<double>::infinity(), 6, "inf" },
		{ -std::numeric_limits<double>::quiet_NaN(), 6, "-nan" },
	};
	for (const auto& C : Fixed)
	{
		EXPECT_EQ(PutFixedText(C.Value, C.Precision), C.Text) << C.Value;
		EXPECT_EQ(PutFixedGeneralText(C.Value, C.Precision), C.Text) << C.Value;
	}

	std::mt19937 Random(20240519);
	for (int i = 0; i < 200000; i++)
	{
		const uint32_t Bits = Random();
		float F;
		memcpy(&F, &Bits, 4);
		// Three rounds in four use the six places of "%f"; the others draw any precision from 0 up
		// to and including the maximum.
		const INT Precision = i % 4 ? 6 : (INT)(Random() % (FIXED_POINT_MAX_PRECISION + 1));
		ASSERT_EQ(PutFixedText(F, Precision), PutFixedGeneralText(F, Precision))
		    << std::hex << Bits << " at " << std::dec << Precision;
	}
	// The float's own conversion at six places (every float is checked once
	// by bench/FixedCheck): random bit patterns, mesh-like magnitudes, and
	// both sides of where it leaves 32-bit division (2^32 / 10^6) and gives
	// up (2^29), subnormals and ties.
	// Made as TCHARs and as bytes (a file's text), which must not differ.
	const auto FloatText = [](FLOAT F)
	{
		TCHAR Buffer[400];
		ANSICHAR Bytes[400];
		const std::string Wide = Narrow(Buffer, appPutFloatFixed(Buffer, F));
		const std::string Narrowed(Bytes, appPutFloatFixed(Bytes, F));
		// When the two forms differ, the returned text holds both. It cannot equal a number's
		// text, so the caller's comparison fails and prints them.
		return Wide == Narrowed ? Wide : "as bytes " + Narrowed + ", as TCHARs " + Wide;
	};
	std::uniform_real_distribution<float> MeshLike(-5000.0f, 5000.0f);
	for (int i = 0; i < 200000; i++)
	{
		const uint32_t Bits = Random();
		float F;
		memcpy(&F, &Bits, 4);
		// Odd rounds keep the raw bit pattern, even ones take a magnitude as in a mesh, which raw
		// bits seldom give.
		F = i % 2 ? F : MeshLike(Random);
		ASSERT_EQ(FloatText(F), PutFixedGeneralText(F, 6)) << std::hexfloat << F;
	}
	// Each edge is tried with the nearest float on either side, so a limit that is off by one
	// float shows. The neighbours of -0.0f are the smallest subnormals of both signs.
	for (const float Edge : { 4294.967296f, 4294.9673f, 536870912.0f, 536870880.0f, 999.99994f,
	                          1000.0f, 1e6f, -999999.94f, 1e-45f, -1.1754942e-38f, 0.0078125f,
	                          0.0234375f, 9.9999995e-7f, 5e-7f, 1e38f, -0.0f })
		for (const float F :
		     { std::nextafter(Edge, -HUGE_VALF), Edge, std::nextafter(Edge, HUGE_VALF) })
			EXPECT_EQ(FloatText(F), PutFixedGeneralText(F, 6)) << std::hexfloat << F;
	EXPECT_EQ(FloatText(std::numeric_limits<float>::infinity()), "inf");
	EXPECT_EQ(FloatText(-0.0f), "-0.000000");
	EXPECT_EQ(FloatText(0.0234375f), "0.023438");

	// The digits of a count, as the face lines and the integer parts put them.
	for (const DWORD V : { 0u, 7u, 10u, 99u, 100u, 999u, 1000u, 1001u, 9999u, 10000u, 65536u,
	                       999999u, 1000000u, 4294967295u })
	{
		TCHAR Buffer[16];
		ANSICHAR Bytes[16];
		// The largest value, 4294967295, has ten digits, so 16 characters suffice. The list steps
		// over the changes in length, and 1001 and 10000 have zeros inside or at the end that must
		// not be lost.
		EXPECT_EQ(Narrow(Buffer, appPutDecimal(Buffer, V)), std::to_string(V));
		EXPECT_EQ(std::string(Bytes, appPutDecimal(Bytes, V)), std::to_string(V));
	}

	// Doubles on both sides of 2^64 / 10^Precision, where the fast path gives up.
	for (int i = 0; i < 20000; i++)
	{
		const INT Precision = i % (FIXED_POINT_MAX_PRECISION + 1);
		// At this size the value times 10^Precision reaches 2^64 and no longer fits in 64 bits;
		// for six places that is about 18446744073709.55.
		const DOUBLE Limit = 18446744073709551616.0 / std::pow(10.0, Precision);
		// Scales the limit by 0.5 to 1.499 in steps of a thousandth, so that about half of the
		// values fall on each side, with the sign changing every round.
		const DOUBLE D = Limit * (0.5 + (Random() % 1000) / 1000.0) * (i % 2 ? -1 : 1);
		ASSERT_EQ(PutFixedText(D, Precision), PutFixedGeneralText(D, Precision))
		    << std::hexfloat << D << " at " << Precision;
	}
}
} // namespace
