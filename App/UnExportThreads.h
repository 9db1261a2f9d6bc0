// The export run on several threads. The runtime (its allocator, log, names
// and configuration) stays on the thread that runs main, and so does every
// decision with an order or shared state: the export order, file names and
// their collisions, which meshes have no text, every console and log line.
// Worker threads only take the middle step of each mesh's export
// (UnMeshExport.h): they walk its faces, write its files into temporary files
// beside their targets, in memory of their own, and put a file in place where
// none was before; the main thread finishes each mesh in export order and
// replaces existing files then, so the console, the log, the files and
// the exit code are those of the run on one thread. When the run ends early
// (a fatal error) or a worker's save fails, the files the workers put in
// place ahead of the reports are taken away again, so the folder is then too
// what the sequential run leaves.
//
// One set of workers serves every package of a run: a package's jobs are
// handed to them as soon as its meshes are decided, so that the workers go on
// to the next package's meshes while the main thread still finishes the one
// before (see UnPackageRun.h for the order that keeps).
#pragma once

#include "Core.h"
#include "UnPlatform.h"
#include "UnJobPool.h"
#include "UnWorkerMemory.h"

class FExportRun;
struct FExportEntry;
struct FMeshExport;
struct FMeshRoom;
class FSerObjectBase;

// The most threads an export run starts by default.
constexpr INT EXPORT_THREADS_DEFAULT_MAX = 16;
// The most that -threads=N sets.
constexpr INT EXPORT_THREADS_MAX = 64;

// The export's thread count for -threads=N, Asked being the text after the
// '=' (1 is the sequential run as it always was); with Asked null, the
// processors the process may run on (PlatUsableProcessors), at most
// EXPORT_THREADS_DEFAULT_MAX. A value below 1 or not a number is taken as 1;
// above EXPORT_THREADS_MAX, as that.
INT appExportThreads(const TCHAR* Asked);

// Exports Exports (sorted, their file names reserved in Run) into Inside
// (which ends in a separator) on Threads threads, the main one included in
// the count only as the one that reports.
void appExportOnThreads(TArray<FExportEntry>& Exports, const FString& Inside,
                        const TCHAR* PackageName, FExportRun& Run, INT Threads);

// What a fatal error on the main thread must do first while a package is
// begun ahead of the finish of the one before it: finish that one, as the
// sequential run had before it began this package.
class FFinishBeforeFatal
{
public:
	virtual void FinishBeforeFatal() = 0;

protected:
	~FFinishBeforeFatal() = default;
};

// One package's meshes: their jobs in export order, the objects without one.
struct FExportBatch;

// Whether the workers serve the one package of their run, or several in turn.
enum class EPackages
{
	One,
	Several,
};

// The workers of a run, on one package or on several in turn.
class FExportWorkers final : public FJobRunner, public FBeforeFatalExit
{
public:
	// Threads: the run's thread count; workers start as meshes come, no
	// more than the run has had to write. Several: more packages may follow
	// (the workers wait for them); else the first is the only one.
	FExportWorkers(INT Threads, EPackages Packages);
	~FExportWorkers();
	FExportWorkers(const FExportWorkers&) = delete;
	FExportWorkers& operator=(const FExportWorkers&) = delete;

	// Decides the meshes of Exports (sorted, their names reserved in Run) in
	// export order and hands their writing to the workers. FolderIsNew: the
	// package's folder was made for this run, so that a run ended before it
	// reached the package takes it away again. Main thread.
	FExportBatch* Begin(TArray<FExportEntry>& Exports, const FString& Inside,
	                    const TCHAR* PackageName, FExportRun& Run, UBOOL FolderIsNew);

