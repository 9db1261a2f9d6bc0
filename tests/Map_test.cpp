// Hash maps: lazy buckets, growth and shrink thresholds, duplicate keys,
// the statistics dump, and maps nested in maps and arrays.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
typedef TMap<FString, FString> FStringMap;

FString Key(int i)
{
	return ToF("Key" + std::to_string(i));
}

FString Value(int i)
{
	return ToF("Value" + std::to_string(i));
}

std::string Found(const FStringMap& Map, const TCHAR* K)
{
	const FString* V = Map.Find(K);
	return V ? ToStd(*V) : std::string("<null>");
}

// Keeps each logged line apart, as a log file would.
class FLineDevice : public FOutputDevice
{
public:
	void Serialize(const TCHAR* Text, EName) override { Lines.push_back(ToStd(Text)); }
	std::vector<std::string> Lines;
};
} // namespace

TEST(Map, FindOnANewMapBuildsEightSlots)
{
	FStringMap Map;
	EXPECT_FALSE(Map.HasHash());
	EXPECT_EQ(Map.Find(TEXT("Anything")), nullptr);
	EXPECT_TRUE(Map.HasHash());
	EXPECT_EQ(Map.GetHashSlots(), 8);
	EXPECT_EQ(Map.Num(), 0);

	// A const lookup builds the buckets as well.
	const FStringMap Untouched;
	EXPECT_EQ(Untouched.Find(FString(TEXT(""))), nullptr);
	EXPECT_TRUE(Untouched.HasHash());

	// Removing an absent key changes nothing, not even the lazy buckets.
	FStringMap Fresh;
	EXPECT_EQ(Fresh.Remove(TEXT("Missing")), 0);
	EXPECT_FALSE(Fresh.HasHash());
}

TEST(Map, SlotsDoubleOnlyPastTwiceTheSlotsPlusEight)
{
	struct FStep
	{
		int Pairs, Slots;
	} Steps[] = {
		{ 1, 8 },   { 24, 8 },  { 25, 16 },  { 40, 16 },   { 41, 32 },
		{ 72, 32 }, { 73, 64 }, { 136, 64 }, { 137, 128 },
	};
	FStringMap Map;
	int Added = 0;
	for (const FStep& Step : Steps)
	{
		while (Added < Step.Pairs)
		{
			Map.Add(Key(Added), Value(Added));
			Added++;
		}
		EXPECT_EQ(Map.GetHashSlots(), Step.Slots) << Step.Pairs << " pairs";
		for (int i = 0; i < Added; i++)
			ASSERT_EQ(Found(Map, *Key(i)), ToStd(Value(i))) << i << " of " << Added;
	}

	// Iteration runs in insertion order.
	int i = 0;
	for (const FStringMap::TPair& Pair : Map)
	{
		EXPECT_EQ(ToStd(Pair.Key), ToStd(Key(i)));
		i++;
	}
	EXPECT_EQ(i, Map.Num());
}

TEST(Map, EqualKeysAreKeptAndTheLastAddedIsFound)
{
	FStringMap Map;
	Map.Add(TEXT("Path"), TEXT("first"));
	Map.Add(TEXT("Other"), TEXT("x"));
	Map.Add(TEXT("PATH"), TEXT("second"));
	EXPECT_EQ(Map.Num(), 3);
	EXPECT_EQ(Found(Map, TEXT("path")), "second");

	// Still true after a removal rebuilt the buckets.
	EXPECT_EQ(Map.Remove(TEXT("other")), 1);
	EXPECT_EQ(Found(Map, TEXT("path")), "second");
	ASSERT_EQ(Map.Num(), 2);
	EXPECT_EQ(ToStd(Map.GetPair(0).Key), "Path");
	EXPECT_EQ(ToStd(Map.GetPair(1).Key), "PATH");

	// Set replaces the value that Find sees and keeps that pair's key text.
	FString& Stored = Map.Set(TEXT("pAtH"), TEXT("third"));
	EXPECT_EQ(ToStd(Stored), "third");
	EXPECT_EQ(Map.Num(), 2);
	EXPECT_EQ(ToStd(Map.GetPair(1).Key), "PATH");
	EXPECT_EQ(ToStd(Map.GetPair(0).Value), "first");

	// Set of a new key adds it.
	Map.Set(TEXT("New"), TEXT("n"));
	EXPECT_EQ(Map.Num(), 3);
	EXPECT_EQ(ToStd(Map.FindRef(TEXT("NEW"))), "n");
	EXPECT_EQ(ToStd(Map.FindRef(TEXT("absent"))), "");
}

TEST(Map, RemoveDropsEveryEqualKeyAndShrinksTheSlots)
{
	struct FCase
	{
		int Others, Duplicates, SlotsBefore, SlotsAfter;
	} Cases[] = {
		{ 71, 2, 64, 64 },  // 71 left: 64 <= 150
		{ 23, 50, 64, 32 }, // 23 left: limit 54
		{ 11, 30, 32, 16 }, // 11 left: limit 30
		{ 0, 73, 64, 8 },   // empty: never below 8
		{ 3, 2, 8, 8 },
	};
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(std::to_string(C.Others) + " + " + std::to_string(C.Duplicates));
		FStringMap Map;
		// Interleave the duplicates so the removal walks across the whole array.
		int Other = 0;
		for (int d = 0; d < C.Duplicates || Other < C.Others; d++)
		{
			if (d < C.Duplicates)
				Map.Add(d % 2 ? TEXT("DUP") : TEXT("dup"), Value(d));
			if (Other < C.Others)
			{
				Map.Add(Key(Other), Value(Other));
				Other++;
			}
		}
		ASSERT_EQ(Map.GetHashSlots(), C.SlotsBefore);
		EXPECT_EQ(Map.Remove(TEXT("Dup")), C.Duplicates);
		EXPECT_EQ(Map.GetHashSlots(), C.SlotsAfter);
		EXPECT_EQ(Map.Num(), C.Others);
		EXPECT_EQ(Map.Find(TEXT("dup")), nullptr);
		for (int i = 0; i < C.Others; i++)
		{
			EXPECT_EQ(ToStd(Map.GetPair(i).Key), ToStd(Key(i)));
			EXPECT_EQ(Found(Map, *Key(i)), ToStd(Value(i)));
		}
	}
}

