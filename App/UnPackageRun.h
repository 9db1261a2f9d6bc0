// A run over the packages of one command line. Each package is loaded,
// exported into its own folder and released, in turn, so that memory stays
// that of the largest package or two, not the sum. A run on one package does
// exactly what the tool always did for it.
//
// On several threads the packages overlap: while the workers still write one
// package, the main thread loads the next and hands its meshes to them. What
// that package logs while it is begun ahead is held and shown once the one
// before has finished, so the console, the log and the files are those of the
// packages taken strictly in turn, for every thread count, and a run that
// ends early (a fatal error, a failed save) ends as that run ends.
#pragma once

#include "Core.h"
#include "UnPlatform.h"
#include "UnExport.h"
#include "UnExportThreads.h"

class FLinkerLoad;

// The most packages read ahead of the one whose meshes are being finished.
constexpr INT PACKAGES_AHEAD_MAX = 8;
// The next packages read into the system's cache while one loads
// (FReadAhead): on this many helpers at most, at most these bytes from the
// package being loaded on. From a cold cache the 100 bench packages took
// 0.25 s without helpers, 0.15 s with 2, 0.14 s with 4 (a window of 64 or
// 256 MB alike) and 0.16 to 0.18 s with 8, which only queue up at the disk;
// the same whether the helpers read the bytes or ask the system to. Warm,
// the figures were within the machine's noise of the run without helpers.
constexpr INT READ_AHEAD_READERS = 4;
constexpr SQWORD READ_AHEAD_BYTES = 64 * 1024 * 1024;

class FPackageRun final : public FFinishBeforeFatal
{
public:
	// Folders go under Root (the executable's folder in the tool).
	explicit FPackageRun(const FString& InRoot) : Root(InRoot) {}
	~FPackageRun();
	FPackageRun(const FPackageRun&) = delete;
	FPackageRun& operator=(const FPackageRun&) = delete;

	// Loads, exports and releases the packages at Paths. With Several set
	// the console names each package first. Only a file that opens as a
	// package gets a folder. A package whose folder name another package of
	// the run took goes into Name_2 (Name_3, ...), with a warning naming both.
	void ExportAll(const TArray<FString>& Paths, UBOOL Several);

	const FString Root;
	// Per package of ExportAll's Paths, the folders below Root that its own
	// folder goes into (FCmdLine::Subfolders); none when shorter.
	TArray<FString> Subfolders;
	// What each package's export run is asked for (threads, gallery, formats).
	FExportOptions Options;
	INT PackagesRead = 0;  // opened as packages, their tables read
	INT MeshesNotRead = 0; // of the packages read
	INT FilesWritten = 0;
	// The same per format, in the order of the format table.
	INT FilesPerFormat[OUTPUT_FORMATS_MAX] = {};
	// What the summary line says of the files: "5 meshes written" where the
	// run writes one format, else "5 OBJ, 5 GLB files written".
	FString WrittenText() const;
	// The summary line of a run of several packages.
	FString SummaryText(INT NumPackages, INT NumWarnings) const;
	// A package, a mesh, a folder or a file failed.
	UBOOL Failed = 0;

private:
	// A package loaded and begun, until it is finished; the run's begun
	// packages wait in the order they were named.
	struct FBegun
	{
		FLinkerLoad* Linker = nullptr;
		FPackageExport* Export = nullptr; // null: no folder for it
		// As the command line named it, and its folder's name under Root.
		FString Path;
		FString Folder;
		SQWORD Bytes = 0; // of its file
		// Begun ahead: what it logged meanwhile, shown when its turn comes.
		class FHeldLines* Held = nullptr;
		uint32_t LastError = 0; // the system's, as its beginning ahead left it
		FBegun* Next = nullptr;
	};
	FBegun* Begin(const FString& Path, UBOOL Several, SQWORD Bytes);
	void Finish(FBegun* Package);
	// Whether the package at Path may be begun while those waiting finish.
	UBOOL MayGoAhead(const FString& Path, SQWORD Bytes) const;
	// A file of a kind the run writes, which a package before may write.
	static UBOOL IsKindTheRunWrites(const FString& Path);
	FBegun* BeginAhead(const FString& Path, UBOOL Several, SQWORD Bytes);
	void FinishBeforeFatal() override;
	void Queue(FBegun* Package);
	FBegun* Dequeue();
	FString ClaimFolder(const FString& Wanted, const FString& Path);
	// The folder of the package begun last, below Root and its subfolder.
	// Named, when given, receives the folder's name under Root.
	FString PackageFolder(const FString& FolderName, const FString& Path, UBOOL Several,
	                      FString* Named = nullptr);
	friend class FLoadingBegin;

	// Folder names of the run, folded as file names are, and the package that
	// took each.
	TMap<FString, FString> Taken;
	// The run's workers, when it has several packages and threads.
	FExportWorkers* Workers = nullptr;
	// The packages begun and not yet finished, the oldest first, and the
	// bytes of their files.
	FBegun* Oldest = nullptr;
	FBegun* Newest = nullptr;
	INT NumBegun = 0;
	SQWORD BegunBytes = 0;
	// Through an ahead span: the lines the package being begun has logged.
	class FHeldLines* Holding = nullptr;
	INT PackagesBegun = 0;
	// The largest package of the run, in bytes of its file.
	SQWORD Largest = 0;
};

// Whether the program should wait for a key before it ends: only when its
// console is a window of its own (Explorer opened it for a double-click or a
// drop, so it closes when the program ends) and standard input and output are
// both that console, and never with -nopause.
UBOOL appShouldPause(const FPlatConsoleFacts& Facts, UBOOL NoPause);
