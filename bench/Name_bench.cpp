// Lookup costs of the name table and of the hash maps.
#include "Core.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
// Global new routes through GMalloc, and the benchmark library is a shared
// object whose own initialisers allocate before any of this program's run.
// The pre-initialisation array runs ahead of every shared object; the
// allocator objects are constant-initialised, so they are usable by then.
void EarlyMemory(int, char**, char**)
{
	appInitMemory();
}
__attribute__((section(".preinit_array"), used)) void (*const GEarlyMemory)(int, char**,
                                                                            char**) = &EarlyMemory;

std::u16string Text(const char* Prefix, int i)
{
	const std::string Narrow = Prefix + std::to_string(i);
	return std::u16string(Narrow.begin(), Narrow.end());
}

// One predefined name, in another capitalisation than the stored one.
void BM_FNameFindExisting(benchmark::State& State)
{
	for (auto _ : State)
	{
		FName Name(TEXT("texture"));
		benchmark::DoNotOptimize(Name);
	}
}
BENCHMARK(BM_FNameFindExisting);

// A table of a few thousand names, visited in turn, so the chains and entries
// are not all in the cache.
void BM_FNameFindMany(benchmark::State& State)
{
	std::vector<std::u16string> Texts;
	for (int i = 0; i < 4000; i++)
		Texts.push_back(Text("MeshPart", i));
	for (const std::u16string& T : Texts)
		FName Name(T.c_str());
	size_t i = 0;
	for (auto _ : State)
	{
		FName Name(Texts[i].c_str());
		benchmark::DoNotOptimize(Name);
		i = i + 1 == Texts.size() ? 0 : i + 1;
	}
}
BENCHMARK(BM_FNameFindMany);

// Map lookups by text over maps of several sizes; hits and misses.
void BM_TMapFind(benchmark::State& State)
{
	const int Count = (int)State.range(0);
	const bool Hit = State.range(1) != 0;
	TMap<FString, FString> Map;
	std::vector<std::u16string> Keys;
	for (int i = 0; i < Count; i++)
	{
		Keys.push_back(Text("Key", i));
		Map.Add(FString(Keys.back().c_str()), FString(TEXT("Value")));
	}
	if (!Hit)
		for (int i = 0; i < Count; i++)
			Keys[i] = Text("Missing", i);
	size_t i = 0;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Map.Find(Keys[i].c_str()));
		i = i + 1 == Keys.size() ? 0 : i + 1;
	}
}
BENCHMARK(BM_TMapFind)
    ->ArgsProduct({ { 8, 64, 1024, 16384 }, { 1, 0 } })
    ->ArgNames({ "pairs", "hit" });
} // namespace

int main(int argc, char** argv)
{
	appInitCrc32Table();
	GError = &GErrorDevice;
	GWarn = &GWarnConsole;
	FName::StaticInit();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	FName::StaticExit();
	return 0;
}
