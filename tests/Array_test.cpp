// Dynamic arrays: the exact capacities of growth, shrink and copy, the checks
// of Remove, and elements that own memory.
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// An element that owns something: every construction and destruction counts.
struct FTracked
{
	static INT Live;
	INT Value;
	FTracked() : Value(-1) { Live++; }
	FTracked(INT V) : Value(V) { Live++; }
	FTracked(const FTracked& Other) : Value(Other.Value) { Live++; }
	~FTracked() { Live--; }
};
INT FTracked::Live = 0;

struct FBig
{
	BYTE Bytes[256];
};

TEST(Array, GrowthRule)
{
	struct FCase
	{
		INT First, Second;
		INT Num, Max;
	};
	const FCase Cases[] = {
		{ 1, 0, 1, 33 },       // 1 + 0 + 32
		{ 33, 0, 33, 77 },     // 33 + 12 + 32
		{ 100, 0, 100, 169 },  // 100 + 37 + 32
		{ 100, 69, 169, 169 }, // fills the slack without growing
		{ 7, 0, 7, 41 },       // 3*7/8 truncates to 2
		{ 0, 0, 0, 0 },        // Add(0) allocates nothing
	};
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(testing::Message() << C.First << "+" << C.Second);
		TArray<INT> A;
		EXPECT_EQ(A.Add(C.First), 0);
		EXPECT_EQ(A.Add(C.Second), C.First);
		EXPECT_EQ(A.Num(), C.Num);
		EXPECT_EQ(A.GetMax(), C.Max);
		EXPECT_EQ(A.GetData() == nullptr, C.Max == 0);
	}

	// One element at a time reaches the same capacities.
	TArray<INT> A;
	for (INT i = 0; i < 34; i++)
	{
		EXPECT_EQ(A.AddItem(i), i);
		EXPECT_EQ(A.GetMax(), i < 33 ? 33 : 78);
	}
	for (INT i = 0; i < 34; i++)
		EXPECT_EQ(A[i], i);
}

TEST(Array, AddZeroFilledClearsOnlyTheNewElements)
{
	TArray<BYTE> A;
	A.Add(3);
	A[0] = A[1] = A[2] = 0xAB;
	EXPECT_EQ(A.AddZeroFilled(40), 3);
	EXPECT_EQ(A.GetMax(), 43 + 16 + 32);
	EXPECT_EQ(A[2], 0xAB);
	for (INT i = 3; i < 43; i++)
		EXPECT_EQ(A[i], 0) << i;
}

// Arrays brought to a given count and capacity by the growth rule, then one
// element removed from the front.
TEST(Array, ShrinkRule)
{
	struct FCase
	{
		INT Grow, Fill, MaxBefore, MaxAfter;
	};
	const FCase Cases[] = {
		{ 100, 20, 169, 169 }, // 120 held: 3*119 >= 2*169, keeps its capacity
		{ 100, 0, 169, 99 },   // 100 held: 3*99 < 338 and slack 70 > 64
		{ 34, 6, 78, 78 },     // 40 held: slack 39 is not above 64
		{ 1, 0, 33, 0 },       // the last element: buffer released
	};
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(testing::Message() << C.Grow << "+" << C.Fill);
		TArray<INT> A;
		A.Add(C.Grow);
		A.Add(C.Fill);
		for (INT i = 0; i < A.Num(); i++)
			A[i] = i;
		ASSERT_EQ(A.GetMax(), C.MaxBefore);
		const INT Num = A.Num();
		A.Remove(0);
		EXPECT_EQ(A.Num(), Num - 1);
		EXPECT_EQ(A.GetMax(), C.MaxAfter);
		EXPECT_EQ(A.GetData() == nullptr, C.MaxAfter == 0);
		for (INT i = 0; i < A.Num(); i++)
			ASSERT_EQ(A[i], i + 1);
	}
}

