// The pooled allocator, exercised on an instance of its own (GMalloc may be the
// C heap in sanitizer builds), the start-up guard, global new and delete, and
// the memory stack.
#include "TestSupport.h"
#include "FMallocWindows.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace
{
typedef FMallocWindows::FPoolInfo FPoolInfo;
typedef FMallocWindows::FPoolTable FPoolTable;

// Expected block size of each pool table, smallest first. The ascending order matters because
// ChargeOf takes the first entry that is large enough.
const DWORD BlockSizes[FMallocWindows::POOL_COUNT] = {
	8,    10,   12,    16,    32,    48,    64,    80,    96,    112,   128,
	160,  192,  224,   256,   320,   384,   448,   512,   640,   768,   896,
	1024, 1280, 1536,  1792,  2048,  2560,  3072,  3584,  4096,  5120,  6144,
	7168, 8192, 10240, 12288, 14336, 16384, 20480, 24576, 28672, 32768,
};

// What a request costs in UsedCurrent when it gets a block of its own.
DWORD ChargeOf(DWORD Size)
{
	// Up to 32768 bytes the charge is the whole block, so 33 costs 48. Above that the charge is
	// the exact request, so 32769 costs 32769 and not the 36864 bytes of its pages.
	if (Size > 32768)
		return Size;
	for (DWORD Block : BlockSizes)
		if (Block >= Size)
			return Block;
	// Not reached, since the last entry is 32768 and larger sizes have already returned.
	return 0;
}

// Clears the low 16 bits, which gives the start of the 64K region that holds Ptr. The mask is
// widened to PTRINT before it is inverted, so the upper address bits survive on 64-bit builds.
PTRINT RegionOf(const void* Ptr)
{
	return (PTRINT)Ptr & ~(PTRINT)0xFFFF;
}

// Byte i becomes Seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17. As 7 is odd, the pattern
// repeats only after 256 bytes, and a copy that is shifted by a few bytes fails Holds.
void Fill(void* Ptr, DWORD Size, BYTE Seed)
{
	for (DWORD i = 0; i < Size; i++)
		((BYTE*)Ptr)[i] = (BYTE)(Seed + i * 7);
}

// Counterpart of Fill: recomputes the pattern from the same seed. A Size of 0 holds trivially,
// which the zero-byte requests of the random workload rely on.
bool Holds(const void* Ptr, DWORD Size, BYTE Seed)
{
	for (DWORD i = 0; i < Size; i++)
		if (((const BYTE*)Ptr)[i] != (BYTE)(Seed + i * 7))
			return false;
	return true;
}

// A fresh, initialised allocator per test.
class PooledMalloc : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The allocator object itself comes from global new, so it does not show up in its own
		// counters.
		M.reset(new FMallocWindows());
		M->Init(0);
		// A skip raised in SetUp keeps the test body from running at all, so no test of this
		// fixture has to repeat the page size check.
		if (GPageSize != 4096)
			GTEST_SKIP() << "committed sizes below assume 4096-byte pages";
	}
	DWORD BlockSizeOf(void* Ptr) { return M->FindPoolInfo(Ptr)->OwnerTable->BlockSize; }
	// The owner of a large block is the separate LargeTable, so comparing addresses is enough and
	// the block size need not be looked at.
	bool IsLarge(void* Ptr) { return M->FindPoolInfo(Ptr)->OwnerTable == &M->LargeTable; }

	std::unique_ptr<FMallocWindows> M;
};

// A stand-in for GMalloc that records what reaches it.
class FRecordingMalloc : public FMalloc
{
public:
	void* Malloc(DWORD Size) override
	{
		Sizes.push_back(Size);
		return Inner->Malloc(Size);
	}
	// Passed on without a record: a test that uses the recorder sees Malloc and Free calls only.
	void* Realloc(void* Ptr, DWORD Size) override { return Inner->Realloc(Ptr, Size); }
	void Free(void* Ptr) override
	{
		Freed.push_back(Ptr);
		Inner->Free(Ptr);
	}
	void* PhysicalAlloc(DWORD, INT) override { return nullptr; }
	void PhysicalFree(void*) override {}
	void DumpAllocs() override {}
	void HeapCheck() override {}
	void Init(UBOOL) override {}
	void Exit() override {}
	void DumpMemoryImage() override {}
	void GetAllocationInfo(size_t& V, size_t& P) override { V = P = 0; }

	// Taken when the recorder is constructed, so it must be built while GMalloc still points at
	// the real allocator. Built later, it could end up forwarding to itself.
	FMalloc* Inner = GMalloc;
	std::vector<DWORD> Sizes;
	std::vector<void*> Freed;
};

