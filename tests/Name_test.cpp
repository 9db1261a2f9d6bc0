// The name table: predefined indices, texts and flags, case-insensitive
// interning, start-up and shut-down, and the fatal misuses.
#include "TestSupport.h"
#include "CraftedPackages.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// A fresh table, as right after start-up. Names made by earlier tests are gone.
void RestartNameTable()
{
	FName::StaticExit();
	FName::StaticInit();
}

std::string NameText(const FName& Name)
{
	return ToStd(*Name);
}

// The empty slots between the groups of predefined names.
struct FGap
{
	INT First, Last;
};
const FGap Gaps[] = {
	{ 16, 19 },   { 24, 79 },   { 89, 89 },   { 96, 99 },   { 101, 101 }, { 108, 116 },
	{ 118, 118 }, { 123, 149 }, { 165, 299 }, { 345, 345 }, { 364, 599 }, { 602, 604 },
	{ 608, 619 }, { 624, 624 }, { 636, 639 }, { 645, 645 }, { 651, 651 }, { 670, 670 },
	{ 694, 694 }, { 715, 719 }, { 724, 729 }, { 734, 739 }, { 741, 741 }, { 746, 759 },
	{ 795, 799 }, { 809, 819 },
};

bool InGap(INT Index)
{
	for (const FGap& Gap : Gaps)
		if (Index >= Gap.First && Index <= Gap.Last)
			return true;
	return false;
}

const DWORD Native = 0x04000000;
const DWORD Intrinsic = 0x04000400;
// Names steered into one chain (a crafted name table) keep every result of
// the table: indices in order of arrival, the first spelling's text, lookups
// without regard to case, and the chain itself; past the chain's bound their
// lookups go to the search tree.
TEST(NameTable, NamesSteeredIntoOneChainKeepIndicesAndTexts)
{
	RestartNameTable();
	const TArray<FString> Names = MakeChainNames(3000, 1);
	for (INT i = 0; i < Names.Num(); i++)
	{
		ASSERT_EQ(appStrHashNoCase(*Names[i]) & 4095, 0u) << ToStd(Names[i]);
		ASSERT_EQ(FName(*Names[i]).GetIndex(), NAME_MaxHardcoded + i) << i;
	}
	INT InChain = 0;
	for (FNameEntry* Entry = FName::NameBuckets[0]; Entry; Entry = Entry->HashNext)
		InChain++;
	EXPECT_GE(InChain, Names.Num());
	for (INT i = 0; i < Names.Num(); i++)
	{
		FString Lower(Names[i]);
		for (INT c = 0; c < Lower.Len(); c++)
			Lower[c] = appToLower(Lower[c]);
		const FName Found(*Lower);
		ASSERT_EQ(Found.GetIndex(), NAME_MaxHardcoded + i) << i;
		ASSERT_EQ(NameText(Found), ToStd(Names[i]));
	}
	// A new name of the same chain after them, and names of other chains.
	const FString Next = MakeChainNames(3001, 1).Last();
	EXPECT_EQ(FName(*Next).GetIndex(), NAME_MaxHardcoded + Names.Num());
	EXPECT_EQ(FName(TEXT("TEXTURE")).GetIndex(), NAME_Texture);
	EXPECT_EQ(FName(TEXT("Elsewhere")).GetIndex(), NAME_MaxHardcoded + Names.Num() + 1);
	RestartNameTable();
	EXPECT_EQ(FName(*Names[5]).GetIndex(), NAME_MaxHardcoded);
}

} // namespace

