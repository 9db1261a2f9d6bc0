// The pooled allocator: every request up to 32,768 bytes is served from
// fixed-size blocks carved out of 64 KB regions of virtual memory, anything
// larger straight from virtual memory.
//
// Contract:
// - Malloc never returns null; a refusal of the system is the fatal
//   "OutOfMemory". A request the 32-bit statistics cannot count (beyond 2 GB)
//   is refused the same way instead of wrapping around.
// - Blocks carry no header. The owner of an address is found through a
//   directory keyed by the address bits above the 64 KB region, which works
//   because every region starts on a 64 KB boundary and no pool exceeds one.
// - A fresh pool hands out its blocks from the top down; freed blocks are
//   reused last in, first out. Free runs are never merged.
// - Realloc keeps a block where it is while the new size stays in its size
//   class (large blocks: between two thirds of the committed size and all of
//   it), so arrays can grow by small steps without copying.
// - Single-threaded: no locks.
#pragma once

class FMallocWindows final : public FMalloc
{
public:
	enum
	{
		POOL_COUNT = 43,      // pool tables, one per block size
		POOL_MAX = 32768 + 1, // one more than the largest pooled block
		POOL_REGION = 65536,  // bytes of address space behind one pool
	};

	struct FPoolInfo;

#pragma pack(push, 1)
	// Lives in the free memory of a pool. Eight bytes, so it fits the smallest
	// block; packed because 10- and 12-byte blocks are only 2- and 4-aligned.
	// With 64-bit addresses the link cannot be a pointer: it holds the next
	// run's offset inside the same region plus one (zero ends the list), and the
	// region is found from the run's own address.
	struct FFreeRun
	{
		typedef std::conditional_t<sizeof(void*) == 4, FFreeRun*, DWORD> FLink;
		FLink NextRun;
		DWORD Blocks;

		FFreeRun* GetNext() const
		{
			if constexpr (sizeof(void*) == 4)
				return (FFreeRun*)(PTRINT)NextRun;
			else
			{
				if (!NextRun)
					return nullptr;
				const PTRINT Region = (PTRINT)this & ~(PTRINT)(POOL_REGION - 1);
				return (FFreeRun*)(Region + (PTRINT)NextRun - 1);
			}
		}
		void SetNext(FFreeRun* Next)
		{
			if constexpr (sizeof(void*) == 4)
				NextRun = (FLink)(PTRINT)Next;
			else
				NextRun = (FLink)(Next ? ((PTRINT)Next & (POOL_REGION - 1)) + 1 : 0);
		}
	};
#pragma pack(pop)
	static_assert(sizeof(FFreeRun) == 8, "a free run must fit the smallest block");

	// The member initialisers let the compiler build the static allocator at
	// compile time: it must be usable before any static initialiser runs.
	struct FPoolTable
	{
		FPoolInfo* AvailablePools = nullptr;
		FPoolInfo* ExhaustedPools = nullptr;
		DWORD BlockSize = 0;
	};

	// One per 64 KB region of the address space.
	struct FPoolInfo
	{
		DWORD PoolBytes;
		DWORD CommittedBytes;
		DWORD UsedBlocks;
		BYTE* Mem;
		FPoolTable* OwnerTable;
		FFreeRun* FirstMem;
		FPoolInfo* NextPool;
		FPoolInfo** PrevLink;

		void Link(FPoolInfo*& Head)
		{
			if (Head)
				Head->PrevLink = &NextPool;
			NextPool = Head;
			PrevLink = &Head;
			Head = this;
		}
		void Unlink()
		{
			if (NextPool)
				NextPool->PrevLink = PrevLink;
			*PrevLink = NextPool;
		}
	};

	// The records of 256 consecutive regions (16 MB of addresses).
	typedef FPoolInfo* FPoolDirectory[256];

	// Bits 31..16 of an address pick its record: the top byte a slot of a
	// directory, the next byte a record in the slot's array. With 32-bit
	// addresses one directory covers everything. With 64-bit addresses one
	// directory covers a 4 GB window, and a table indexed by address bits 47..32
	// finds the window's directory: three indexed loads, still constant time and
	// still without block headers. User-space addresses of 64-bit hosts fit in
	// 48 bits; a region the system hands out above that is refused as if the
	// system had no memory.
	enum : DWORD
	{
		WINDOW_COUNT = sizeof(void*) == 4 ? 1 : 65536
	};

	constexpr FMallocWindows()
	    : PoolTable(), LargeTable(), PoolDirectory(), SizeToTable(), MemInit(0),
	      CommittedCurrent(0), CommittedPeak(0), UsedCurrent(0), UsedPeak(0), CurrentAllocs(0),
	      TotalAllocs(0), PoolWindows(), WindowsInUse(0)
	{
	}

	void* Malloc(DWORD Size) override;
	void* Realloc(void* Ptr, DWORD NewSize) override;
	void Free(void* Ptr) override;
	void* PhysicalAlloc(DWORD, INT) override
	{
		return nullptr;
	}
	void PhysicalFree(void*) override {}
	void DumpAllocs() override;
	void HeapCheck() override;
	void Init(UBOOL Reset) override;
	void Exit() override;
	void DumpMemoryImage() override {}
	void GetAllocationInfo(size_t& Virtual, size_t& Physical) override
	{
		Virtual = (size_t)CommittedCurrent;
		Physical = 0;
	}

	// The record that describes the region holding Ptr; Ptr must lie in a
	// region this allocator obtained.
	FPoolInfo* FindPoolInfo(const void* Ptr)
	{
		const PTRINT A = (PTRINT)Ptr;
		FPoolInfo** Directory;
		if constexpr (sizeof(void*) == 4)
			Directory = PoolDirectory;
		else
			Directory = *PoolWindows[((QWORD)A >> 32) & (WINDOW_COUNT - 1)];
		return &Directory[(A >> 24) & 0xFF][(A >> 16) & 0xFF];
	}

	FPoolTable PoolTable[POOL_COUNT];
	FPoolTable LargeTable;
	FPoolDirectory PoolDirectory;
	FPoolTable* SizeToTable[POOL_MAX];
	UBOOL MemInit;
	INT CommittedCurrent;
	INT CommittedPeak;
	INT UsedCurrent;
	INT UsedPeak;
	INT CurrentAllocs;
	INT TotalAllocs;
	// 64-bit only: the directory of each 4 GB window; window 0 is PoolDirectory.
	FPoolDirectory* PoolWindows[WINDOW_COUNT];
	// Windows other than 0 given a directory since Init: a fresh allocator
	// need not walk (and so touch the pages of) the whole half-megabyte table.
	DWORD WindowsInUse;

private:
	FPoolInfo* CreateRecord(void* Region);
	FPoolInfo* NewPool(FPoolTable* Table);
	void* MallocLarge(DWORD Size);
	void AddCommitted(DWORD Bytes);
	void AddUsed(DWORD Bytes);
};