// Points GMalloc at a recorder for the lifetime of the object. The recorder's
// lists get their room first, so recording never allocates through itself.
struct FRecordScope
{
	// The Recorder member is constructed before this body runs, so its Inner already holds the old
	// GMalloc when GMalloc is redirected.
	FRecordScope()
	{
		// Room for 64 entries bounds what a test may do inside one scope. A 65th would make the
		// vector grow through global new, which would enter the recorder again from within
		// push_back.
		Recorder.Sizes.reserve(64);
		Recorder.Freed.reserve(64);
		GMalloc = &Recorder;
	}
	// This body runs before the Recorder member is destroyed, so the vectors give their storage
	// back through the real allocator and not through a dying recorder.
	~FRecordScope() { GMalloc = Recorder.Inner; }
	FRecordingMalloc Recorder;
};
} // namespace

/*-----------------------------------------------------------------------------
	Size classes.
-----------------------------------------------------------------------------*/

TEST_F(PooledMalloc, EachSizeGoesToTheFirstTableThatHoldsIt)
{
	// Both sides of each class border are checked: size 8 belongs to table 0 and size 9 already to
	// table 1.
	for (INT i = 0; i < FMallocWindows::POOL_COUNT; i++)
	{
		ASSERT_EQ(M->PoolTable[i].BlockSize, BlockSizes[i]) << "table " << i;
		EXPECT_EQ(M->SizeToTable[BlockSizes[i]], &M->PoolTable[i]) << BlockSizes[i];
		// The last table has no successor, and 32769 is a large request that belongs to no size
		// class.
		if (i + 1 < FMallocWindows::POOL_COUNT)
		{
			EXPECT_EQ(M->SizeToTable[BlockSizes[i] + 1], &M->PoolTable[i + 1]) << BlockSizes[i] + 1;
		}
	}
	EXPECT_EQ(M->SizeToTable[0], &M->PoolTable[0]);
}

// A single pooled block commits a whole 64K pool whatever its size, while a large block commits
// its own pages: 32769 bytes need nine pages, 36864 bytes, and 40000 need ten, 40960.
TEST_F(PooledMalloc, RequestsGetTheirBlockSizeAndCommit)
{
	const struct
	{
		DWORD Size, Used, Committed;
		bool Large;
	} Cases[] = {
		{ 0, 8, 65536, false },         { 8, 8, 65536, false },
		{ 9, 10, 65536, false },        { 10, 10, 65536, false },
		{ 11, 12, 65536, false },       { 33, 48, 65536, false },
		{ 32768, 32768, 65536, false }, { 32769, 32769, 36864, true },
		{ 40000, 40000, 40960, true },  { 65536, 65536, 65536, true },
	};
	for (const auto& C : Cases)
	{
		SCOPED_TRACE(C.Size);
		void* Ptr = M->Malloc(C.Size);
		EXPECT_EQ(IsLarge(Ptr), C.Large);
		if (!C.Large)
		{
			EXPECT_EQ(BlockSizeOf(Ptr), C.Used);
		}
		else
		{
			// A large block starts exactly at a 64K boundary.
			EXPECT_EQ(RegionOf(Ptr), (PTRINT)Ptr);
		}
		// These are absolute values and not differences, which works because each round frees its
		// block and brings both counters back to 0.
		EXPECT_EQ(M->UsedCurrent, (INT)C.Used);
		EXPECT_EQ(M->CommittedCurrent, (INT)C.Committed);
		M->Free(Ptr);
		EXPECT_EQ(M->UsedCurrent, 0);
		EXPECT_EQ(M->CommittedCurrent, 0);
	}
	// The peaks outlive the frees. The largest charge and the largest commit of the table are both
	// 65536, and no two cases are live together.
	EXPECT_EQ(M->CommittedPeak, 65536);
	EXPECT_EQ(M->UsedPeak, 65536);
}

// Such a request ends the process with exit code 1 and does not return null. Each call runs in a
// child process, so the parent's allocator is untouched.
TEST_F(PooledMalloc, RequestsBeyondTwoGigabytesAreOutOfMemory)
{
	// The page rounding of 0xFFFFFFFF would wrap to 0 in 32 bits.
	for (DWORD Size : { 0x80000000u, 0xFFFFF001u, 0xFFFFFFFFu })
		EXPECT_EXIT(
		    {
			    GError = &GErrorDevice;
			    EchoLogToStderr();
			    M->Malloc(Size);
		    },
		    ::testing::ExitedWithCode(1), "OutOfMemory")
		    << Size;
	// The error line names the shortage, not an error some earlier call left.
	EXPECT_EXIT(
	    {
		    GError = &GErrorDevice;
		    EchoLogToStderr();
		    PlatSetLastError(PLAT_ERROR_PATH_NOT_FOUND);
		    M->Malloc(0x80000000u);
	    },
	    ::testing::ExitedWithCode(1), "GetLastError: .*\\(8\\)");
}

