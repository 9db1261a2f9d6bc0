// FString capacities and operations, and the free text functions beside it.
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// Checks the buffer sizes and results of FString, then the app functions that format, search,
// parse, compare and copy text. Case tables hold plain char literals, which F passes to ToF to get
// an FString, and ToStd brings results back for comparison. The size checks rest on one model: Num
// counts the terminator, an empty text normally has Num 0 and no buffer, appending leaves slack,
// and construction, assignment, joining and formatting allocate exactly Num. The tests share no
// state, so they can run in any order.
FString F(const char* Text)
{
	return ToF(Text);
}

TEST(String, AppendGrowsInPlace)
{
	FString S;
	S += TEXT("ab");
	EXPECT_EQ(S.Num(), 3);
	// Growth reserves 3/8 of the new Num, rounded down, plus 32: for Num 3 that is 3 + 1 + 32 =
	// 36.
	EXPECT_EQ(S.GetMax(), 36);
	const void* Before = S.GetData();
	S += TEXT("c");
	EXPECT_EQ(S.Num(), 4);
	EXPECT_EQ(S.GetMax(), 36);
	EXPECT_EQ(S.GetData(), Before);
	S += TEXT("");
	EXPECT_EQ(S.Num(), 4);
	EXPECT_EQ(ToStd(S), "abc");

	// The old terminator is reused: 3 + 34 characters plus one terminator.
	S += *F(std::string(34, 'x').c_str());
	// 38 no longer fits the 36 slots, so this append has to grow the buffer again.
	EXPECT_EQ(S.Num(), 38);
	EXPECT_EQ(S.GetMax(), 38 + 14 + 32);
	EXPECT_EQ(S.Len(), 37);

	// Appending the string's own text, which the growth may move.
	FString Self(TEXT("0123456789012345678901234567890123"));
	// The constructor leaves 35 slots without slack and the result needs 69, so the buffer must
	// grow while the source pointer still refers to the old one.
	Self += *Self;
	EXPECT_EQ(ToStd(Self), "01234567890123456789012345678901230123456789012345678901234567890123");
}

TEST(String, ConstructionAndAssignment)
{
	const FString Empty(TEXT(""));
	EXPECT_EQ(Empty.Num(), 0);
	EXPECT_EQ(Empty.GetData(), nullptr);
	// Without a buffer, operator* must still yield a readable terminator, because the text
	// functions take its result directly.
	EXPECT_NE(*Empty, nullptr);
	EXPECT_EQ(**Empty, 0);

	FString S(TEXT("hello"));
	EXPECT_EQ(S.Num(), 6);
	EXPECT_EQ(S.GetMax(), 6);

	S += TEXT("!"); // now with slack
	const void* Buffer = S.GetData();
	// The slack makes a needless reallocation visible: a rebuilt buffer would shrink to exactly
	// Num.
	const INT Max = S.GetMax();
	S = *S; // its own text: nothing happens
	EXPECT_EQ(S.GetData(), Buffer);
	EXPECT_EQ(S.GetMax(), Max);
	EXPECT_EQ(ToStd(S), "hello!");

	// The source lies in the buffer being replaced, so its characters must be taken before that
	// buffer is released. Three characters and a terminator give the capacity of 4.
	S = *S + 3; // a text inside its own buffer
	EXPECT_EQ(ToStd(S), "lo!");
	EXPECT_EQ(S.GetMax(), 4);

	S = TEXT("abcdefgh");
	EXPECT_EQ(S.Num(), 9);
	EXPECT_EQ(S.GetMax(), 9);

	// Assigning an empty text gives the buffer up instead of keeping a lone terminator.
	S = TEXT("");
	EXPECT_EQ(S.Num(), 0);
	EXPECT_EQ(S.GetMax(), 0);
	EXPECT_EQ(S.GetData(), nullptr);

	FString Slack(TEXT("x"));
	Slack += TEXT("yz");
	const FString Copy(Slack);
	EXPECT_EQ(Copy.GetMax(), 4);
	FString Assigned(TEXT("something longer"));
	Assigned = Slack;
	EXPECT_EQ(Assigned.GetMax(), 4);
	EXPECT_TRUE(Assigned == Slack);
}