	// Begin in steps, for a package whose meshes go to the workers while it
	// is still being read (main thread). Open makes the batch; until
	// EndLoading the main thread holds the finish (a fatal error on a worker
	// waits for the load), and a fatal error takes the folder away as well
	// as the files, as the run on one thread had made neither. Decide
	// decides the entries in export order up to Count, Order (null: the
	// table is in export order) giving each one's place in the table; with
	// OwnNamesOnly it stops before a mesh whose own name is taken, as its
	// file name then depends on every mesh of the package (false then). HandToWorkers hands the
	// jobs decided since the last call to the workers, once there are
	// Least of them.
	FExportBatch* Open(TArray<FExportEntry>& Exports, const FString& Inside,
	                   const TCHAR* PackageName, FExportRun& Run, UBOOL FolderIsNew, UBOOL Loading);
	UBOOL Decide(FExportBatch& Batch, INT Count, const INT* Order, UBOOL OwnNamesOnly);
	void HandToWorkers(FExportBatch& Batch, INT Least = 1);
	void EndLoading(FExportBatch& Batch);
	// The file names of a package's meshes asked after before the first of
	// them is written, side by side where there are many (appProbeFile).
	void ProbePaths(const TArray<FString>& Paths);
	// Finishes every object of the batch in export order (waiting for each
	// mesh's writing) and forgets the batch; batches finish in the order
	// they began. The batch's run is the mesh writer in place meanwhile.
	// Main thread.
	void Finish(FExportBatch* Batch);

	// Between these the main thread begins a package while the one before
	// it is not finished: a fatal error on the main thread then finishes
	// that one through Finisher before anything else; one on a worker holds
	// the main thread at the end of the span and ends the run as the
	// sequential run would have ended before it began this package.
	void BeginAhead(FFinishBeforeFatal& Finisher);
	void EndAhead();
	// Whether workers write the meshes: a package begun ahead has nothing
	// to overlap with once the main thread writes them all.
	UBOOL Working() const { return NumWorkers > 0 && !Sequential; }

private:
	void BeforeFatalExit() override;
	void RunJob(INT Index, INT Worker) override;
	// Whether the jobs' file names stand free, asked on several threads
	// where there are many (appProbeFile).
	void ProbeNames(const TArray<FMeshExport*>& Jobs);
	// Job j of Batch: waited for, checked, written here once the workers
	// are gone, and finished.
	void FinishJob(FExportBatch& Batch, INT j);
	// Workers until Count run; false when none does.
	UBOOL StartWorkers(INT Count);
	// As many as the jobs listed so far want, one fewer while a package
	// loads.
	void MoreWorkers(UBOOL Loading);
	void EndWorkers();
	// After a failed save: the workers end, and the main thread writes every
	// job not finished. Called without Finishing.
	void GoSequential();
	// The jobs not finished, of every batch, taken back; with
	// ABANDON_AndFolders also the folders made for batches after the one
	// being finished.
	enum EAbandon
	{
		ABANDON_Jobs,
		ABANDON_AndFolders,
	};
	void Abandon(EAbandon What);

	const INT Threads;
	const UBOOL Several;
	FJobPool* Pool = nullptr;
	FMeshRoom* Rooms = nullptr; // one per worker
	FMeshRoom* MainRoom;
	// Held by the main thread while it works on the jobs, and by a fatal
	// exit on a worker.
	PlatMutex Finishing;
	// The run's jobs by their number in the pool, on the C library's heap:
	// the workers read it, under TableLock, while the main thread adds.
	PlatMutex TableLock;
	struct FTableEntry
	{
		FMeshExport* Job;
		const FExportRun* Run;
	};
	TCHeapArray<FTableEntry> Table;
	// Batches begun and not yet finished, oldest first (under Finishing).
	FExportBatch* First = nullptr;
	FExportBatch* Last = nullptr;
	FFinishBeforeFatal* Ahead = nullptr; // under Finishing
	UBOOL Sequential = 0;                // no workers (any more): the main thread writes
	INT NumWorkers = 0;
	UBOOL MainHoldsFinishing = 0; // through an ahead span; main thread only
	// The hook for a fatal exit was set for a package being loaded, before
	// any worker ran.
	UBOOL HookForLoading = 0;
};