/*-----------------------------------------------------------------------------
	Pools.
-----------------------------------------------------------------------------*/

TEST_F(PooledMalloc, FreshPoolsHandOutBlocksTopDownAndReuseLastFreedFirst)
{
	BYTE* First = (BYTE*)M->Malloc(16);
	const PTRINT Region = RegionOf(First);
	// A 64K pool holds 4096 blocks of 16 bytes. The first one handed out is the last in memory, at
	// 4095 * 16 = 65520, and the next lies 16 bytes lower.
	EXPECT_EQ((PTRINT)First, Region + 65520);
	BYTE* Second = (BYTE*)M->Malloc(16);
	EXPECT_EQ((PTRINT)Second, Region + 65504);
	EXPECT_EQ((PTRINT)M->FindPoolInfo(First)->Mem, Region);

	M->Free(Second);
	// First is still in use, so the pool survives the free and the same address can come back.
	EXPECT_EQ(M->Malloc(16), Second);

	// Freed blocks come back in reverse order, ahead of the untouched rest (a
	// third block keeps the pool alive).
	BYTE* Third = (BYTE*)M->Malloc(16);
	EXPECT_EQ((PTRINT)Third, Region + 65488);
	M->Free(First);
	M->Free(Second);
	EXPECT_EQ(M->Malloc(16), Second);
	EXPECT_EQ(M->Malloc(16), First);
	// With both freed blocks used up, the untouched run goes on where it stopped, 16 bytes below
	// Third: 65488 - 16 = 65472.
	EXPECT_EQ((PTRINT)M->Malloc(16), Region + 65472);
}

// Both requests of 100 bytes get 112-byte blocks from one pool, so the commit stays at 65536 until
// the second of them is freed.
TEST_F(PooledMalloc, PoolIsReleasedWithItsLastBlock)
{
	void* A = M->Malloc(100);
	void* B = M->Malloc(100);
	EXPECT_EQ(M->CommittedCurrent, 65536);
	M->Free(A);
	EXPECT_EQ(M->CommittedCurrent, 65536);
	M->Free(B);
	EXPECT_EQ(M->CommittedCurrent, 0);
	EXPECT_EQ(M->SizeToTable[100]->AvailablePools, nullptr);
	EXPECT_EQ(M->CommittedPeak, 65536);
}

// Blocks of 32768 bytes are used because only two fit into a 64K pool, so two requests are enough
// to exhaust it.
TEST_F(PooledMalloc, FullPoolsMoveToTheExhaustedListAndBack)
{
	FPoolTable& Table = *M->SizeToTable[32768];
	void* A = M->Malloc(32768);
	void* B = M->Malloc(32768);
	FPoolInfo* Full = M->FindPoolInfo(A);
	EXPECT_EQ(M->FindPoolInfo(B), Full);
	EXPECT_EQ((PTRINT)A, RegionOf(A) + 32768);
	EXPECT_EQ(Table.AvailablePools, nullptr);
	EXPECT_EQ(Table.ExhaustedPools, Full);
	// An exhausted pool has no free run left. HeapCheck insists on this for the exhausted list and
	// on the opposite for the available list.
	EXPECT_EQ(Full->FirstMem, nullptr);

	void* C = M->Malloc(32768);
	FPoolInfo* Second = M->FindPoolInfo(C);
	EXPECT_NE(Second, Full);
	EXPECT_EQ(Table.AvailablePools, Second);
	EXPECT_EQ(M->CommittedCurrent, 2 * 65536);
	M->HeapCheck();

	// A pool that gets a block back is put at the head of the available list.
	M->Free(B);
	EXPECT_EQ(Table.ExhaustedPools, nullptr);
	EXPECT_EQ(Table.AvailablePools, Full);
	EXPECT_EQ(Full->NextPool, Second);
	// PrevLink holds the address of the pointer that leads to a pool, not the previous pool. Once
	// Full is put in front, the pointer leading to Second is Full->NextPool and no longer the
	// table's list head.
	EXPECT_EQ(Second->PrevLink, &Full->NextPool);
	// Requests are served from the head of the available list. That is Full, whose one free block
	// is B, so this call exhausts it again and HeapCheck sees it move back.
	EXPECT_EQ(M->Malloc(32768), B);
	M->HeapCheck();
}

/*-----------------------------------------------------------------------------
	Realloc.
-----------------------------------------------------------------------------*/