// A string holding only its terminator (an empty file's text) is empty.
TEST(String, TerminatorOnlyIsEmpty)
{
	FString S;
	// Adding a raw element by hand gives Num 1, a state that construction from an empty text does
	// not produce.
	S.Add(1);
	S[0] = 0;
	EXPECT_EQ(S.Len(), 0);
	EXPECT_TRUE(S.IsEmpty());
	EXPECT_EQ(ToStd(S + TEXT("ab")), "ab");
	EXPECT_EQ(S.JoinPath(TEXT("x")).Num(), 2); // no separator for Num 1
}

TEST(String, ConcatJoinPathLeftFind)
{
	FString Grown(TEXT("ab"));
	Grown += TEXT("c"); // slack in the source must not reach the results
	const FString Sum = Grown + TEXT("de");
	EXPECT_EQ(ToStd(Sum), "abcde");
	EXPECT_EQ(Sum.GetMax(), 6);
	EXPECT_EQ(ToStd(TEXT("<") + Grown), "<abc");

	struct FJoin
	{
		const char* Dir;
		const char* Name;
		const char* Joined;
	};
	// A backslash is added only after a directory that is not empty and does not already end in
	// one. An empty name does not suppress it, hence "dir\\" in the last row.
	const FJoin Joins[] = {
		{ "", "x", "x" },           { "dir", "x", "dir\\x" },
		{ "dir\\", "x", "dir\\x" }, { "C:\\Tools\\", "Pkg", "C:\\Tools\\Pkg" },
		{ "dir", "", "dir\\" },
	};
	for (const FJoin& J : Joins)
	{
		const FString Joined = F(J.Dir).JoinPath(*F(J.Name));
		EXPECT_EQ(ToStd(Joined), J.Joined) << J.Dir << " + " << J.Name;
		EXPECT_EQ(Joined.GetMax(), Joined.Num());
	}

	struct FLeft
	{
		INT Count;
		const char* Result;
	};
	// The count is clamped to the range from 0 to the length: -5 gives nothing and 100 gives all
	// three characters.
	const FLeft Lefts[] = { { -5, "" }, { 0, "" }, { 2, "ab" }, { 3, "abc" }, { 100, "abc" } };
	for (const FLeft& L : Lefts)
	{
		const FString Left = Grown.Left(L.Count);
		EXPECT_EQ(ToStd(Left), L.Result) << L.Count;
		EXPECT_EQ(Left.GetMax(), Left.Num()) << L.Count;
		EXPECT_EQ(Left.GetData() == nullptr, *L.Result == 0) << L.Count;
	}

	// Find returns the zero-based index of the first match, or -1, and is case-sensitive.
	EXPECT_EQ(F("Pkg.Ext.More").Find(TEXT(".")), 3);
	EXPECT_EQ(F("Pkg").Find(TEXT(".")), -1);
	EXPECT_EQ(F("Pkg.Ext.More").Find(TEXT("More")), 8);
	EXPECT_EQ(F("Pkg.Ext.More").Find(TEXT("more")), -1);
	EXPECT_EQ(F("").Find(TEXT("a")), -1);
}

TEST(String, PrintfBuildsExactStringsOfAnyLength)
{
	const FString Long(*F(std::string(5000, 'q').c_str()));
	const FString Printed = FString::Printf(TEXT("[%s]%i"), *Long, 42);
	// 5000 characters, two brackets and two digits make 5004; the terminator makes the capacity
	// 5005.
	EXPECT_EQ(Printed.Len(), 5004);
	EXPECT_EQ(Printed.GetMax(), 5005);
	EXPECT_EQ(ToStd(Printed), "[" + std::string(5000, 'q') + "]42");

	// Right at the first working size: 1023 characters fit, 1024 need a second round.
	for (INT Len : { 1022, 1023, 1024, 2047, 2048 })
	{
		const FString Text(*F(std::string(Len, 'z').c_str()));
		const FString P = FString::Printf(TEXT("%s"), *Text);
		EXPECT_EQ(P.Len(), Len);
		EXPECT_TRUE(P == Text);
	}

	const FString Empty = FString::Printf(TEXT("%s"), TEXT(""));
	EXPECT_EQ(Empty.Num(), 0);
	EXPECT_EQ(Empty.GetData(), nullptr);
}

