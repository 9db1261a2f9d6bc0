// The export run: the package's folder beside the executable, the export table
// in order of object name, and every object asked to write itself.
#pragma once

#include "UnLinker.h"
#include "UnOutputFormat.h"
#include "UnFileName.h"

// What one export run did.
struct FExportResult
{
	// A face was left out, or the folder or a mesh's file could not be written.
	UBOOL Failed = 0;
	// The meshes whose data could not be read from the package after its load.
	INT ReadFailed = 0;
	// Files saved whole, of every format.
	INT FilesWritten = 0;
	// The same per format, in the order of the format table.
	INT FilesPerFormat[OUTPUT_FORMATS_MAX] = {};
};

// What the command line asks of every export run. The caller reads it from
// the command line once; the run reads no command line of its own.
struct FExportOptions
{
	// 1: the sequential run; more: see UnExportThreads.h.
	INT Threads = 1;
	// -out=DIR was given: the folders do not go beside the executable.
	UBOOL OutGiven = 0;
	// -gallery: the folder also gets a page with a card for every mesh.
	UBOOL Gallery = 0;
	// The run writes its catalogue above the folders: the pages link to it.
	UBOOL Catalogue = 0;
	// The output formats, in the order asked; empty means OBJ alone, as the
	// tool always wrote.
	TArray<const FOutputFormat*> Formats;
};

// The export run: creates Folder (its last level only; an existing one is
// fine), puts Exports in order of object name and asks every object in it to
// export itself into Folder with PackageName. Folder has no separator at its
// end; the run adds the system's. Everything the run needs lives in the call, so any caller (the tool,
// the fuzz harness, tests) gets the same run for any folder. With Threads
// above 1 in Options the meshes are formatted and written on that many threads, with the
// same files, lines and result (see UnExportThreads.h).
FExportResult appExportRun(TArray<FExportEntry>& Exports, const FString& Folder,
                           const TCHAR* PackageName,
                           const FExportOptions& Options = FExportOptions());

class FExportWorkers;
class FExportRun;
class FGallery;
struct FExportBatch;

// The export run in two halves, so that a run over several packages can
// begin the next package while the workers still write this one. Begin (the
// constructor) makes the folder, puts the table in order, reserves the file
// names and decides every mesh; Finish exports every object in order, saves
// the page and says what the run did. appExportRun is the two in a row.
// With Workers, the meshes go to that run's workers (the options' thread
// count is theirs); without, Options.Threads decides as in appExportRun.
class FPackageExport
{
public:
	FPackageExport(TArray<FExportEntry>& Exports, const FString& Folder, const TCHAR* PackageName,
	               const FExportOptions& Options, FExportWorkers* Workers = nullptr);
	~FPackageExport();
	// The page links to the run's catalogue at Href (relative to the page).
	void LinkCatalogue(const FString& Href);
	FPackageExport(const FPackageExport&) = delete;
	FPackageExport& operator=(const FPackageExport&) = delete;
	FExportResult Finish();

	// Begun while the package's objects are still being read (Exports holds
	// the tables, in the package's order, and no object is read yet), on
	// several threads: the meshes go to the workers as they are read, each
	// once it and every mesh before it in export order are (see Loaded).
	// The folder is made now. Only with workers: Workers, or Options.Threads
	// above 1.
	static FPackageExport* BeginLoading(TArray<FExportEntry>& Exports, const FString& Folder,
	                                    const TCHAR* PackageName, const FExportOptions& Options,
	                                    FExportWorkers* Workers);
	// Entry Index of the table (in the package's order) has been read.
	void Loaded(INT Index);
	// Every entry has been read: the table is put in export order and the
	// rest decided, as the constructor above decides them.
	void EndLoading();

private:
	FPackageExport(TArray<FExportEntry>& Exports, const FString& Folder, const TCHAR* PackageName,
	               const FExportOptions& Options, FExportWorkers* Workers, UBOOL Loading);

	TArray<FExportEntry>& Exports;
	// While loading: the table's index of each entry in export order, which
	// entries are read, how many in export order are, and whether the
	// decisions wait for the end (a mesh whose own name was taken).
	TArray<INT> Order;
	TArray<BYTE> IsLoaded;
	INT NumReady = 0;
	UBOOL Waiting = 0;
	UBOOL Loading = 0;
	FString Inside;
	FString PackageName;
	FGallery* Gallery = nullptr;
	FExportRun* Run = nullptr;
	FExportWorkers* OwnWorkers = nullptr;
	FExportWorkers* Workers = nullptr;
	FExportBatch* Batch = nullptr;
};

// Dir and Name joined by the system's separator, unless Dir is empty or ends
// in a separator already: paths the user is shown read as the system writes
// them. (FString::JoinPath always puts a backslash, which callers of the
// string type rely on.)
FString appJoinPath(const FString& Dir, const TCHAR* Name);

// Orders entries by the text of their object names, letters A to Z folded to
// lower case. Not stable: equal names end in the order this particular
// quicksort leaves them, which decides whose file a duplicate name overwrites
// or renames, so it must not be replaced by another sort.
void appSortExportTable(TArray<FExportEntry>& Table);