TEST_F(PooledMalloc, ReallocKeepsOrMovesBlocks)
{
	// A pooled block stays only if the new size maps to the same class: 20 sits in a 32-byte
	// block, so 17 to 32 stay and 12 moves. A large block stays while the new size fits its
	// committed pages and is at least two thirds of them. For 40960 committed bytes, 27306 fails
	// because 3 * 27306 = 81918 is below 81920; for 36864, 24576 meets the limit exactly and
	// stays.
	const struct
	{
		DWORD Size, NewSize;
		bool SamePointer;
		DWORD NewBlockSize; // 0: a large block
	} Cases[] = {
		{ 20, 30, true, 32 },       { 20, 32, true, 32 },           { 20, 12, false, 12 },
		{ 20, 33, false, 48 },      { 32, 17, true, 32 },           { 9, 10, true, 10 },
		{ 10, 8, false, 8 },        { 32768, 32769, false, 0 },     { 40000, 30000, true, 0 },
		{ 40000, 40960, true, 0 },  { 40000, 27306, false, 28672 }, { 40000, 27000, false, 28672 },
		{ 40000, 40961, false, 0 }, { 32769, 24576, true, 0 },
	};
	for (const auto& C : Cases)
	{
		SCOPED_TRACE(::testing::Message() << C.Size << " -> " << C.NewSize);
		void* Ptr = M->Malloc(C.Size);
		Fill(Ptr, C.Size, 3);
		void* NewPtr = M->Realloc(Ptr, C.NewSize);
		EXPECT_EQ(NewPtr == Ptr, C.SamePointer);
		// Only the bytes common to both sizes are promised to survive, so a grown block's tail is
		// not checked.
		EXPECT_TRUE(Holds(NewPtr, C.Size < C.NewSize ? C.Size : C.NewSize, 3));
		if (C.NewBlockSize)
		{
			EXPECT_FALSE(IsLarge(NewPtr));
			EXPECT_EQ(BlockSizeOf(NewPtr), C.NewBlockSize);
			EXPECT_EQ(M->UsedCurrent, (INT)C.NewBlockSize);
		}
		else
		{
			EXPECT_TRUE(IsLarge(NewPtr));
			// A large block that stays is charged its new size, even when that size would fit a
			// pool, as with 40000 to 30000.
			EXPECT_EQ(M->UsedCurrent, (INT)C.NewSize);
		}
		// A move allocates one block and frees another, so the number of live allocations does not
		// change.
		EXPECT_EQ(M->CurrentAllocs, 1);
		M->Free(NewPtr);
		EXPECT_EQ(M->CommittedCurrent, 0);
		EXPECT_EQ(M->UsedCurrent, 0);
	}
}

TEST_F(PooledMalloc, LargeBlockShrinksInPlaceDownToTwoThirds)
{
	void* Ptr = M->Malloc(40000);
	EXPECT_EQ(M->CommittedCurrent, 40960);
	EXPECT_EQ(M->Realloc(Ptr, 30000), Ptr);
	EXPECT_EQ(M->UsedCurrent, 30000);
	// Shrinking in place gives no pages back. That is why the block can then grow to 40960, beyond
	// its first size, without moving.
	EXPECT_EQ(M->CommittedCurrent, 40960);
	EXPECT_EQ(M->Realloc(Ptr, 40960), Ptr);
	EXPECT_EQ(M->UsedCurrent, 40960);
	EXPECT_EQ(M->UsedPeak, 40960);
	M->Free(Ptr);
}

// Realloc of null acts as Malloc, and a size of 0 still yields a real block from the smallest
// class. Realloc of a live block to 0 frees it and returns null, so the old pointer must not be
// used or freed again.
TEST_F(PooledMalloc, ReallocOfNullAndToZero)
{
	void* Ptr = M->Realloc(nullptr, 0);
	ASSERT_NE(Ptr, nullptr);
	EXPECT_EQ(BlockSizeOf(Ptr), 8u);
	EXPECT_EQ(M->CurrentAllocs, 1);
	EXPECT_EQ(M->Realloc(Ptr, 0), nullptr);
	EXPECT_EQ(M->CurrentAllocs, 0);
	EXPECT_EQ(M->CommittedCurrent, 0);
	M->Free(nullptr);
	EXPECT_EQ(M->CurrentAllocs, 0);
}

TEST_F(PooledMalloc, CountersIncludeTheMallocsOfRealloc)
{
	void* A = M->Malloc(20);
	void* B = M->Realloc(M->Malloc(20), 200); // moves: one more Malloc
	A = M->Realloc(A, 30);                    // in place: none
	void* C = M->Realloc(nullptr, 5);
	// The two direct Mallocs, the move to 200 bytes and the Realloc of null make four. The free
	// inside the move leaves three live, and later frees lower the current count but not the
	// total.
	EXPECT_EQ(M->TotalAllocs, 4);
	EXPECT_EQ(M->CurrentAllocs, 3);
	M->Free(A);
	M->Free(B);
	M->Free(C);
	EXPECT_EQ(M->TotalAllocs, 4);
	EXPECT_EQ(M->CurrentAllocs, 0);
}

