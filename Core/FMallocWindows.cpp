// The pooled allocator.
#include "Core.h"
#include "FMallocWindows.h"
#include "UnPlatform.h"

// The statistics are 32-bit signed counts, so this is the most the allocator
// will hold at once; a 32-bit process never gets this far anyway.
static const QWORD MaxCommitted = 0x7FFFFFFF;

// Rounds up to whole pages: with 4096-byte pages 5000 becomes 8192. The mask works just for a
// power of two, which Init checks. The sum is 64 bits wide because a DWORD size near 4 GB would
// otherwise wrap to a tiny one.
static inline QWORD AlignToPage(QWORD Bytes)
{
	return (Bytes + (QWORD)GPageSize - 1) & ~((QWORD)GPageSize - 1);
}

/*-----------------------------------------------------------------------------
	Set-up and shut-down.
-----------------------------------------------------------------------------*/

void FMallocWindows::Init(UBOOL)
{
	checkAt(!MemInit, "Core\\Inc\\FMallocWindows", 396);
	MemInit = 1;

	uint32_t PageSize = 0, NumProcessors = 0;
	PlatSystemInfo(&PageSize, &NumProcessors);
	GPageSize = (INT)PageSize;
	checkText(!(GPageSize & (GPageSize - 1)), "!(GPageSize&(GPageSize-1))",
	          "Core\\Inc\\FMallocWindows", 404);

	// LargeTable holds no lists; its address as OwnerTable is what marks a region as one large
	// block.
	LargeTable.AvailablePools = nullptr;
	LargeTable.ExhaustedPools = nullptr;
	LargeTable.BlockSize = 0;

	// 8, 10, 12, 16, 32, 48, then four sizes per power of two: 64, 80, 96,
	// 112, 128, 160, ... up to 32768.
	static const DWORD SmallSizes[6] = { 8, 10, 12, 16, 32, 48 };
	for (INT i = 0; i < POOL_COUNT; i++)
	{
		// Offset so that i = 6 begins a group of four: k = 4 gives 4 << 4 = 64, k = 5 gives 5 << 4
		// = 80, and k = 8 opens the next group with 4 << 5 = 128.
		const INT k = i - 2;
		PoolTable[i].AvailablePools = nullptr;
		PoolTable[i].ExhaustedPools = nullptr;
		PoolTable[i].BlockSize = i < 6 ? SmallSizes[i] : (DWORD)(4 + k % 4) << (k / 4 + 3);
	}

	// Maps each size to the smallest block that holds it, so 9 goes to the 10-byte table and 65 to
	// the 80-byte one. Table just moves up, which relies on the block sizes rising. Size 0 gets
	// the 8-byte table.
	INT Table = 0;
	for (DWORD Size = 0; Size < POOL_MAX; Size++)
	{
		while (PoolTable[Table].BlockSize < Size)
			Table++;
		SizeToTable[Size] = &PoolTable[Table];
	}

	for (FPoolInfo*& Slot : PoolDirectory)
		Slot = nullptr;
	if (WindowsInUse)
		for (FPoolDirectory*& Window : PoolWindows)
			Window = nullptr;
	WindowsInUse = 0;
	// Addresses below 4 GB use the built-in directory, so window 0 needs no allocation and is not
	// counted in WindowsInUse.
	if constexpr (sizeof(void*) > 4)
		PoolWindows[0] = &PoolDirectory;

	// Keeps the two constants in agreement: the largest pooled size must be exactly the largest
	// block, and anything above it goes to MallocLarge.
	checkText(POOL_MAX - 1 == PoolTable[POOL_COUNT - 1].BlockSize,
	          "POOL_MAX-1==PoolTable[POOL_COUNT-1].BlockSize", "Core\\Inc\\FMallocWindows", 440);
}

void FMallocWindows::Exit()
{
	checkAt(MemInit, "Core\\Inc\\FMallocWindows", 444);
	MemInit = 0;
}

/*-----------------------------------------------------------------------------
	Bookkeeping.
-----------------------------------------------------------------------------*/

