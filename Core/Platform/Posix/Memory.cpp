// Virtual memory on POSIX.
#include "Common.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

using namespace PlatPosix;

/*-----------------------------------------------------------------------------
	Virtual memory.

	The allocator asks for and gives back 64 KB pools many times over a run,
	and a loader keeps thousands of arrays of up to a few megabytes. A mapping
	of its own for each costs three system calls (mmap gives page alignment
	only, so the unaligned head and tail go back) and, worse, fresh pages that
	fault in 4 KB at a time, which is most of the cost of loading a package.
	So regions come from a few large reservations instead, and a region
	given back stays resident for the next request up to a budget, beyond
	which its pages go back to the system. Every region is handed out
	zeroed, as a fresh mapping would be. Huge pages (2 MB a fault) only for
	the regions of a mapping of their own, each one array that a loader
	fills whole. Everything else stays in small pages: on a virtual machine
	that hands free memory back to its host, a free 2 MB block is what it
	gives back first, so a huge page there is cold, and the system may
	stop to compact memory for one, while small pages come warm from what
	was freed last (a run over many small packages spent a quarter of its
	loader's time zeroing cold huge pages, and a large package faulted in
	by helpers as huge pages took 0.3 s instead of 0.14 s about half the
	time, its loader waiting on one helper stuck in a huge page).
-----------------------------------------------------------------------------*/

namespace
{
constexpr size_t RegionAlign = 65536;
constexpr size_t HugePage = size_t(2) << 20;

// Maps Bytes (a multiple of the page size) at an address aligned to Align.
void* MapAligned(size_t Bytes, size_t Align, int ExtraFlags)
{
	const size_t Span = Bytes + Align;
	void* Raw = mmap(nullptr, Span, PROT_READ | PROT_WRITE,
	                 MAP_PRIVATE | MAP_ANONYMOUS | ExtraFlags, -1, 0);
	if (Raw == MAP_FAILED)
		return nullptr;
	const uintptr_t Base = reinterpret_cast<uintptr_t>(Raw);
	const uintptr_t Start = (Base + Align - 1) & ~uintptr_t(Align - 1);
	const size_t Head = Start - Base;
	const size_t Tail = Span - Head - Bytes;
	if (Head)
		munmap(Raw, Head);
	if (Tail)
		munmap(reinterpret_cast<void*>(Start + Bytes), Tail);
	return reinterpret_cast<void*>(Start);
}

void AdviseHuge(void* Start, size_t Bytes)
{
#if defined(MADV_HUGEPAGE)
	madvise(Start, Bytes, MADV_HUGEPAGE);
#else
	(void)Start;
	(void)Bytes;
#endif
}

// One reservation: 1,024 granules of 64 KB, with a bit each for "in use",
// "first granule of a region" and "given back but still resident".
struct FRegionChunk
{
	static constexpr size_t Granules = 1024;
	static constexpr size_t Words = Granules / 64;

	uint8_t* Base = nullptr;
	bool ForArrays = false; // regions of more than one granule
	size_t FreeGranules = 0;
	uint64_t Used[Words] = {};
	uint64_t First[Words] = {};
	uint64_t Dirty[Words] = {};

	static bool Get(const uint64_t* Bits, size_t I) { return (Bits[I / 64] >> (I % 64)) & 1; }
	static void Set(uint64_t* Bits, size_t I, bool On)
	{
		if (On)
			Bits[I / 64] |= uint64_t(1) << (I % 64);
		else
			Bits[I / 64] &= ~(uint64_t(1) << (I % 64));
	}

	// First run of Count free granules, or Granules when there is none.
	size_t FindFree(size_t Count) const
	{
		size_t I = 0;
		while (I + Count <= Granules)
		{
			if (Used[I / 64] == ~uint64_t(0) && I % 64 == 0)
			{
				I += 64;
				continue;
			}
			if (Get(Used, I))
			{
				I++;
				continue;
			}
			size_t Run = 1;
			while (Run < Count && !Get(Used, I + Run))
				Run++;
			if (Run == Count)
				return I;
			I += Run + 1;
		}
		return Granules;
	}
};

class FRegionArena
{
public:
	static constexpr size_t ChunkBytes = FRegionChunk::Granules * RegionAlign;
	// Regions larger than this get a mapping of their own.
	static constexpr size_t LargestPooled = ChunkBytes / 4;
	static constexpr size_t MaxChunks = 64;
	static constexpr size_t ResidentBudget = size_t(32) << 20;

	// constexpr, so that the arena is set up before any code runs and no
	// dynamic initialiser can wipe what an early caller took.
	constexpr FRegionArena() {}

	void* Alloc(size_t Bytes, bool Zeroed)
	{
		const size_t Count = (Bytes + RegionAlign - 1) / RegionAlign;
		// Single pools go to reservations of their own, apart from what is
		// larger (a loader's arrays, which are filled whole).
		const bool ForArrays = Count > 1;
		for (size_t C = 0; C < NumChunks; C++)
			if (Chunks[C].ForArrays == ForArrays && Chunks[C].FreeGranules >= Count)
			{
				const size_t At = Chunks[C].FindFree(Count);
				if (At < FRegionChunk::Granules)
					return Take(Chunks[C], At, Count, Zeroed);
			}
		if (NumChunks == MaxChunks)
			return nullptr;
		void* Base = MapAligned(ChunkBytes, HugePage, MAP_NORESERVE);
		if (!Base)
			return nullptr;
		FRegionChunk& Chunk = Chunks[NumChunks++];
		Chunk = FRegionChunk();
		Chunk.Base = static_cast<uint8_t*>(Base);
		Chunk.ForArrays = ForArrays;
		Chunk.FreeGranules = FRegionChunk::Granules;
		return Take(Chunk, 0, Count, Zeroed);
	}