/*-----------------------------------------------------------------------------
	A random workload against a model of the allocator's promises.
-----------------------------------------------------------------------------*/

TEST_F(PooledMalloc, RandomWorkloadKeepsContentsStatisticsAndListsSound)
{
	struct FBlock
	{
		void* Ptr;
		DWORD Size;
		DWORD Charge;
		// Zero marks a pooled block, and the Realloc rule below is chosen by it.
		DWORD Committed; // large blocks only
		BYTE Seed;
	};
	std::vector<FBlock> Live;
	// The fixed seed gives the same sequence of operations in each run, so a reported step number
	// can be reproduced.
	std::mt19937 Random(1234);
	// About 70 in 100 sizes are 0 to 256, 25 are 0 to 32768 and 5 are large, from 32769 to 132768,
	// so small classes see much reuse while large blocks still occur.
	auto RandomSize = [&]() -> DWORD
	{
		const DWORD Kind = Random() % 100;
		if (Kind < 70)
			return Random() % 257;
		if (Kind < 95)
			return Random() % 32769;
		return 32769 + Random() % 100000;
	};
	// Rounds up to whole 4096-byte pages: 40000 becomes 40960 and 40960 stays as it is.
	auto Committed = [](DWORD Size) { return (Size + 4095) & ~4095u; };
	INT ExpectedUsed = 0;

	for (INT Step = 0; Step < 6000; Step++)
	{
		const DWORD Op = Random() % 100;
		// Of 100 draws, 45 allocate, 30 reallocate and 25 free. An empty list forces an
		// allocation, which also keeps the modulo by Live.size() below from dividing by zero.
		if (Op < 45 || Live.empty())
		{
			const DWORD Size = RandomSize();
			FBlock B = { M->Malloc(Size), Size, ChargeOf(Size), Size > 32768 ? Committed(Size) : 0,
				         (BYTE)Random() };
			Fill(B.Ptr, Size, B.Seed);
			Live.push_back(B);
			ExpectedUsed += (INT)B.Charge;
		}
		else
		{
			const size_t Index = Random() % Live.size();
			FBlock& B = Live[Index];
			ASSERT_TRUE(Holds(B.Ptr, B.Size, B.Seed)) << "step " << Step;
			// The old charge comes off for both remaining operations. Realloc adds the new one
			// back, and Free has nothing more to account for.
			ExpectedUsed -= (INT)B.Charge;
			if (Op < 75)
			{
				// At least 1, because a Realloc to 0 would free the block and return null while
				// the model still counted it as live.
				const DWORD NewSize = 1 + RandomSize();
				// The prediction must be made before Realloc from the block's old state. The large
				// rule compares with the committed pages, not with the size last requested.
				const bool InPlace =
				    B.Committed ? (NewSize <= B.Committed && 3ull * NewSize >= 2ull * B.Committed)
				                : (NewSize <= B.Charge && ChargeOf(NewSize) == B.Charge);
				void* NewPtr = M->Realloc(B.Ptr, NewSize);
				ASSERT_EQ(NewPtr == B.Ptr, InPlace) << "step " << Step;
				ASSERT_TRUE(Holds(NewPtr, B.Size < NewSize ? B.Size : NewSize, B.Seed))
				    << "step " << Step;
				B.Ptr = NewPtr;
				B.Size = NewSize;
				// A move starts the block's bookkeeping afresh. A large block that stays changes
				// its charge but keeps its Committed value, since its pages stay; a pooled block
				// that stays keeps both.
				if (!InPlace)
				{
					B.Charge = ChargeOf(NewSize);
					B.Committed = NewSize > 32768 ? Committed(NewSize) : 0;
				}
				else if (B.Committed)
					B.Charge = NewSize;
				// The whole block is filled again under a new seed, because the bytes gained by
				// growing hold no pattern yet and would fail the next check.
				B.Seed = (BYTE)Random();
				Fill(B.Ptr, B.Size, B.Seed);
				ExpectedUsed += (INT)B.Charge;
			}
			else
			{
				M->Free(B.Ptr);
				// The last entry takes the freed one's place, so removal needs no shifting. When
				// the freed entry is itself the last, it is copied onto itself and then dropped.
				Live[Index] = Live.back();
				Live.pop_back();
			}
		}
		ASSERT_EQ(M->UsedCurrent, ExpectedUsed) << "step " << Step;
		ASSERT_EQ(M->CurrentAllocs, (INT)Live.size());
		if (Step % 500 == 0)
			M->HeapCheck();
	}
	M->HeapCheck();
	EXPECT_GE(M->UsedPeak, M->UsedCurrent);
	EXPECT_GE(M->CommittedPeak, M->CommittedCurrent);

	for (const FBlock& B : Live)
	{
		ASSERT_TRUE(Holds(B.Ptr, B.Size, B.Seed));
		M->Free(B.Ptr);
	}
	M->HeapCheck();
	EXPECT_EQ(M->CurrentAllocs, 0);
	EXPECT_EQ(M->UsedCurrent, 0);
	EXPECT_EQ(M->CommittedCurrent, 0);
	// With no block live, each pool must have been released, so neither list of any table may
	// still name one.
	for (const FPoolTable& Table : M->PoolTable)
	{
		EXPECT_EQ(Table.AvailablePools, nullptr);
		EXPECT_EQ(Table.ExhaustedPools, nullptr);
	}
}