FMallocWindows::FPoolInfo* FMallocWindows::CreateRecord(void* Region)
{
	// Finds the record from the address alone, one record per 64 KB of address space. Address
	// 0x212345678 uses window 2, slot 0x12 and record 0x34. Two regions starting in the same 64 KB
	// would share a record, so each needs a start in a stretch of its own.
	const PTRINT A = (PTRINT)Region;
	FPoolDirectory* Directory;
	if constexpr (sizeof(void*) == 4)
		Directory = &PoolDirectory;
	else
	{
		// A higher address bit could be lost in the mask below and lead to another region's
		// record, so such an address is refused.
		if ((QWORD)A >> 48)
			appOutOfMemory();
		FPoolDirectory*& Window = PoolWindows[((QWORD)A >> 32) & (WINDOW_COUNT - 1)];
		if (!Window)
		{
			Window = (FPoolDirectory*)PlatVirtualAlloc(sizeof(FPoolDirectory));
			if (!Window)
				appOutOfMemory();
			WindowsInUse++;
		}
		Directory = Window;
	}
	FPoolInfo*& Slot = (*Directory)[(A >> 24) & 0xFF];
	if (!Slot)
	{
		// Fresh virtual memory is zero, so every record starts empty.
		Slot = (FPoolInfo*)PlatVirtualAlloc(256 * sizeof(FPoolInfo));
		if (!Slot)
			appOutOfMemory();
	}
	return &Slot[(A >> 16) & 0xFF];
}

void FMallocWindows::AddCommitted(DWORD Bytes)
{
	// The callers check the sum against MaxCommitted first, which keeps this signed count from
	// overflowing.
	CommittedCurrent += (INT)Bytes;
	if (CommittedCurrent > CommittedPeak)
		CommittedPeak = CommittedCurrent;
}

void FMallocWindows::AddUsed(DWORD Bytes)
{
	// Pooled use counts whole blocks, large use the size asked for. Both lie within committed
	// memory, so this count stays under the same limit.
	UsedCurrent += (INT)Bytes;
	if (UsedCurrent > UsedPeak)
		UsedPeak = UsedCurrent;
}

FMallocWindows::FPoolInfo* FMallocWindows::NewPool(FPoolTable* Table)
{
	// Whole blocks only; what is left of POOL_REGION after the last one is not requested.
	const DWORD Blocks = POOL_REGION / Table->BlockSize;
	const DWORD Bytes = Blocks * Table->BlockSize;
	const QWORD Committed = AlignToPage(Bytes);
	// Added in 64 bits, so that the sum cannot wrap and pass the test.
	if ((QWORD)CommittedCurrent + Committed > MaxCommitted)
		appOutOfMemory();
	void* Mem = PlatVirtualAlloc(Bytes, false);
	if (!Mem)
		appOutOfMemory();

	FPoolInfo* Pool = CreateRecord(Mem);
	Pool->Link(Table->AvailablePools);
	Pool->PoolBytes = Bytes;
	Pool->CommittedBytes = (DWORD)Committed;
	Pool->OwnerTable = Table;
	Pool->UsedBlocks = 0;
	Pool->Mem = (BYTE*)Mem;
	AddCommitted((DWORD)Committed);

	// The free list lives inside the free memory: a run's header sits in its first block. A new
	// pool is one run of all its blocks.
	FFreeRun* Run = (FFreeRun*)Mem;
	Run->SetNext(nullptr);
	Run->Blocks = Blocks;
	Pool->FirstMem = Run;
	return Pool;
}

void* FMallocWindows::MallocLarge(DWORD Size)
{
	const QWORD Committed = AlignToPage(Size);
	if ((QWORD)CommittedCurrent + Committed > MaxCommitted)
		appOutOfMemory();
	void* Mem = PlatVirtualAlloc((size_t)Committed, false);
	if (!Mem)
		appOutOfMemory();

	// The record is not linked into any list, so HeapCheck and the table in DumpAllocs do not see
	// large blocks. Free and Realloc reach it by address.
	FPoolInfo* Pool = CreateRecord(Mem);
	Pool->Mem = (BYTE*)Mem;
	Pool->PoolBytes = Size;
	Pool->OwnerTable = &LargeTable;
	Pool->CommittedBytes = (DWORD)Committed;
	AddCommitted((DWORD)Committed);
	AddUsed(Size);
	return Mem;
}

/*-----------------------------------------------------------------------------
	Allocation.
-----------------------------------------------------------------------------*/

void* FMallocWindows::Malloc(DWORD Size)
{
	CurrentAllocs++;
	// A count of calls, not of memory: after 2^32 calls it simply wraps.
	TotalAllocs = (INT)((DWORD)TotalAllocs + 1);

	if (Size >= POOL_MAX)
		return MallocLarge(Size);

	// A pool in AvailablePools has at least one free run, so FirstMem can be used without a test.
	// Size 0 also gets a real block, not null.
	FPoolTable* Table = SizeToTable[Size];
	FPoolInfo* Pool = Table->AvailablePools;
	if (!Pool)
		Pool = NewPool(Table);

	// The last block of the first run: a fresh pool is used from the top down,
	// and a run of one freed block is taken whole.
	Pool->UsedBlocks++;
	FFreeRun* Run = Pool->FirstMem;
	// A run of three 64-byte blocks becomes one of two, and the block at Run + 128 is handed out.
	// The header stays valid in the first block until Left is 0; then that block itself goes out,
	// so the next run must be read before the caller overwrites it.
	const DWORD Left = --Run->Blocks;
	void* Result = (BYTE*)Run + Table->BlockSize * Left;
	if (!Left)
	{
		Pool->FirstMem = Run->GetNext();
		if (!Pool->FirstMem)
		{
			// A pool without free blocks leaves the available list, or the next Malloc would
			// follow a null FirstMem.
			Pool->Unlink();
			Pool->Link(Table->ExhaustedPools);
		}
	}
	AddUsed(Table->BlockSize);
	return Result;
}