TEST(Map, DumpWritesTheSummaryAndOneLinePerBucket)
{
	FStringMap Empty;
	FLineDevice Out;
	Empty.Dump(Out);
	const std::vector<std::string> Expected = {
		"TMapBase: 0 items, 8 hash slots",
		"   Hash[0] = 0",
		"   Hash[1] = 0",
		"   Hash[2] = 0",
		"   Hash[3] = 0",
		"   Hash[4] = 0",
		"   Hash[5] = 0",
		"   Hash[6] = 0",
		"   Hash[7] = 0",
	};
	EXPECT_EQ(Out.Lines, Expected);

	// Equal keys share a chain; the empty key hashes to 0.
	FStringMap Map;
	Map.Add(TEXT("Texture"), TEXT("a"));
	Map.Add(TEXT("TEXTURE"), TEXT("b"));
	Map.Add(TEXT(""), TEXT("c"));
	FLineDevice Stats;
	Map.Dump(Stats);
	ASSERT_EQ(Stats.Lines.size(), 9u);
	EXPECT_EQ(Stats.Lines[0], "TMapBase: 3 items, 8 hash slots");
	const int TextureBucket = (int)(appStrHashNoCase(TEXT("Texture")) & 7);
	for (int b = 0; b < 8; b++)
	{
		const int Expect = (b == TextureBucket ? 2 : 0) + (b == 0 ? 1 : 0);
		EXPECT_EQ(Stats.Lines[1 + b],
		          "   Hash[" + std::to_string(b) + "] = " + std::to_string(Expect));
	}
	EXPECT_EQ(Found(Map, TEXT("")), "c");
}

TEST(Map, ArgumentsFromInsideTheMapSurviveGrowthAndRemoval)
{
	// The 34th pair makes the pair array move; the arguments must not dangle.
	FStringMap Map;
	for (int i = 0; i < 33; i++)
		Map.Add(Key(i), Value(i));
	Map.Add(Map.GetPair(0).Key, Map.GetPair(0).Value);
	EXPECT_EQ(Map.Num(), 34);
	EXPECT_EQ(ToStd(Map.GetPair(33).Key), "Key0");
	EXPECT_EQ(ToStd(Map.GetPair(33).Value), "Value0");

	// Removing by the text of a pair that goes away.
	EXPECT_EQ(Map.Remove(*Map.GetPair(33).Key), 2);
	EXPECT_EQ(Map.Remove(Map.GetPair(0).Key), 1);
	EXPECT_EQ(Map.Num(), 31);
	EXPECT_EQ(ToStd(Map.GetPair(0).Key), "Key2");
}

TEST(Map, NestedMapsCopyAndAssignWithTheirOwnBuckets)
{
	typedef TMap<FString, FStringMap> FFileMap;
	FFileMap Files;
	for (int f = 0; f < 30; f++)
	{
		FStringMap& Section = Files.Add(Key(f), FStringMap());
		for (int k = 0; k <= f; k++)
			Section.Add(Key(k), Value(f * 100 + k));
	}
	ASSERT_EQ(Files.GetHashSlots(), 16);

	FFileMap* Copy = new FFileMap(Files);
	FFileMap Assigned;
	Assigned.Add(TEXT("stale"), FStringMap());
	Assigned = Files;
	FFileMap& Alias = Assigned;
	Assigned = Alias;

	// Changing or destroying the source leaves the copies intact.
	Files.Find(TEXT("key3"))->Set(TEXT("key0"), TEXT("changed"));
	Files.Empty();
	EXPECT_EQ(Files.Num(), 0);
	EXPECT_EQ(Files.GetHashSlots(), 8);
	EXPECT_FALSE(Files.HasHash());

	for (const FFileMap* Map : { (const FFileMap*)Copy, (const FFileMap*)&Assigned })
	{
		EXPECT_EQ(Map->Num(), 30);
		EXPECT_EQ(Map->GetHashSlots(), 16);
		EXPECT_EQ(Map->Find(TEXT("stale")), nullptr);
		for (int f = 0; f < 30; f++)
		{
			const FStringMap* Section = Map->Find(*Key(f));
			ASSERT_NE(Section, nullptr) << f;
			EXPECT_EQ(Section->Num(), f + 1);
			for (int k = 0; k <= f; k++)
				EXPECT_EQ(Found(*Section, *Key(k)), ToStd(Value(f * 100 + k)));
		}
	}
	delete Copy;

	// Maps as array elements are moved as bytes when the array grows.
	TArray<FStringMap> Sections;
	for (int i = 0; i < 100; i++)
	{
		const INT Index = Sections.Add(1);
		Sections[Index].Add(Key(i), Value(i));
	}
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(Found(Sections[i], *Key(i)), ToStd(Value(i)));
	Sections.Remove(0, 50);
	EXPECT_EQ(Found(Sections[0], TEXT("key50")), "Value50");
}