// 16 KB of free capacity shrinks an array that is more than two thirds used;
// the same counts with small elements do not.
TEST(Array, ShrinkBySlackBytes)
{
	TArray<FBig> Big;
	Big.Add(195); // 195 + 73 + 32 = 300
	Big.Add(41);
	ASSERT_EQ(Big.GetMax(), 300);
	Big.Remove(10); // 235 left: slack 65 x 256 bytes
	EXPECT_EQ(Big.GetMax(), 235);

	TArray<INT> Small;
	Small.Add(195);
	Small.Add(41);
	Small.Remove(10);
	EXPECT_EQ(Small.GetMax(), 300);
}

TEST(Array, RemoveClosesTheGap)
{
	TArray<INT> A;
	for (INT i = 0; i < 10; i++)
		A.AddItem(i);
	A.Remove(2, 3);
	const INT Expected[] = { 0, 1, 5, 6, 7, 8, 9 };
	ASSERT_EQ(A.Num(), 7);
	for (INT i = 0; i < 7; i++)
		EXPECT_EQ(A[i], Expected[i]);
	A.Remove(7, 0); // at the end, nothing
	A.Remove(0, 0);
	EXPECT_EQ(A.Num(), 7);
	EXPECT_EQ(A.GetMax(), 33);

	TArray<INT> Empty;
	Empty.Remove(0, 0);
	EXPECT_EQ(Empty.Num(), 0);
	EXPECT_EQ(Empty.GetData(), nullptr);
}

TEST(Array, EmptyLeavesExactlyTheSlack)
{
	TArray<INT> A;
	A.Add(50);
	A.Empty(10);
	EXPECT_EQ(A.Num(), 0);
	EXPECT_EQ(A.GetMax(), 10);
	EXPECT_NE(A.GetData(), nullptr);
	A.Empty();
	EXPECT_EQ(A.GetMax(), 0);
	EXPECT_EQ(A.GetData(), nullptr);
}

TEST(Array, CopiesHaveExactCapacity)
{
	TArray<INT> A;
	A.Add(34);
	A.Add(6);
	for (INT i = 0; i < 40; i++)
		A[i] = i * 3;
	ASSERT_EQ(A.GetMax(), 78);

	TArray<INT> Copy(A);
	EXPECT_EQ(Copy.Num(), 40);
	EXPECT_EQ(Copy.GetMax(), 40);
	EXPECT_NE(Copy.GetData(), A.GetData());
	for (INT i = 0; i < 40; i++)
		EXPECT_EQ(Copy[i], i * 3);

	TArray<INT> Assigned;
	Assigned.Add(100);
	Assigned = A;
	EXPECT_EQ(Assigned.GetMax(), 40);
	EXPECT_EQ(Assigned[39], 117);

	const TArray<INT> None;
	const TArray<INT> NoneCopy(None);
	EXPECT_EQ(NoneCopy.GetData(), nullptr);
	EXPECT_EQ(NoneCopy.GetMax(), 0);
}

TEST(Array, OwningElementsAreConstructedAndDestroyedOnce)
{
	ASSERT_EQ(FTracked::Live, 0);
	{
		TArray<FTracked> A;
		A.Add(3);
		EXPECT_EQ(FTracked::Live, 3);
		EXPECT_EQ(A[0].Value, -1);
		for (INT i = 0; i < 40; i++) // grows through reallocation
			A.AddItem(FTracked(i));
		EXPECT_EQ(FTracked::Live, 43);
		A.Remove(1, 2);
		EXPECT_EQ(FTracked::Live, 41);
		EXPECT_EQ(A[1].Value, 0);
		{
			TArray<FTracked> Copy(A);
			EXPECT_EQ(FTracked::Live, 82);
			EXPECT_EQ(Copy[40].Value, 39);
		}
		EXPECT_EQ(FTracked::Live, 41);
		A.AddZeroFilled(2);
		EXPECT_EQ(A[41].Value, -1); // constructed after the zero fill
		A.Empty(1);
		EXPECT_EQ(FTracked::Live, 0);
		A.AddItem(FTracked(7));
		A.AddItem(A[0]); // an element of the array itself, while it grows
		EXPECT_EQ(A.GetMax(), 34);
		EXPECT_EQ(A[1].Value, 7);
	}
	EXPECT_EQ(FTracked::Live, 0);
}