/*-----------------------------------------------------------------------------
	Checks and reports.
-----------------------------------------------------------------------------*/

TEST_F(PooledMalloc, HeapCheckNamesTheBrokenInvariant)
{
	const struct
	{
		// A regular expression matched against the child's standard error. Four backslashes in the
		// source match a single one in the reported file name.
		const char* Message;
		void (*Break)(FMallocWindows& M, void* Available, void* Exhausted);
	} Cases[] = {
		{ "Assertion failed: Pool->PrevLink==PoolPtr \\[File:Core\\\\Inc\\\\FMallocWindows\\] "
		  "\\[Line: 381\\]",
		  [](FMallocWindows& M, void* Available, void*)
		  { M.FindPoolInfo(Available)->PrevLink = nullptr; } },
		{ "Assertion failed: Pool->FirstMem \\[File:Core\\\\Inc\\\\FMallocWindows\\] \\[Line: "
		  "382\\]",
		  [](FMallocWindows& M, void* Available, void*)
		  { M.FindPoolInfo(Available)->FirstMem = nullptr; } },
		{ "Assertion failed: Free->Blocks>0 \\[File:Core\\\\Inc\\\\FMallocWindows\\] \\[Line: "
		  "384\\]",
		  [](FMallocWindows& M, void* Available, void*)
		  { M.FindPoolInfo(Available)->FirstMem->Blocks = 0; } },
		{ "Assertion failed: Pool->PrevLink==PoolPtr \\[File:Core\\\\Inc\\\\FMallocWindows\\] "
		  "\\[Line: 389\\]",
		  [](FMallocWindows& M, void*, void* Exhausted)
		  { M.FindPoolInfo(Exhausted)->PrevLink = nullptr; } },
		{ "Assertion failed: !Pool->FirstMem \\[File:Core\\\\Inc\\\\FMallocWindows\\] \\[Line: "
		  "390\\]",
		  [](FMallocWindows& M, void*, void* Exhausted)
		  { M.FindPoolInfo(Exhausted)->FirstMem = (FMallocWindows::FFreeRun*)Exhausted; } },
	};
	// The 112-byte pool keeps free blocks and stays on the available list, while the two
	// 32768-byte blocks fill their pool and put it on the exhausted list. Each Break damages one
	// of these two pools.
	void* Available = M->Malloc(100);
	void* Exhausted = M->Malloc(32768);
	M->Malloc(32768);
	// Shows that the lists pass while intact. Each damage is then done in a child process, so the
	// cases do not add up.
	M->HeapCheck();
	for (const auto& C : Cases)
		EXPECT_EXIT(
		    {
			    GError = &GErrorDevice;
			    EchoLogToStderr();
			    C.Break(*M, Available, Exhausted);
			    M->HeapCheck();
		    },
		    ::testing::ExitedWithCode(1), C.Message);
}

TEST_F(PooledMalloc, InitTwiceAndExitTwiceAreFatal)
{
	EXPECT_EXIT(
	    {
		    GError = &GErrorDevice;
		    EchoLogToStderr();
		    M->Init(0);
	    },
	    ::testing::ExitedWithCode(1),
	    "Assertion failed: !MemInit \\[File:Core\\\\Inc\\\\FMallocWindows\\] \\[Line: 396\\]");
	// The second Init ran in a child process, so here the allocator is still initialised once and
	// this first Exit is valid.
	M->Exit();
	EXPECT_EQ(M->MemInit, 0u);
	EXPECT_EXIT(
	    {
		    GError = &GErrorDevice;
		    EchoLogToStderr();
		    M->Exit();
	    },
	    ::testing::ExitedWithCode(1),
	    "Assertion failed: MemInit \\[File:Core\\\\Inc\\\\FMallocWindows\\] \\[Line: 444\\]");
}