void FMallocWindows::Free(void* Ptr)
{
	if (!Ptr)
		return;
	CurrentAllocs--;
	FPoolInfo* Pool = FindPoolInfo(Ptr);
	FPoolTable* Table = Pool->OwnerTable;

	if (Table == &LargeTable)
	{
		UsedCurrent -= (INT)Pool->PoolBytes;
		CommittedCurrent -= (INT)Pool->CommittedBytes;
		// Releases the rounded size that was allocated. PoolBytes would not do, as it holds the
		// size asked for and Realloc changes it in place.
		if (!PlatVirtualFree(Ptr, Pool->CommittedBytes))
			appFailAssert("VirtualFree( Ptr, 0, MEM_RELEASE )!=0", "Core\\Inc\\FMallocWindows",
			              290);
		return;
	}

	// The pool was exhausted and gets a free block now, so it returns to the available list before
	// the block is added.
	if (!Pool->FirstMem)
	{
		Pool->Unlink();
		Pool->Link(Table->AvailablePools);
	}
	// The freed block becomes a run of its own at the head of the list; neighbouring free blocks
	// are not merged. Its first bytes are overwritten by the header.
	FFreeRun* Run = (FFreeRun*)Ptr;
	Run->Blocks = 1;
	Run->SetNext(Pool->FirstMem);
	Pool->FirstMem = Run;
	UsedCurrent -= (INT)Table->BlockSize;

	// An empty pool is given back at once. It must be unlinked, or a later Malloc would take
	// blocks from released memory.
	if (--Pool->UsedBlocks == 0)
	{
		Pool->Unlink();
		if (!PlatVirtualFree(Pool->Mem, Pool->PoolBytes))
			appFailAssert("VirtualFree( Pool->Mem, 0, MEM_RELEASE )!=0",
			              "Core\\Inc\\FMallocWindows", 280);
		CommittedCurrent -= (INT)Pool->CommittedBytes;
	}
}

void* FMallocWindows::Realloc(void* Ptr, DWORD NewSize)
{
	if (!Ptr)
		return Malloc(NewSize);
	// Differs from Malloc(0), which returns a block: here the old block is freed and null comes
	// back.
	if (!NewSize)
	{
		Free(Ptr);
		return nullptr;
	}

	FPoolInfo* Pool = FindPoolInfo(Ptr);
	DWORD OldSize;
	// The owner decides, not the size: a large block shrunk in place below POOL_MAX is still a
	// large one.
	if (Pool->OwnerTable == &LargeTable)
	{
		const QWORD Committed = Pool->CommittedBytes;
		// Stays in place while the new size fits the pages and fills at least two thirds of them.
		// With 122880 bytes committed, sizes from 81920 to 122880 keep the block; smaller ones
		// move so that the pages are given back.
		if (NewSize <= Committed && 3 * (QWORD)NewSize >= 2 * Committed)
		{
			UsedCurrent += (INT)NewSize - (INT)Pool->PoolBytes;
			// Growing in place raises the use like any allocation would.
			if (UsedCurrent > UsedPeak)
				UsedPeak = UsedCurrent;
			Pool->PoolBytes = NewSize;
			return Ptr;
		}
		OldSize = Pool->PoolBytes;
	}
	else
	{
		OldSize = Pool->OwnerTable->BlockSize;
		// An 80-byte block is kept for sizes 65 to 80; 60 moves to a 64-byte block and 100 to a
		// 112-byte one. The first test also keeps the index within SizeToTable.
		if (NewSize <= OldSize && SizeToTable[NewSize] == Pool->OwnerTable)
			return Ptr;
	}

	// Old and new block exist side by side until the copy is done, so the peaks can include both.
	// The smaller size limits the copy to what both blocks hold.
	void* NewPtr = Malloc(NewSize);
	appMemcpy(NewPtr, Ptr, (INT)(NewSize < OldSize ? NewSize : OldSize));
	Free(Ptr);
	return NewPtr;
}

/*-----------------------------------------------------------------------------
	Diagnostics.
-----------------------------------------------------------------------------*/

