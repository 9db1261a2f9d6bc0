// What every benchmark program of this folder shares: the runtime's memory up
// before anything allocates, the services the measured code reports through,
// and scratch packages made by the package writer.
//
// Include it from exactly one source file of a program: it defines the
// program's start-up hook.
#pragma once

#include <benchmark/benchmark.h>
#include "Core.h"
#include "PackageWriter.h"
#include "UnLinker.h"
#include "UnStaticMesh.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace BenchSupport
{
// Global new routes through GMalloc, and the benchmark library is a shared
// object whose own initialisers allocate before any static initialiser of the
// program (init_priority only orders the program's own). The
// pre-initialisation array runs ahead of every shared object; the allocator
// objects are constant-initialised, so they are usable that early.
inline void EarlyMemory(int, char**, char**)
{
	appInitMemory();
}
__attribute__((section(".preinit_array"),
               used)) static void (*const GEarlyMemory)(int, char**, char**) = &EarlyMemory;

// The console without output: loading a package announces every mesh, which
// would bury the figures.
class FQuietConsole : public FFeedbackContext
{
public:
	void Serialize(const TCHAR*, EName) override {}
	UBOOL AskYesNo(const TCHAR*, ...) override { return 1; }
};

// The services the loader and the writer use, in start-up order. The log file
// stays out: GLog has no device, so log lines cost only their formatting.
inline void InitRuntime()
{
	static FQuietConsole Quiet;
	static bool Done = false;
	if (Done)
		return;
	Done = true;
	GFileManager = appFileManagerWindows();
	appInitCrc32Table();
	GError = &GErrorDevice;
	GWarn = &Quiet;
	FName::StaticInit();
}

inline FString ToText(const std::string& Narrow)
{
	FString Result;
	for (char C : Narrow)
	{
		const TCHAR One[2] = { (TCHAR)(unsigned char)C, 0 };
		Result += One;
	}
	return Result;
}

inline std::vector<std::string>& ScratchDirs()
{
	static std::vector<std::string> Dirs;
	return Dirs;
}

// A fresh folder under the temporary directory, ending in '/'; removed with
// everything in it by RemoveScratchDirs.
inline std::string MakeScratchDir(const char* Hint)
{
	const char* Base = getenv("TMPDIR");
	std::string Pattern =
	    std::string(Base && *Base ? Base : "/tmp") + "/meshtool-bench-" + Hint + "-XXXXXX";
	if (!mkdtemp(&Pattern[0]))
	{
		perror("mkdtemp");
		exit(1);
	}
	ScratchDirs().push_back(Pattern);
	return Pattern + "/";
}

inline void RemoveScratchDirs()
{
	for (const std::string& Dir : ScratchDirs())
	{
		std::error_code Ignored;
		std::filesystem::remove_all(Dir, Ignored);
	}
	ScratchDirs().clear();
}

// A package of one mesh of NumVertices vertices, one UV stream and about 1.7
// triangles per vertex, as the large benchmark packages hold them.
inline FPackageImage OneMeshPackage(INT NumVertices)
{
	FBenchOptions Options;
	Options.NumMeshes = 1;
	Options.MinVertices = NumVertices;
	Options.MaxVertices = NumVertices;
	return BuildBenchPackage(Options);
}

inline std::string SavePackage(const FPackageImage& Image, const std::string& Dir, const char* Name)
{
	const std::string Path = Dir + Name;
	if (!Image.Save(*ToText(Path)))
	{
		fprintf(stderr, "could not write %s\n", Path.c_str());
		exit(1);
	}
	return Path;
}
// The package at Path read as the tool reads it, and its static mesh (the
// last, where it holds several); the program ends when the package does not
// load whole or holds none. The loader owns the mesh.
inline FStaticMesh* LoadMesh(const std::string& Path, FLinkerLoad*& Linker)
{
	Linker = new FLinkerLoad(*ToText(Path));
	FStaticMesh* Mesh = nullptr;
	for (const FExportEntry& Export : Linker->ExportTable)
		if (FStaticMesh* Found = dynamic_cast<FStaticMesh*>(Export.Object))
			Mesh = Found;
	if (!Mesh || Linker->LoadFailed)
	{
		fprintf(stderr, "the benchmark package did not load\n");
		exit(1);
	}
	return Mesh;
}

// The main of a benchmark program that works in scratch folders: the runtime
// first, the benchmarks, then the folders removed.
inline int RunBenchmarks(int argc, char** argv)
{
	InitRuntime();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	RemoveScratchDirs();
	return 0;
}
} // namespace BenchSupport
