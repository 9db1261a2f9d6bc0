// The text encodings and the worker memory: code points out of UTF-16 (lone
// surrogates included), UTF-8 in and out, the JSON writer's commas, escapes
// and numbers, and the C-heap memory that fails softly.
#include "TestSupport.h"

#include "UnJobPool.h"
#include "UnText.h"
#include "UnWorkerMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Relies on appNextCodePoint moving P past what it read: the loop has no step of its own and ends
// at the terminating zero, so a zero inside Text would cut the result short.
std::string Utf8Of(const std::u16string& Text)
{
	std::string Out;
	for (const TCHAR* P = Text.c_str(); *P;)
	{
		char Bytes[4];
		Out.append(Bytes, size_t(appEncodeUtf8(appNextCodePoint(P), Bytes)));
	}
	return Out;
}

std::string Json(FJsonWriter& Writer)
{
	EXPECT_TRUE(Writer.Ok());
	return std::string(Writer.Data(), size_t(Writer.Len()));
}
} // namespace

TEST(Text, CodePointsAndUtf8)
{
	struct FCase
	{
		std::u16string In;
		std::string Utf8;
	} Cases[] = {
		{ u"abc", "abc" },
		{ u"\u00e9", "\xc3\xa9" },
		{ u"\u20ac", "\xe2\x82\xac" },
		{ u"\U0001F600", "\xf0\x9f\x98\x80" },
		// Lone halves, at the end and before another character, read as U+FFFD.
		{ u"a\xD800", "a\xef\xbf\xbd" },
		{ u"\xDC00x", "\xef\xbf\xbdx" },
		{ u"\xD800\xD800\xDC00", "\xef\xbf\xbd\xf0\x90\x80\x80" },
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Utf8Of(Case.In), Case.Utf8);
		// The length is counted apart from the encoder and has to agree with it, replacements
		// included: "a" plus a lone half is 2 units in and 1 + 3 = 4 bytes out.
		EXPECT_EQ(appUtf8Length(Case.In.c_str(), INT(Case.In.size())), INT(Case.Utf8.size()));
	}
	// A pair cut by the end of a counted text is a lone half.
	const TCHAR Pair[] = u"\U0001F600";
	const TCHAR* P = Pair;
	// The end pointer sits between the two halves. The second half is there in memory, but it must
	// be neither read nor stepped over, so P moves by one unit.
	EXPECT_EQ(appNextCodePoint(P, Pair + 1), UNICODE_REPLACEMENT);
	EXPECT_EQ(P, Pair + 1);
}

TEST(Text, JsonPlacesItsCommasAndColons)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.Key("a").Int(1);
	Writer.Key("list").BeginArray();
	Writer.Int(-2);
	Writer.BeginObject();
	Writer.EndObject();
	Writer.BeginArray();
	Writer.EndArray();
	Writer.Bool(1);
	Writer.Null();
	Writer.EndArray();
	Writer.Key("b").String(u"x");
	Writer.EndObject();
	EXPECT_EQ(Json(Writer), R"({"a":1,"list":[-2,{},[],true,null],"b":"x"})");
}

TEST(Text, JsonStringsAndNumbers)
{
	FJsonWriter Writer;
	Writer.BeginArray();
	Writer.String(u"q\"b\\s/\n\r\t\x01\x1f\u00e9\U0001F600\xD800");
	// The literal is split because a hex escape takes every hex digit that follows: "\x01b" in one
	// piece would be the single character 0x1B.
	Writer.String(u"a\x01"
	              u"b",
	              EJsonControls::Underscore);
	// A null string is written as an empty one, not as the JSON word null.
	Writer.String(nullptr);
	Writer.StringUtf8("caf\xc3\xa9\"\x02", -1);
	// The float is widened to double first, so the digits are those of the nearest float to 0.1,
	// not "0.1".
	Writer.Double(0.1f);
	Writer.Double(1e300);
	Writer.Double(-0.0);
	// JSON has no notation for NaN, so null takes its place.
	Writer.Double(std::numeric_limits<double>::quiet_NaN());
	Writer.Int(INT64_MIN);
	Writer.EndArray();
	EXPECT_EQ(Json(Writer),
	          "[\"q\\\"b\\\\s/\\n\\r\\t\\u0001\\u001f\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd\","
	          "\"a_b\",\"\",\"caf\xc3\xa9\\\"\\u0002\","
	          "0.10000000149011612,1e+300,-0,null,-9223372036854775808]");
}

