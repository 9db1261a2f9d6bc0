// One large mesh (60,000 vertices, as the largest of the benchmark packages)
// written through the GLB format and formatted as OBJ text, both into memory, so the two
// encodings compare without the file system; the bytes each gives are the
// "bytes" counter.
#include "BenchSupport.h"
#include "UnOutputFormat.h"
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
		Mesh = LoadMesh(SavePackage(OneMeshPackage(60000), Dir, "Large.pkg"), Linker);
	}
	FLinkerLoad* Linker = nullptr;
	FStaticMesh* Mesh = nullptr;
};

FLargeMesh& LargeMesh()
{
	static FLargeMesh* Shared = new FLargeMesh;
	return *Shared;
}

// Touches every byte, as a file write would read it; like a file save, it
// offers its own buffer to be filled in place.
class FCountingSink final : public FOutputSink
{
public:
	UBOOL Write(const void* Data, SQWORD Bytes) override
	{
		benchmark::DoNotOptimize(Data);
		Total += Bytes;
		return 1;
	}
	UBOOL WriteText(const TCHAR*, INT) override { return 0; }
	BYTE* OwnRoom(INT, INT& Bytes) override
	{
		Bytes = (INT)sizeof(Buffer);
		return Buffer;
	}
	void Filled(INT Bytes) override
	{
		benchmark::DoNotOptimize(Buffer);
		Total += Bytes;
	}
	SQWORD Total = 0;
	BYTE Buffer[1 << 16];
};

// The format as a worker runs it: the facts' names are looked up before,
// on the main thread; the faces are walked again inside the write.
void BM_GlbFormat60k(benchmark::State& State)
{
	const FStaticMesh& Mesh = *LargeMesh().Mesh;
	const FOutputFormat* Glb = appFindOutputFormat(TEXT("glb"));
	FMeshFacts Facts;
	appMeshFacts(Mesh, Facts);
	FFormatRoom Room;
	SQWORD Bytes = 0;
	for (auto _ : State)
	{
		FCountingSink Sink;
		if (!Glb->Write(Mesh, Facts, Sink, Room))
			State.SkipWithError("the format failed");
		Bytes = Sink.Total;
	}
	State.SetBytesProcessed(State.iterations() * Bytes);
	State.counters["bytes"] = (double)Bytes;
}
BENCHMARK(BM_GlbFormat60k)->Unit(benchmark::kMillisecond);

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
