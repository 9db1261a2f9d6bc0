// Packages crafted against the name table and the export sort, against
// controls of the same size: loading the package (every name interned) and
// sorting its export table, the work of a run before the first mesh is
// written. Each iteration starts from a fresh name table. And mesh names
// crafted against the string hash of the run's file names: an export run
// claiming the file name of every mesh.
#include "BenchSupport.h"
#include "CraftedPackages.h"
#include "UnExport.h"
#include "UnExportRun.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace BenchSupport;

enum ECase
{
	ChainNames,
	ExportOrder,
};

const std::string& PackagePath(ECase Case, bool Crafted)
{
	static std::string Paths[2][2];
	std::string& Path = Paths[Case][Crafted];
	if (Path.empty())
	{
		InitRuntime();
		const FPackageImage Image = Case == ChainNames ? BuildChainNamesPackage(100000, Crafted)
		                                               : BuildExportOrderPackage(50000, Crafted);
		Path =
		    SavePackage(Image, MakeScratchDir("crafted"), Crafted ? "Crafted.pkg" : "Control.pkg");
	}
	return Path;
}

void LoadAndSort(benchmark::State& State, ECase Case, bool Crafted)
{
	const FString Path = ToText(PackagePath(Case, Crafted));
	for (auto _ : State)
	{
		FName::StaticExit();
		FName::StaticInit();
		FLinkerLoad* Linker = new FLinkerLoad(*Path);
		if (Linker->LoadFailed)
			State.SkipWithError("the package did not load");
		appSortExportTable(Linker->ExportTable);
		benchmark::DoNotOptimize(Linker->ExportTable.GetData());
		delete Linker;
	}
}

void BM_ChainNamesControl(benchmark::State& State)
{
	LoadAndSort(State, ChainNames, false);
}
void BM_ChainNamesCrafted(benchmark::State& State)
{
	LoadAndSort(State, ChainNames, true);
}
void BM_ExportOrderControl(benchmark::State& State)
{
	LoadAndSort(State, ExportOrder, false);
}
void BM_ExportOrderCrafted(benchmark::State& State)
{
	LoadAndSort(State, ExportOrder, true);
}
void ClaimFileNames(benchmark::State& State, bool Crafted)
{
	InitRuntime();
	static TArray<FString> Names[2];
	TArray<FString>& Wanted = Names[Crafted];
	if (!Wanted.Num())
		for (const FString& Name : MakeFileNameChainNames(50000, Crafted))
			Wanted.AddItem(appSafeFileName(*Name));
	for (auto _ : State)
	{
		FExportRun Run;
		for (const FString& Name : Wanted)
			benchmark::DoNotOptimize(Run.ClaimStem(Name).Len());
	}
}

void BM_FileNamesControl(benchmark::State& State)
{
	ClaimFileNames(State, false);
}
void BM_FileNamesCrafted(benchmark::State& State)
{
	ClaimFileNames(State, true);
}
BENCHMARK(BM_ChainNamesControl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainNamesCrafted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportOrderControl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportOrderCrafted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileNamesControl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileNamesCrafted)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarks(argc, argv);
}