TEST(String, SprintfCutsAt1023Characters)
{
	struct FCase
	{
		INT Len;
		INT Result;
		INT Kept;
	};
	// Text that does not fit returns -1, yet the buffer still holds the first 1023 characters,
	// terminated.
	const FCase Cases[] = { { 5, 5, 5 },
		                    { 1022, 1022, 1022 },
		                    { 1023, 1023, 1023 },
		                    { 1024, -1, 1023 },
		                    { 3000, -1, 1023 } };
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(C.Len);
		// Larger than the 1024 slots appSprintf may fill, so the '#' at index 1024 reveals a write
		// past them.
		TCHAR Buffer[1100];
		for (TCHAR& Ch : Buffer)
			Ch = '#';
		const FString Text(*F(std::string(C.Len, 'k').c_str()));
		EXPECT_EQ(appSprintf(Buffer, TEXT("%s"), *Text), C.Result);
		EXPECT_EQ(appStrlen(Buffer), C.Kept);
		EXPECT_EQ(Buffer[1024], '#');
	}
	TCHAR Buffer[1024];
	EXPECT_EQ(appSprintf(Buffer, TEXT("%s=%i"), TEXT("Key"), -7), 6);
	EXPECT_EQ(ToStd(Buffer), "Key=-7");
}

TEST(String, FindToken)
{
	struct FCase
	{
		const char* Text;
		const char* Word;
		INT Index;
	};
	// A match ignores case and must not follow a letter or digit. The end of the word is not
	// checked, so LOG is found within LOGGING.
	const FCase Cases[] = {
		{ "-LOG", "log", 1 },       { "XLOG", "log", -1 },
		{ "A-LOGGING", "LOG", 2 },  { "log", "LOG", 0 },
		{ "a9log -log", "log", 7 }, // after a digit: not a word start
		{ "_log", "log", 1 },       // '_' is not a letter or digit
		{ "lo", "log", -1 },        { "x cpuspeed=2", "CPUSPEED=", 2 },
		{ "", "log", -1 },
	};
	for (const FCase& C : Cases)
	{
		const FString Text = F(C.Text);
		const TCHAR* Found = appFindToken(*Text, *F(C.Word));
		EXPECT_EQ(Found ? (INT)(Found - *Text) : -1, C.Index) << C.Text << " / " << C.Word;
	}
}

TEST(String, ParseFloat)
{
	struct FCase
	{
		const char* Text;
		bool Found;
		FLOAT Value;
	};
	// Parsing skips spaces after the key and stops at the first character that is not part of the
	// number. A key without a number counts as found and gives 0.
	const FCase Cases[] = {
		{ "pkg.u CPUSPEED=2400", true, 2400.0f },
		{ "-cpuspeed=1.5GHz", true, 1.5f },
		{ "CPUSPEED= 3e2", true, 300.0f },
		{ "CPUSPEED=", true, 0.0f },
		{ "CPUSPEED=0.1", true, 0.1f },
		{ "XCPUSPEED=3", false, -1.0f },
		{ "pkg.u", false, -1.0f },
	};
	for (const FCase& C : Cases)
	{
		// Must still be -1 after a failed search, which shows that the output is written only when
		// the key is found.
		FLOAT Value = -1.0f;
		EXPECT_EQ(appParseFloat(*F(C.Text), TEXT("CPUSPEED="), Value) != 0, C.Found) << C.Text;
		EXPECT_EQ(Value, C.Value) << C.Text;
	}
}