TEST_F(PooledMalloc, DumpAllocsReportsStatisticsAndTheMemstatTable)
{
	void* Small = M->Malloc(16);
	void* Large = M->Malloc(40000);
	M->Free(M->Malloc(3000));

	// Used is 16 + 40000 bytes, 0.038M, and committed is 65536 + 40960, 0.102M. The freed request
	// of 3000 bytes counts in the peaks with its 3072-byte block and its 64K pool, giving 0.041M
	// and 0.164M, and makes the total three.
	const std::vector<std::string> Summary = {
		"Log: Memory Allocation Status",
		"Log: Curr Memory  0.038M /  0.102M",
		"Log: Peak Memory  0.041M /  0.164M",
		"Log: Allocs           2 Current /      3 Total",
	};
	{
		FLogCapture Log;
		M->DumpAllocs();
		EXPECT_EQ(Log.Lines, Summary);
	}

	TCHAR SavedCmdLine[ARRAY_COUNT(appCmdLine)];
	memcpy(SavedCmdLine, appCmdLine, sizeof(appCmdLine));
	appStrcpy(appCmdLine, TEXT("pkg.u -memstat"));
	FLogCapture Log;
	M->DumpAllocs();
	// The command line is shared by the whole program, so it is restored before the assertions: a
	// failing ASSERT leaves the test at once and would skip a later restore.
	memcpy(appCmdLine, SavedCmdLine, sizeof(appCmdLine));

	// Four summary lines, two heading lines, one line for each of the 43 tables and the overall
	// line make 50.
	ASSERT_EQ(Log.Lines.size(), Summary.size() + 2 + FMallocWindows::POOL_COUNT + 1);
	EXPECT_EQ(std::vector<std::string>(Log.Lines.begin(), Log.Lines.begin() + 4), Summary);
	EXPECT_EQ(Log.Lines[4],
	          "Log: Block Size Num Pools Cur Allocs Total Allocs Mem Used Mem Waste Efficiency");
	EXPECT_EQ(Log.Lines[5],
	          "Log: ---------- --------- ---------- ------------ -------- --------- ----------");
	EXPECT_EQ(Log.Lines[6],
	          "Log:          8         0          0           0K       0K        0K    100.00%");
	EXPECT_EQ(Log.Lines[9],
	          "Log:         16         1          1           0K      64K       63K     50.01%");
	EXPECT_EQ(Log.Lines[6 + 42],
	          "Log:      32768         0          0           0K       0K        0K    100.00%");
	// The overall line covers the pooled tables only. It shows one allocation, as the 40000-byte
	// block belongs to none of them.
	EXPECT_EQ(Log.Lines.back(),
	          "Log: BlkOverall         1          1           0K      64K       63K     50.01%");

	M->Free(Small);
	M->Free(Large);
}

/*-----------------------------------------------------------------------------
	The guard.
-----------------------------------------------------------------------------*/

TEST(MallocGuard, EveryOperationEndsTheProcessNamingItself)
{
	// Static, so that the lambdas below can use it without a capture; a lambda that captures
	// cannot become a plain function pointer.
	static FMallocError Guard;
	const struct
	{
		const char* Name;
		void (*Call)();
	} Cases[] = {
		{ "appMalloc", [] { Guard.Malloc(16); } },
		{ "appRealloc", [] { Guard.Realloc(nullptr, 16); } },
		{ "appFree", [] { Guard.Free(nullptr); } },
		{ "PhysicalFree", [] { Guard.PhysicalFree(nullptr); } },
		{ "appDumpAllocs", [] { Guard.DumpAllocs(); } },
		{ "appHeapCheck", [] { Guard.HeapCheck(); } },
		{ "FMallocError::Init", [] { Guard.Init(0); } },
		{ "FMallocError::Exit", [] { Guard.Exit(); } },
		{ "FMallocError::DumpMemoryImage", [] { Guard.DumpMemoryImage(); } },
		{ "FMallocError::GetAllocationInfo",
		  []
		  {
		      size_t V, P;
		      Guard.GetAllocationInfo(V, P);
		  } },
	};
	for (const auto& C : Cases)
		EXPECT_EXIT(
		    {
			    GError = &GErrorDevice;
			    EchoLogToStderr();
			    C.Call();
		    },
		    ::testing::ExitedWithCode(1),
		    std::string("Critical: Called ") + C.Name + " before memory init");
	// PhysicalAlloc is the exception: it returns null and lets the process go on, so it is checked
	// here in the parent and not in the table.
	EXPECT_EQ(Guard.PhysicalAlloc(16, 0), nullptr);
}