TEST(Name, LookupOfPredefinedTextsIgnoresCase)
{
	struct FCase
	{
		const char* Text;
		INT Index;
		const char* Stored;
	} Cases[] = {
		{ "", 0, "None" },
		{ "None", 0, "None" },
		{ "none", 0, "None" },
		{ "NONE", 0, "None" },
		{ "texture", 825, "Texture" },
		{ "TEXTURE", 825, "Texture" },
		{ "Texture", 825, "Texture" },
		{ "class", 677, "Class" },
		{ "bYTEpROPERTY", 1, "ByteProperty" },
		{ "autoexpandcategories", 733, "AutoExpandCategories" },
		{ "CONTINUEDSTATE", 844, "ContinuedState" },
	};
	const INT NumBefore = FName::NameEntries.Num();
	for (const FCase& C : Cases)
	{
		const FName Name(*ToF(C.Text));
		EXPECT_EQ(Name.GetIndex(), C.Index) << C.Text;
		EXPECT_EQ(NameText(Name), C.Stored) << C.Text;
	}
	EXPECT_EQ(FName::NameEntries.Num(), NumBefore) << "a predefined text was added again";
}

TEST(Name, PredefinedTableHasItsIndicesTextsAndFlags)
{
	RestartNameTable();
	ASSERT_EQ(FName::NameEntries.Num(), 845);
	// Slots are appended one at a time, so the capacity went through every step
	// of the growth rule: 33, 78, 140, 225, 342, 503, 725, 1030.
	EXPECT_EQ(FName::NameEntries.GetMax(), 1030);

	// One name from each end of every group, and both sides of each flag range.
	struct FCase
	{
		INT Index;
		const char* Text;
		DWORD Flags;
	} Cases[] = {
		{ 0, "None", Intrinsic },
		{ 1, "ByteProperty", Native },
		{ 7, "DelegateProperty", Native },
		{ 15, "FixedArrayProperty", Native },
		{ 20, "Core", Native },
		{ 23, "Gameplay", Native },
		{ 80, "Byte", Intrinsic },
		{ 88, "Rotator", Intrinsic },
		{ 90, "Color", Intrinsic },
		{ 95, "LinearColor", Intrinsic },
		{ 100, "Begin", Native },
		{ 102, "State", Intrinsic },
		{ 117, "Enum", Intrinsic },
		{ 122, "Always", Intrinsic },
		{ 150, "Field", Native },
		{ 164, "Actor", Native },
		{ 300, "Spawned", Native },
		{ 344, "SeeMonster", Native },
		{ 346, "SpecialHandling", Native },
		{ 363, "All", Native },
		{ 600, "Vect", Intrinsic },
		{ 677, "Class", Intrinsic },
		{ 733, "AutoExpandCategories", Intrinsic },
		{ 740, "Tag", Native },
		{ 745, "User", Native },
		{ 760, "Log", Native },
		{ 761, "Critical", Native },
		{ 762, "Init", Native },
		{ 763, "Exit", Native },
		{ 767, "Warning", Native },
		{ 794, "UserPrompt", Native },
		{ 800, "White", Native },
		{ 808, "DefaultColor", Native },
		{ 820, "KeyType", Native },
		{ 825, "Texture", Native },
		{ 844, "ContinuedState", Native },
	};
	for (const FCase& C : Cases)
	{
		const FNameEntry* Entry = FName::NameEntries[C.Index];
		ASSERT_NE(Entry, nullptr) << C.Index;
		EXPECT_EQ(ToStd(Entry->Text), C.Text) << C.Index;
		EXPECT_EQ(Entry->Flags, C.Flags) << C.Index;
	}

	// Every slot outside the gaps holds a consistent entry that lookup reaches
	// in any capitalisation; the gaps are empty.
	INT Count = 0;
	for (INT i = 0; i < FName::NameEntries.Num(); i++)
	{
		const FNameEntry* Entry = FName::NameEntries[i];
		if (InGap(i))
		{
			EXPECT_EQ(Entry, nullptr) << i;
			continue;
		}
		ASSERT_NE(Entry, nullptr) << i;
		Count++;
		EXPECT_EQ(Entry->Index, i);
		EXPECT_EQ(Entry->Length, appStrlen(Entry->Text)) << i;
		const bool IntrinsicRange =
		    i == 0 || (i >= 80 && i <= 95) || (i >= 102 && i <= 122) || (i >= 600 && i <= 733);
		EXPECT_EQ(Entry->Flags, IntrinsicRange ? Intrinsic : Native) << i;
		std::string Lower = ToStd(Entry->Text);
		std::transform(Lower.begin(), Lower.end(), Lower.begin(),
		               [](char c) { return (char)tolower(c); });
		EXPECT_EQ(FName(*ToF(Lower)).GetIndex(), i) << Lower;
	}
	EXPECT_EQ(Count, 298);
}