void FMallocWindows::HeapCheck()
{
	for (INT i = 0; i < POOL_COUNT; i++)
	{
		FPoolTable* Table = &PoolTable[i];
		// PoolPtr is the address of the link that leads to the pool, either the list head or the
		// previous pool's NextPool. PrevLink must hold that same address, since Unlink depends on
		// it.
		for (FPoolInfo** PoolPtr = &Table->AvailablePools; *PoolPtr;
		     PoolPtr = &(*PoolPtr)->NextPool)
		{
			FPoolInfo* Pool = *PoolPtr;
			checkText(Pool->PrevLink == PoolPtr, "Pool->PrevLink==PoolPtr",
			          "Core\\Inc\\FMallocWindows", 381);
			checkText(Pool->FirstMem, "Pool->FirstMem", "Core\\Inc\\FMallocWindows", 382);
			for (FFreeRun* Free = Pool->FirstMem; Free; Free = Free->GetNext())
				checkText(Free->Blocks > 0, "Free->Blocks>0", "Core\\Inc\\FMallocWindows", 384);
		}
		for (FPoolInfo** PoolPtr = &Table->ExhaustedPools; *PoolPtr;
		     PoolPtr = &(*PoolPtr)->NextPool)
		{
			FPoolInfo* Pool = *PoolPtr;
			checkText(Pool->PrevLink == PoolPtr, "Pool->PrevLink==PoolPtr",
			          "Core\\Inc\\FMallocWindows", 389);
			// The reverse of the rule for the available list: a pool here must have no free run.
			checkText(!Pool->FirstMem, "!Pool->FirstMem", "Core\\Inc\\FMallocWindows", 390);
		}
	}
}

static DOUBLE Efficiency(QWORD MemUsed, QWORD Waste)
{
	// Used 3 and waste 1 give 75. No memory at all counts as 100, which avoids dividing zero by
	// zero.
	return MemUsed ? 100.0 * (DOUBLE)MemUsed / (DOUBLE)(MemUsed + Waste) : 100.0;
}

void FMallocWindows::DumpAllocs()
{
	// The lists are checked first because the report below walks them.
	HeapCheck();

	const DOUBLE MB = 1024.0 * 1024.0;
	GLog->Logf(TEXT("Memory Allocation Status"));
	GLog->Logf(TEXT("Curr Memory % 5.3fM / % 5.3fM"), UsedCurrent / MB, CommittedCurrent / MB);
	GLog->Logf(TEXT("Peak Memory % 5.3fM / % 5.3fM"), UsedPeak / MB, CommittedPeak / MB);
	GLog->Logf(TEXT("Allocs      % 6i Current / % 6i Total"), CurrentAllocs, TotalAllocs);

	if (!appParseSwitch(appCmdLine, TEXT("MEMSTAT")))
		return;

	GLog->Logf(TEXT("Block Size Num Pools Cur Allocs Total Allocs Mem Used Mem Waste Efficiency"));
	GLog->Logf(TEXT("---------- --------- ---------- ------------ -------- --------- ----------"));
	INT TotalPools = 0, TotalBlocks = 0;
	QWORD TotalMemUsed = 0, TotalWaste = 0;
	for (INT i = 0; i < POOL_COUNT; i++)
	{
		FPoolTable* Table = &PoolTable[i];
		INT Pools = 0, Blocks = 0;
		QWORD MemUsed = 0;
		FPoolInfo* const Lists[2] = { Table->AvailablePools, Table->ExhaustedPools };
		for (FPoolInfo* List : Lists)
			for (FPoolInfo* Pool = List; Pool; Pool = Pool->NextPool)
			{
				Pools++;
				Blocks += (INT)Pool->UsedBlocks;
				// Adds the whole pool, free blocks included; the waste below is the part not
				// handed out. A pool of 1000 blocks of 64 bytes with 250 in use adds 64000 here
				// and 48000 to the waste, shown as 62K and 46K.
				MemUsed += Pool->PoolBytes;
			}
		const QWORD Waste = MemUsed - (QWORD)Table->BlockSize * (QWORD)Blocks;
		GLog->Logf(TEXT("% 10i % 9i % 10i % 11iK % 7iK % 8iK % 9.2f%%"), (INT)Table->BlockSize,
		           Pools, Blocks, 0, (INT)(MemUsed / 1024), (INT)(Waste / 1024),
		           Efficiency(MemUsed, Waste));
		TotalPools += Pools;
		TotalBlocks += Blocks;
		TotalMemUsed += MemUsed;
		TotalWaste += Waste;
	}
	GLog->Logf(TEXT("BlkOverall % 9i % 10i % 11iK % 7iK % 8iK % 9.2f%%"), TotalPools, TotalBlocks,
	           0, (INT)(TotalMemUsed / 1024), (INT)(TotalWaste / 1024),
	           Efficiency(TotalMemUsed, TotalWaste));
}
