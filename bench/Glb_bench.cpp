// One large mesh (60,000 vertices, as the largest of the benchmark packages)
// encoded to GLB and formatted as OBJ text, both into memory, so the two
// encodings compare without the file system; the bytes each gives are the
// "bytes" counter.
#include "BenchSupport.h"
#include "UnGlb.h"
#include "UnGlbMeshFacts.h"
#include "UnLinker.h"
#include "UnObjWriter.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace BenchSupport;

struct FLargeMesh
{
	FLargeMesh()
	{
		InitRuntime();
		const std::string Dir = MakeScratchDir("glb");
		Linker = new FLinkerLoad(*ToText(SavePackage(OneMeshPackage(60000), Dir, "Large.pkg")));
		for (const FExportEntry& Export : Linker->ExportTable)
			if (FStaticMesh* Found = dynamic_cast<FStaticMesh*>(Export.Object))
				Mesh = Found;
		if (!Mesh || Linker->LoadFailed)
		{
			fprintf(stderr, "the benchmark package did not load\n");
			exit(1);
		}
	}
	FLinkerLoad* Linker = nullptr;
	FStaticMesh* Mesh = nullptr;
};

FLargeMesh& LargeMesh()
{
	static FLargeMesh* Shared = new FLargeMesh;
	return *Shared;
}

// Touches every byte, as a file write would read it.
class FCountingSink final : public FGlbSink
{
public:
	UBOOL Write(const void* Data, SQWORD Bytes) override
	{
		benchmark::DoNotOptimize(Data);
		Total += Bytes;
		return 1;
	}
	SQWORD Total = 0;
};

// The facts are gathered on the main thread before the encoder runs, so
// they are measured apart.
void BM_GlbFacts60k(benchmark::State& State)
{
	const FStaticMesh& Mesh = *LargeMesh().Mesh;
	for (auto _ : State)
	{
		FGlbMeshFactsOf Facts(Mesh);
		benchmark::DoNotOptimize(Facts.Facts.NumPrimitives);
	}
}
BENCHMARK(BM_GlbFacts60k)->Unit(benchmark::kMillisecond);

void BM_GlbEncode60k(benchmark::State& State)
{
	const FGlbMeshFactsOf Facts(*LargeMesh().Mesh);
	SQWORD Bytes = 0;
	for (auto _ : State)
	{
		FCountingSink Sink;
		if (!appWriteGlb(Facts.Facts, Sink))
			State.SkipWithError("the encoder failed");
		Bytes = Sink.Total;
	}
	State.SetBytesProcessed(State.iterations() * Bytes);
	State.counters["bytes"] = (double)Bytes;
}
BENCHMARK(BM_GlbEncode60k)->Unit(benchmark::kMillisecond);

void BM_ObjText60k(benchmark::State& State)
{
	const FStaticMesh& Mesh = *LargeMesh().Mesh;
	SQWORD Bytes = 0;
	for (auto _ : State)
	{
		FMeshFacts Facts;
		appMeshFacts(Mesh, Facts);
		FObjText Text;
		appFormatObjText(Mesh, Facts, Text);
		// One byte per character in the file.
		Bytes = Text.Len();
	}
	State.SetBytesProcessed(State.iterations() * Bytes);
	State.counters["bytes"] = (double)Bytes;
}
BENCHMARK(BM_ObjText60k)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarks(argc, argv);
}