TEST(Name, NewNamesFollowThePredefinedOnesAndKeepTheirFirstForm)
{
	RestartNameTable();
	const FName First(TEXT("StaticMesh"));
	EXPECT_EQ(First.GetIndex(), 845);
	const FName Second(TEXT("MeshMaterial"));
	EXPECT_EQ(Second.GetIndex(), 846);

	const FName Again(TEXT("STATICMESH"));
	EXPECT_EQ(Again, First);
	EXPECT_EQ(NameText(Again), "StaticMesh");
	EXPECT_EQ(FName::NameEntries[845]->Flags, 0u);
	EXPECT_EQ(FName::NameEntries[845]->Length, 10);

	// New names never land in a gap.
	for (INT i = 0; i < 845; i++)
	{
		if (InGap(i))
		{
			EXPECT_EQ(FName::NameEntries[i], nullptr) << i;
		}
	}
}

TEST(Name, OnlyAsciiLettersAreFolded)
{
	const FName Lower(TEXT("caf\u00e9"));
	const FName Upper(TEXT("CAF\u00c9"));
	const FName MixedAscii(TEXT("CAF\u00e9"));
	EXPECT_NE(Lower, Upper);
	EXPECT_EQ(Lower, MixedAscii);
	EXPECT_EQ(NameText(Upper), ToStd(TEXT("CAF\u00c9")));
}

TEST(Name, StartUpAndShutDownLogOneLineEach)
{
	FLogCapture Log;
	FName::StaticExit();
	EXPECT_FALSE(FName::GetInitialized());
	EXPECT_EQ(FName::NameEntries.Num(), 0);
	EXPECT_EQ(FName::NameEntries.GetMax(), 0);
	FName::StaticInit();
	EXPECT_TRUE(FName::GetInitialized());

	// The shut-down line is logged after the table is marked down.
	const std::vector<std::string> Expected = {
		"Uninitialized: Name subsystem shut down",
		"Init: Name subsystem initialized",
	};
	EXPECT_EQ(Log.Lines, Expected);
}

TEST(NameDeathTest, MisuseIsFatal)
{
	struct FCase
	{
		const char* What;
		void (*Run)();
		const char* Regex;
	} Cases[] = {
		{ "double StaticInit", [] { FName::StaticInit(); },
		  "Assertion failed: Initialized==0 \\[File:Core\\\\UnName\\] \\[Line: 180\\]" },
		{ "StaticExit while down",
		  []
		  {
		      FName::StaticExit();
		      FName::StaticExit();
		  },
		  "Assertion failed: Initialized \\[File:Core\\\\UnName\\] \\[Line: 210\\]" },
		{ "name while down",
		  []
		  {
		      FName::StaticExit();
		      FName Name(TEXT("Texture"));
		      (void)Name;
		  },
		  "FName constructed before FName::StaticInit" },
		{ "null text",
		  []
		  {
		      FName Name((const TCHAR*)nullptr);
		      (void)Name;
		  },
		  "Assertion failed: Name \\[File:Core\\\\UnName\\] \\[Line: 65\\]" },
		{ "hardcoded index taken",
		  []
		  {
		      FNameEntry* Entry = (FNameEntry*)appMalloc(sizeof(FNameEntry) + 2 * sizeof(TCHAR));
		      Entry->Index = 825;
		      Entry->Flags = Native;
		      Entry->HashNext = nullptr;
		      Entry->Length = 1;
		      appMemcpy(Entry->Text, TEXT("X"), 2 * sizeof(TCHAR));
		      FName::Hardcode(Entry);
		  },
		  "Hardcoded name 825 was duplicated" },
	};
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(C.What);
		EXPECT_EXIT(
		    {
			    EchoLogToStderr();
			    C.Run();
		    },
		    ::testing::ExitedWithCode(1), C.Regex);
	}
}