TEST(Text, JsonPadsAndHandsItsTextOver)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.Key("k").Int(7);
	Writer.EndObject();
	// {"k":7} is 7 bytes long, so one space brings it to 8, the next multiple of 4.
	Writer.Pad(4);
	SQWORD Bytes = 0;
	char* Text = Writer.Take(Bytes);
	ASSERT_NE(Text, nullptr);
	EXPECT_EQ(std::string(Text, size_t(Bytes)), "{\"k\":7} ");
	// The caller owns the text after Take and releases it with free; the writer is left empty.
	free(Text);
	EXPECT_EQ(Writer.Len(), 0);

	FJsonWriter Odd;
	Odd.Int(12345);
	Odd.Pad(4);
	EXPECT_EQ(Json(Odd), "12345   ");
}

TEST(WorkerMemory, ScopeAndArrayFailSoftlyAndStayFailed)
{
	FMemScope Scope;
	INT* Ints = Scope.Alloc<INT>(1000);
	ASSERT_NE(Ints, nullptr);
	Ints[999] = 5;
	EXPECT_EQ(reinterpret_cast<PTRINT>(Scope.Alloc(3)) % alignof(double), 0u);
	EXPECT_FALSE(Scope.Failed());
	// A count whose bytes do not fit is a failure, never a short block.
	EXPECT_EQ(Scope.Alloc<double>(SQWORD(1) << 62), nullptr);
	EXPECT_TRUE(Scope.Failed());
	// Even a request this small is refused after a failure, until FreeAll clears the state.
	EXPECT_EQ(Scope.Alloc<INT>(1), nullptr);
	Scope.FreeAll();
	EXPECT_FALSE(Scope.Failed());
	EXPECT_NE(Scope.Alloc<INT>(1), nullptr);

	TCHeapArray<INT> Array;
	for (INT i = 0; i < 10000; i++)
		ASSERT_TRUE(Array.Add(i));
	INT* More = Array.AddUninitialized(5);
	ASSERT_NE(More, nullptr);
	More[4] = -1;
	EXPECT_EQ(Array.Num(), 10005);
	EXPECT_EQ(Array[9999], 9999);
	EXPECT_EQ(Array[10004], -1);
	Array.Truncate(3);
	EXPECT_EQ(Array.Num(), 3);
	EXPECT_FALSE(Array.Reserve(SQWORD(1) << 62));
	EXPECT_TRUE(Array.Failed());
	EXPECT_FALSE(Array.Add(1));
	SQWORD Count = 0;
	// A failed array hands over nothing, so the three elements still in it cannot pass for a
	// complete result.
	EXPECT_EQ(Array.Take(Count), nullptr);
}

TEST(ParallelFor, EveryItemOnceForEveryShapeOfShare)
{
	struct FCase
	{
		INT Num, Share, Threads;
	} Cases[] = {
		{ 0, 4, 4 }, { 1, 4, 4 }, { 7, 1, 3 }, { 100, 7, 4 }, { 100, 100, 8 }, { 5, 0, 2 }
	};
	for (const FCase& Case : Cases)
	{
		std::vector<std::atomic<int>> Seen(size_t(Case.Num));
		std::atomic<int> Calls{ 0 };
		appParallelFor(Case.Num, Case.Share, Case.Threads,
		               [&](INT First, INT End)
		               {
			               Calls++;
			               for (INT i = First; i < End; i++)
				               Seen[size_t(i)]++;
		               });
		for (INT i = 0; i < Case.Num; i++)
			EXPECT_EQ(Seen[size_t(i)].load(), 1) << Case.Num << "/" << Case.Share << " item " << i;
		if (Case.Num && Case.Share > 0)
		{
			// The share count rounds up: 100 items in shares of 7 take (100 + 6) / 7 = 15 calls,
			// the last with 2 items. For a share of 0 only the coverage is checked.
			EXPECT_EQ(Calls.load(), (Case.Num + Case.Share - 1) / Case.Share);
		}
	}
}

TEST(ScopeLock, HoldsTheMutexForItsScope)
{
	PlatMutex Mutex = PlatCreateMutex();
	INT Counter = 0;
	// Eight shares of one item each add 10000. Counter is a plain INT, so increments that
	// overlapped could get lost and leave the total below 80000.
	appParallelFor(8, 1, 8,
	               [&](INT, INT)
	               {
		               for (INT i = 0; i < 10000; i++)
		               {
			               FScopeLock Lock(Mutex);
			               Counter++;
		               }
	               });
	EXPECT_EQ(Counter, 80000);
	PlatDestroyMutex(Mutex);
}
