// Reading mesh data through the package loader: one 60,000-vertex stream, one
// whole mesh record, and the same bytes with plain read calls for comparison.
#include "BenchSupport.h"
#include "UnLinker.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <vector>

namespace
{
using namespace BenchSupport;

struct FOneMeshPackage
{
	FOneMeshPackage()
	{
		InitRuntime();
		const FPackageImage Image = OneMeshPackage(60000);
		Path = SavePackage(Image, MakeScratchDir("load"), "Large.pkg");
		VertexCountOffset = Image.Offset(TEXT("Bench00000/Vertices.Count"));
		DataOffset = Image.ExportDataOffsets[0];
		DataSize = Image.ExportDataSizes[0];
		Linker = new FLinkerLoad(*ToText(Path));
		if (Linker->LoadFailed)
		{
			fprintf(stderr, "the benchmark package did not load\n");
			exit(1);
		}
	}
	std::string Path;
	INT VertexCountOffset = 0;
	INT DataOffset = 0;
	INT DataSize = 0;
	FLinkerLoad* Linker = nullptr;
};

FOneMeshPackage& Package()
{
	static FOneMeshPackage* Shared = new FOneMeshPackage;
	return *Shared;
}

// What the mesh reader does for its vertex array: the count, then the block.
void BM_LinkerVertexStream(benchmark::State& State)
{
	FOneMeshPackage& P = Package();
	FLinkerLoad& Ar = *P.Linker;
	TArray<FMeshVertex> Vertices;
	for (auto _ : State)
	{
		Ar.Seek(P.VertexCountOffset);
		INT Count = 0;
		SerializeCompactIndex(Ar, Count);
		Vertices.Empty(Count);
		Vertices.Add(Count);
		Ar.Serialize(Vertices.GetData(), Count * (INT)sizeof(FMeshVertex));
		if (Ar.IsError)
			State.SkipWithError("the vertex stream did not read");
	}
	State.SetBytesProcessed(State.iterations() * (long long)Vertices.Num()
	                        * (long long)sizeof(FMeshVertex));
}
BENCHMARK(BM_LinkerVertexStream)->Unit(benchmark::kMicrosecond);

// The whole record: properties, sections, boxes and every stream.
void BM_LinkerMeshRecord(benchmark::State& State)
{
	FOneMeshPackage& P = Package();
	FLinkerLoad& Ar = *P.Linker;
	for (auto _ : State)
	{
		FStaticMesh Mesh(FName(TEXT("StaticMesh")), FName(TEXT("Bench00000")), 0);
		Ar.Seek(P.DataOffset);
		Mesh.Serialize(Ar);
		if (Ar.IsError || Mesh.VertexStream.Vertices.Num() != 60000)
			State.SkipWithError("the record did not read");
	}
	State.SetBytesProcessed(State.iterations() * (long long)P.DataSize);
}
BENCHMARK(BM_LinkerMeshRecord)->Unit(benchmark::kMicrosecond);

// The record's bytes with one plain read call into a buffer of their size.
void BM_ReadBaseline(benchmark::State& State)
{
	FOneMeshPackage& P = Package();
	std::vector<char> Buffer((size_t)P.DataSize);
	const int File = open(P.Path.c_str(), O_RDONLY);
	for (auto _ : State)
		if (pread(File, Buffer.data(), Buffer.size(), P.DataOffset) != (ssize_t)Buffer.size())
			State.SkipWithError("pread failed");
	close(File);
	State.SetBytesProcessed(State.iterations() * (long long)P.DataSize);
}
BENCHMARK(BM_ReadBaseline)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarks(argc, argv);
}
