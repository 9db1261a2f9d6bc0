// The pooled allocator against the C library's heap: small blocks allocated and
// freed, and an array grown step by step with the array growth rule.
#include "Core.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{
// Global new goes through GMalloc, and the benchmark library is a shared object
// whose own initialisers allocate before any static initialiser of this
// program. The pre-initialisation array runs ahead of every shared object; the
// allocators are constant-initialised, so they can be set up that early.
void EarlyMemory(int, char**, char**)
{
	appInitMemory();
}
__attribute__((section(".preinit_array"), used)) void (*const GEarlyMemory)(int, char**,
                                                                            char**) = &EarlyMemory;

struct FPooled
{
	static void* Malloc(DWORD Size) { return appMalloc(Size); }
	static void* Realloc(void* Ptr, DWORD Size) { return appRealloc(Ptr, Size); }
	static void Free(void* Ptr) { appFree(Ptr); }
};

struct FLibc
{
	static void* Malloc(DWORD Size) { return malloc(Size); }
	static void* Realloc(void* Ptr, DWORD Size) { return realloc(Ptr, Size); }
	static void Free(void* Ptr) { free(Ptr); }
};

// Range(0) is the block size, or 0 for sizes spread over 16 to 1024 bytes.
std::vector<DWORD> SizesFor(const benchmark::State& State, size_t Count)
{
	std::vector<DWORD> Sizes(Count);
	std::mt19937 Random(42);
	for (DWORD& Size : Sizes)
		Size = State.range(0) ? (DWORD)State.range(0) : 16 + Random() % 1009;
	return Sizes;
}

// A block freed right after it was made, while other blocks of the same sizes
// stay alive: the common life of a temporary buffer. 4000 blocks fill no pool
// exactly (with a full pool, every step would make and release a pool).
template <class A>
void MallocFreePair(benchmark::State& State)
{
	const std::vector<DWORD> Sizes = SizesFor(State, 4096);
	std::vector<void*> Keep;
	for (size_t i = 0; i < 4000; i++)
		Keep.push_back(A::Malloc(Sizes[i]));
	size_t i = 0;
	for (auto _ : State)
	{
		void* Ptr = A::Malloc(Sizes[i]);
		benchmark::DoNotOptimize(Ptr);
		A::Free(Ptr);
		i = (i + 1) & 4095;
	}
	for (void* Ptr : Keep)
		A::Free(Ptr);
	State.SetItemsProcessed(State.iterations());
}

// A working set of 4096 live blocks in which a random block is replaced per
// step, so frees come in no particular order.
template <class A>
void MallocFreeChurn(benchmark::State& State)
{
	const std::vector<DWORD> Sizes = SizesFor(State, 4096);
	std::vector<DWORD> Victims(4096);
	std::mt19937 Random(7);
	for (DWORD& Victim : Victims)
		Victim = Random() % 4096;
	std::vector<void*> Live;
	for (DWORD Size : Sizes)
		Live.push_back(A::Malloc(Size));
	size_t i = 0;
	for (auto _ : State)
	{
		void*& Slot = Live[Victims[i]];
		A::Free(Slot);
		Slot = A::Malloc(Sizes[i]);
		benchmark::DoNotOptimize(Slot);
		i = (i + 1) & 4095;
	}
	for (void* Ptr : Live)
		A::Free(Ptr);
	State.SetItemsProcessed(State.iterations());
}

// Adds Range(0) four-byte elements one at a time, growing the buffer the way
// the dynamic array does (new capacity = count + 3/8 count + 32). With Range(1)
// set, one block of every pooled size stays alive meanwhile, as in a running
// program; without it every size class the array passes through gets a pool of
// its own, made for the one block and released when the array moves on.
template <class A>
void ReallocGrowth(benchmark::State& State)
{
	const INT Count = (INT)State.range(0);
	std::vector<void*> Anchors;
	if (State.range(1))
		for (DWORD Size = 8; Size <= 32768; Size += Size / 8)
			Anchors.push_back(A::Malloc(Size));
	for (auto _ : State)
	{
		INT* Data = nullptr;
		INT Max = 0;
		for (INT Num = 1; Num <= Count; Num++)
		{
			if (Num > Max)
			{
				Max = Num + 3 * Num / 8 + 32;
				Data = (INT*)A::Realloc(Data, (DWORD)Max * sizeof(INT));
			}
			Data[Num - 1] = Num;
		}
		benchmark::DoNotOptimize(Data);
		A::Free(Data);
	}
	for (void* Ptr : Anchors)
		A::Free(Ptr);
	State.SetItemsProcessed(State.iterations() * Count);
}
} // namespace

BENCHMARK_TEMPLATE(MallocFreePair, FPooled)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(0);
BENCHMARK_TEMPLATE(MallocFreePair, FLibc)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(0);
BENCHMARK_TEMPLATE(MallocFreeChurn, FPooled)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(0);
BENCHMARK_TEMPLATE(MallocFreeChurn, FLibc)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(0);
BENCHMARK_TEMPLATE(ReallocGrowth, FPooled)
    ->ArgNames({ "elements", "warm" })
    ->ArgsProduct({ { 1000, 8000, 100000 }, { 0, 1 } });
BENCHMARK_TEMPLATE(ReallocGrowth, FLibc)
    ->ArgNames({ "elements", "warm" })
    ->ArgsProduct({ { 1000, 8000, 100000 }, { 0, 1 } });

BENCHMARK_MAIN();
