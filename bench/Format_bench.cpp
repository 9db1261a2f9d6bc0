// The mesh writer's hot line, "v %f %f %f\r\n", through appFormat against the
// C library's snprintf of the same three numbers into a preallocated buffer.
#include "Core.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

namespace
{

// Global new goes through GMalloc, and the benchmark library (a shared
// library, whose initialisers run before any of this program's) allocates
// while it starts: the allocator comes up from the pre-initialisation array,
// ahead of every shared library.
void InitMemoryFirst()
{
	appInitMemory();
}
__attribute__((section(".preinit_array"),
               used)) void (*const GInitMemoryFirst)() = &InitMemoryFirst;

// Vertex coordinates as meshes hold them: floats of a few units to a few
// thousand, with some small fractions, widened to double for the call.
const std::vector<float>& Coordinates()
{
	static const std::vector<float> Values = []
	{
		std::mt19937 Random(2024);
		std::uniform_real_distribution<float> Big(-4000.0f, 4000.0f);
		std::uniform_real_distribution<float> Small(-2.0f, 2.0f);
		std::vector<float> V(3 * 4096);
		for (size_t i = 0; i < V.size(); i++)
			V[i] = i % 5 == 0 ? Small(Random) : Big(Random);
		return V;
	}();
	return Values;
}

void BM_appFormatVertexLine(benchmark::State& State)
{
	const std::vector<float>& V = Coordinates();
	TCHAR Buffer[256];
	size_t i = 0;
	INT Chars = 0;
	for (auto _ : State)
	{
		Chars += appFormat(Buffer, 255, TEXT("v %f %f %f\r\n"), (double)V[i], (double)V[i + 1],
		                   (double)V[i + 2]);
		benchmark::DoNotOptimize(Buffer);
		i = (i + 3) % V.size();
	}
	benchmark::DoNotOptimize(Chars);
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_appFormatVertexLine);

void BM_snprintfVertexLine(benchmark::State& State)
{
	const std::vector<float>& V = Coordinates();
	char Buffer[256];
	size_t i = 0;
	int Chars = 0;
	for (auto _ : State)
	{
		Chars += snprintf(Buffer, sizeof(Buffer), "v %f %f %f\r\n", (double)V[i], (double)V[i + 1],
		                  (double)V[i + 2]);
		benchmark::DoNotOptimize(Buffer);
		i = (i + 3) % V.size();
	}
	benchmark::DoNotOptimize(Chars);
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_snprintfVertexLine);

// The face line of the same writer: integers only.
void BM_appFormatFaceLine(benchmark::State& State)
{
	TCHAR Buffer[256];
	INT a = 1;
	for (auto _ : State)
	{
		appFormat(Buffer, 255, TEXT("f %i/%i/1 %i/%i/1 %i/%i/1\r\n"), a, a, a + 1, a + 1, a + 2,
		          a + 2);
		benchmark::DoNotOptimize(Buffer);
		a = (a + 3) & 0xFFFF;
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_appFormatFaceLine);

void BM_snprintfFaceLine(benchmark::State& State)
{
	char Buffer[256];
	int a = 1;
	for (auto _ : State)
	{
		snprintf(Buffer, sizeof(Buffer), "f %i/%i/1 %i/%i/1 %i/%i/1\r\n", a, a, a + 1, a + 1, a + 2,
		         a + 2);
		benchmark::DoNotOptimize(Buffer);
		a = (a + 3) & 0xFFFF;
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_snprintfFaceLine);

} // namespace

BENCHMARK_MAIN();