TEST(String, NumbersFromText)
{
	struct FInt
	{
		const char* Text;
		INT Value;
	};
	// Values outside the 32-bit range saturate at its ends instead of wrapping, and text without a
	// number gives 0.
	const FInt Ints[] = {
		{ "42", 42 },
		{ "  -17x", -17 },
		{ "\t+8", 8 },
		{ "", 0 },
		{ "abc", 0 },
		{ "2147483647", 2147483647 },
		{ "-2147483648", -2147483647 - 1 },
		{ "99999999999", 2147483647 },
		{ "-99999999999", -2147483647 - 1 },
	};
	for (const FInt& C : Ints)
		EXPECT_EQ(appAtoi(*F(C.Text)), C.Value) << C.Text;

	struct FFloat
	{
		const char* Text;
		FLOAT Value;
	};
	const FFloat Floats[] = {
		{ "1.5", 1.5f },
		{ "  -0.25e1", -2.5f },
		{ "3.4028235e38", 3.4028235e38f },
		{ "0.1", 0.1f },
		// Rounded to double first (exactly 1 + 2^-24), then to float: the tie
		// goes to 1, where a direct conversion to float would give 1 + 2^-23.
		{ "1.00000005960464477539062501", 1.0f },
		{ "junk", 0.0f },
	};
	for (const FFloat& C : Floats)
		EXPECT_EQ(appAtof(*F(C.Text)), C.Value) << C.Text;
}

TEST(String, ComparesFoldOnlyAsciiLetters)
{
	struct FCase
	{
		const char* A;
		const char* B;
		INT Sign;
	};
	// The '_' row tells the folding direction: '_' lies between 'A' and 'a', so folding to upper
	// case would reverse the sign.
	const FCase Cases[] = {
		{ "StaticMesh", "STATICMESH", 0 },
		{ "a_b", "aab", -1 }, // letters compare in lower case: '_' < 'a'
		{ "a1b", "aab", -1 },
		{ "abc", "ab", 1 },
		{ "\xC3\xA9", "\xC3\x89", 1 }, // U+00E9 and U+00C9 are not folded
		{ "", "", 0 },
	};
	for (const FCase& C : Cases)
	{
		const INT R = appStricmp(*F(C.A), *F(C.B));
		// Only the sign is compared, since the size of the difference is not fixed.
		EXPECT_EQ((R > 0) - (R < 0), C.Sign) << C.A << " / " << C.B;
	}
	EXPECT_EQ(appStrnicmp(TEXT("LOGGING"), TEXT("log"), 3), 0);
	// The fourth character sets 'G' against the terminator, so the texts differ.
	EXPECT_NE(appStrnicmp(TEXT("LOGGING"), TEXT("log"), 4), 0);
	EXPECT_LT(appStrcmp(TEXT("A"), TEXT("a")), 0);
	EXPECT_EQ(appToUpper(0xE9), 0xE9);
	EXPECT_EQ(appToLower('Q'), 'q');
}

TEST(String, CopyAndSearchHelpers)
{
	TCHAR Buffer[8];
	for (TCHAR& Ch : Buffer)
		Ch = '#';
	// The count includes the terminator: 5 slots hold "abcd" and a zero, and slot 5 stays
	// untouched.
	appStrncpy(Buffer, TEXT("abcdefghij"), 5);
	EXPECT_EQ(ToStd(Buffer), "abcd");
	EXPECT_EQ(Buffer[5], '#');
	appStrcpy(Buffer, TEXT("ab"));
	appStrcat(Buffer, TEXT("cd"));
	EXPECT_EQ(ToStd(Buffer), "abcd");

	const TCHAR* Path = TEXT("a\\b\\c.obj");
	EXPECT_EQ(appStrchr(Path, '\\') - Path, 1);
	EXPECT_EQ(appStrrchr(Path, '\\') - Path, 3);
	EXPECT_EQ(appStrchr(Path, 'z'), nullptr);
	EXPECT_EQ(appStrstr(Path, TEXT("c.o")) - Path, 4);
	EXPECT_EQ(appStrstr(Path, TEXT("c.x")), nullptr);
}

TEST(String, AnsiRoundTrip)
{
	const TCHAR* Text = TEXT("Assertion: Index>=0 C:\\Tools");
	// Each direction is checked against a literal, so errors that cancel out over a round trip
	// would still show.
	EXPECT_STREQ(appToAnsi(Text), "Assertion: Index>=0 C:\\Tools");
	EXPECT_EQ(appStrcmp(appFromAnsi("Core\\Inc\\UnTemplate"), TEXT("Core\\Inc\\UnTemplate")), 0);
	EXPECT_STREQ(appToAnsi(TEXT("")), "");
	EXPECT_EQ(*appFromAnsi(""), 0);
}

} // namespace