// With no error device the guard's message must still reach standard error, which is what
// EXPECT_EXIT matches.
TEST(MallocGuard, BeforeTheErrorDeviceExistsTheProcessStillEnds)
{
	static FMallocError Guard;
	EXPECT_EXIT(
	    {
		    GError = nullptr;
		    Guard.Malloc(1);
	    },
	    ::testing::ExitedWithCode(1), "Called appMalloc before memory init");
}

/*-----------------------------------------------------------------------------
	Global new and delete, and the memory stack.
-----------------------------------------------------------------------------*/

TEST(GlobalNew, ObjectsLiveInGMalloc)
{
	// An alignment of 64 is above what plain operator new promises, so new and delete of this type
	// go through their aligned forms.
	struct alignas(64) FWide
	{
		BYTE Bytes[100];
	};
	FRecordScope Scope;
	FRecordingMalloc& R = Scope.Recorder;

	INT* One = new INT(5);
	INT* Many = new INT[10];
	FWide* Wide = new FWide;
	INT* Quiet = new (std::nothrow) INT;
	ASSERT_EQ(R.Sizes.size(), 4u);
	EXPECT_EQ(R.Sizes[0], sizeof(INT));
	// An array new may ask for more than its elements need, so a lower bound is all that can be
	// checked.
	EXPECT_GE(R.Sizes[1], 10 * sizeof(INT));
	EXPECT_GE(R.Sizes[2], sizeof(FWide));
	EXPECT_EQ((PTRINT)Wide % 64, 0u);

	// Kept as numbers before the deletes, so that no pointer is read after its object is gone.
	const PTRINT Addresses[4] = { (PTRINT)One, (PTRINT)Many, (PTRINT)Wide, (PTRINT)Quiet };
	delete One;
	delete[] Many;
	delete Wide;
	delete Quiet;
	ASSERT_EQ(R.Freed.size(), 4u);
	EXPECT_EQ((PTRINT)R.Freed[0], Addresses[0]);
	EXPECT_EQ((PTRINT)R.Freed[1], Addresses[1]);
	// The whole block goes back, which starts below the aligned object.
	EXPECT_LT((PTRINT)R.Freed[2], Addresses[2]);
	// Together with the check above, this shows that the recorded block encloses the object: it
	// starts below it and ends at or after its last byte.
	EXPECT_GE((PTRINT)R.Freed[2] + R.Sizes[2], Addresses[2] + sizeof(FWide));
	EXPECT_EQ((PTRINT)R.Freed[3], Addresses[3]);
}

TEST(MemStack, StartUpStateAndShutDown)
{
	// Values other than zero, so that the checks below see a real reset and not fields that were
	// zero anyway.
	GMemStack.Unused0 = GMemStack.Unused1 = 7;
	appInitMemStack();
	EXPECT_EQ(GMemStack.Unused0, 0);
	EXPECT_EQ(GMemStack.Unused1, 0);
	EXPECT_EQ(GMemStack.DefaultChunkSize, 65536);
	EXPECT_EQ(GMemStack.TopChunk, nullptr);

	{
		// An empty spare list: nothing is released.
		FRecordScope Scope;
		appExitMemStack();
		EXPECT_TRUE(Scope.Recorder.Freed.empty());
	}

	// Spare chunks go back to GMalloc first to last.
	FMemChunk* Last = (FMemChunk*)appMalloc(sizeof(FMemChunk) + 16);
	// Both chunks come from appMalloc because appExitMemStack hands them back to GMalloc. Once
	// they are linked into SpareChunks the list owns them, and the test must not free them itself.
	FMemChunk* First = (FMemChunk*)appMalloc(sizeof(FMemChunk) + 16);
	Last->Next = nullptr;
	First->Next = Last;
	FMemStack::SpareChunks = First;
	{
		FRecordScope Scope;
		appExitMemStack();
		ASSERT_EQ(Scope.Recorder.Freed.size(), 2u);
		EXPECT_EQ(Scope.Recorder.Freed[0], (void*)First);
		EXPECT_EQ(Scope.Recorder.Freed[1], (void*)Last);
	}
	// The head is cleared as well, so a later shut-down does not release the same chunks twice.
	EXPECT_EQ(FMemStack::SpareChunks, nullptr);
}

// TopChunk is set inside the child process only, so the parent's memory stack stays empty for
// other tests.
TEST(MemStack, ShutDownWithAChunkInUseIsFatal)
{
	EXPECT_EXIT(
	    {
		    GError = &GErrorDevice;
		    EchoLogToStderr();
		    static FMemChunk Chunk;
		    GMemStack.TopChunk = &Chunk;
		    appExitMemStack();
	    },
	    ::testing::ExitedWithCode(1),
	    "Assertion failed: TopChunk==NULL \\[File:Core\\\\UnMem\\] \\[Line: 37\\]");
}