	// 1 when the region was ours and is given back, 0 when it is not ours,
	// -1 when it lies in a reservation but is not a region handed out at that size.
	int Free(void* Ptr, size_t Bytes)
	{
		const uintptr_t Address = reinterpret_cast<uintptr_t>(Ptr);
		for (size_t C = 0; C < NumChunks; C++)
		{
			FRegionChunk& Chunk = Chunks[C];
			const uintptr_t Base = reinterpret_cast<uintptr_t>(Chunk.Base);
			if (Address < Base || Address >= Base + ChunkBytes)
				continue;
			const size_t Count = (Bytes + RegionAlign - 1) / RegionAlign;
			const size_t At = (Address - Base) / RegionAlign;
			if ((Address - Base) % RegionAlign || Count > FRegionChunk::Granules - At
			    || !FRegionChunk::Get(Chunk.First, At))
				return -1;
			for (size_t I = At; I < At + Count; I++)
				if (!FRegionChunk::Get(Chunk.Used, I)
				    || (I > At && FRegionChunk::Get(Chunk.First, I)))
					return -1;
			const size_t After = At + Count;
			if (After < FRegionChunk::Granules && FRegionChunk::Get(Chunk.Used, After)
			    && !FRegionChunk::Get(Chunk.First, After))
				return -1;

			const bool Keep = KeepAll || Resident + Count * RegionAlign <= ResidentBudget;
			if (Keep)
				Resident += Count * RegionAlign;
			else
			{
				madvise(Chunk.Base + At * RegionAlign, Count * RegionAlign, MADV_DONTNEED);
			}
			for (size_t I = At; I < At + Count; I++)
			{
				FRegionChunk::Set(Chunk.Used, I, false);
				FRegionChunk::Set(Chunk.Dirty, I, Keep);
			}
			FRegionChunk::Set(Chunk.First, At, false);
			Chunk.FreeGranules += Count;
			return 1;
		}
		return 0;
	}

	// Regions given back stay resident whatever the budget.
	bool KeepAll = false;

private:
	FRegionChunk Chunks[MaxChunks];
	size_t NumChunks = 0;
	size_t Resident = 0;

	void* Take(FRegionChunk& Chunk, size_t At, size_t Count, bool Zeroed)
	{
		uint8_t* Start = Chunk.Base + At * RegionAlign;
		for (size_t I = At; I < At + Count; I++)
		{
			FRegionChunk::Set(Chunk.Used, I, true);
			if (FRegionChunk::Get(Chunk.Dirty, I))
			{
				// A pass over memory the caller is about to fill anyway:
				// a run over many packages spent a tenth of its loader's
				// time here.
				if (Zeroed)
					memset(Chunk.Base + I * RegionAlign, 0, RegionAlign);
				FRegionChunk::Set(Chunk.Dirty, I, false);
				Resident -= RegionAlign;
			}
		}
		FRegionChunk::Set(Chunk.First, At, true);
		Chunk.FreeGranules -= Count;
		return Start;
	}
};

// Constant-initialised: the allocator may come up before any constructor runs.
FRegionArena GRegionArena;
} // namespace

void* PlatVirtualAlloc(size_t Size, bool Zeroed)
{
	const size_t Page = PageBytes();
	if (Size == 0 || Size > SIZE_MAX - 2 * HugePage)
	{
		SetError(PLAT_ERROR_INVALID_PARAMETER);
		return nullptr;
	}
	void* Region = nullptr;
	if (Page <= RegionAlign && Size <= FRegionArena::LargestPooled)
		Region = GRegionArena.Alloc(Size, Zeroed);
	if (!Region)
	{
		const size_t Rounded = (Size + Page - 1) & ~(Page - 1);
		const bool Huge = Rounded >= HugePage;
		Region =
		    MapAligned(Rounded, Huge ? HugePage : (Page > RegionAlign ? Page : RegionAlign), 0);
		// A region this large is one array that is filled whole: faulting
		// it 2 MB at a time pays.
		if (Region && Huge)
			AdviseHuge(Region, Rounded);
	}
	if (!Region)
		SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
	return Region;
}

bool PlatVirtualFree(void* Ptr, size_t Size)
{
	const size_t Page = PageBytes();
	if (Ptr && Size)
	{
		const int Pooled = GRegionArena.Free(Ptr, Size);
		if (Pooled > 0)
			return true;
		if (Pooled == 0)
		{
			const size_t Rounded = (Size + Page - 1) & ~(Page - 1);
			if (munmap(Ptr, Rounded) == 0)
				return true;
		}
	}
	SetError(PLAT_ERROR_INVALID_PARAMETER);
	return false;
}

void PlatKeepFreedMemory(bool Keep)
{
	GRegionArena.KeepAll = Keep;
}