TEST(Array, ArraysOfStrings)
{
	TArray<FString> A;
	for (INT i = 0; i < 50; i++)
		A.AddItem(FString::Printf(TEXT("name%i"), i));
	A.Remove(0, 10);
	EXPECT_EQ(ToStd(A[0]), "name10");
	EXPECT_EQ(ToStd(A[39]), "name49");
	TArray<FString> Copy(A);
	A.Empty();
	EXPECT_EQ(ToStd(Copy[20]), "name30");
	EXPECT_EQ(Copy[20].GetMax(), 7);
}

// The checks of Remove and of asserting access, in the log text a failed
// check produces, and the fatal exit code.
TEST(ArrayDeathTest, ChecksAreFatal)
{
	struct FCase
	{
		INT Index, Count;
		const char* Message;
	};
	const FCase Cases[] = {
		{ -1, 1,
		  "Assertion failed: Index>=0 \\[File:Core\\\\Inc\\\\UnTemplate\\] \\[Line: 525\\]" },
		{ 2, 0,
		  "Assertion failed: Index<=ArrayNum \\[File:Core\\\\Inc\\\\UnTemplate\\] \\[Line: "
		  "526\\]" },
		{ 0, 2,
		  "Assertion failed: Index\\+Count<=ArrayNum \\[File:Core\\\\Inc\\\\UnTemplate\\] \\[Line: "
		  "527\\]" },
		{ 1, 1, "Assertion failed: Index\\+Count<=ArrayNum" },
		// Breaks the first and the last check: the first is reported.
		{ -1, 5,
		  "Assertion failed: Index>=0 \\[File:Core\\\\Inc\\\\UnTemplate\\] \\[Line: 525\\]" },
	};
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(C.Message);
		EXPECT_EXIT(
		    {
			    EchoLogToStderr();
			    TArray<INT> A;
			    A.Add(1);
			    A.Remove(C.Index, C.Count);
		    },
		    ::testing::ExitedWithCode(1), C.Message);
	}
	EXPECT_EXIT(
	    {
		    EchoLogToStderr();
		    TArray<INT> A;
		    A.Add(2);
		    A(2) = 0;
	    },
	    ::testing::ExitedWithCode(1), "Assertion failed: c<ArrayNum");
}

// A size no target can hold is the allocator's out-of-memory error, like any
// request the system refuses; a negative count stays a failed check.
TEST(ArrayDeathTest, HugeRequestsAreOutOfMemoryAndNegativeCountsAreChecks)
{
	struct FCase
	{
		const char* Name;
		void (*Request)(TArray<INT>& A);
		const char* Message;
	};
	const FCase Cases[] = {
		{ "more than 2 GB", [](TArray<INT>& A) { A.Add(0x20000000); }, "OutOfMemory" },
		{ "count past 2^31", [](TArray<INT>& A) { A.Add(0x7FFFFFFF); }, "OutOfMemory" },
		{ "slack of 2^31 elements", [](TArray<INT>& A) { A.Empty(0x7FFFFFFF); }, "OutOfMemory" },
		{ "negative count", [](TArray<INT>& A) { A.Add(-1); },
		  "Assertion failed: Count>=0 \\[File:Core\\\\Inc\\\\UnTemplate\\] \\[Line: 300\\]" },
		{ "negative slack", [](TArray<INT>& A) { A.Empty(-1); },
		  "Assertion failed: Slack>=0 \\[File:Core\\\\Inc\\\\UnTemplate\\] \\[Line: 310\\]" },
	};
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(C.Name);
		EXPECT_EXIT(
		    {
			    GError = &GErrorDevice;
			    EchoLogToStderr();
			    TArray<INT> A;
			    A.Add(1);
			    C.Request(A);
		    },
		    ::testing::ExitedWithCode(1), C.Message);
	}
}

} // namespace
