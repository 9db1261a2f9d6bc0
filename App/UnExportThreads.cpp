#include "UnExportThreads.h"
#include "UnLinker.h"
#include "UnMeshExport.h"
#include "UnPlatform.h"

#include <cstdlib>

INT appExportThreads(const TCHAR* Asked)
{
	if (Asked)
	{
		const INT Count = appAtoi(Asked);
		return Count < 1 ? 1 : Count > EXPORT_THREADS_MAX ? EXPORT_THREADS_MAX : Count;
	}
	// The processors the process may use, not the machine's: 15 threads on
	// the 2 processors of a `taskset` took 100 small packages 0.38 s, 2 0.33 s.
	const uint32_t Processors = PlatUsableProcessors();
	return Processors > (uint32_t)EXPORT_THREADS_DEFAULT_MAX ? EXPORT_THREADS_DEFAULT_MAX
	                                                         : (INT)Processors;
}

namespace
{
// How far the workers may run ahead of the finish. A job written but not yet
// finished may hold a pending save per format, each a temporary file in
// flight, and an interruption removes only the files in flight that have a
// slot: the jobs ahead are held to the slots, less a few for the saves of
// the main thread (the gallery's page). 256 per thread where they fit.
INT JobsAhead(INT Threads, INT NumFormats)
{
	constexpr INT MainThreadSaves = 64;
	const INT Fit = (PLAT_FILES_IN_FLIGHT - MainThreadSaves) / (NumFormats > 1 ? NumFormats : 1);
	return 256 * Threads < Fit ? 256 * Threads : Fit;
}
} // namespace

struct FExportBatch
{
	TArray<FExportEntry>* Exports = nullptr;
	FString Inside;
	FString PackageName;
	FExportRun* Run = nullptr;
	// The meshes with files, decided in export order, and per export the
	// number of its job (-1: none).
	TArray<FMeshExport*> Jobs;
	TArray<INT> JobOf;
	INT Base = 0;         // the pool's number of Jobs(0)
	UBOOL InPool = 0;     // the workers were handed the jobs
	INT FirstPending = 0; // under Finishing
	UBOOL FolderIsNew = 0;
	FExportBatch* Next = nullptr; // under Finishing
	// Its package is still being read (under Finishing), and the main
	// thread took the finish for that.
	UBOOL Loading = 0;
	UBOOL HoldsForLoading = 0;
	INT NumDecided = 0; // entries, in export order
	INT NumListed = 0;  // jobs handed to the workers
};

FExportWorkers::FExportWorkers(INT InThreads, EPackages Packages)
    : Threads(InThreads < 1 ? 1 : InThreads), Several(Packages == EPackages::Several),
      MainRoom(new FMeshRoom), Finishing(PlatCreateMutex()), TableLock(PlatCreateMutex())
{
}

FExportWorkers::~FExportWorkers()
{
	EndWorkers();
	while (First)
	{
		FExportBatch* Batch = First;
		First = Batch->Next;
		for (FMeshExport* Job : Batch->Jobs)
			delete Job;
		delete Batch;
	}
	delete Pool;
	delete[] Rooms;
	delete MainRoom;
	PlatDestroyMutex(TableLock);
	PlatDestroyMutex(Finishing);
}

UBOOL FExportWorkers::StartWorkers(INT Count)
{
	if (!Pool)
		return 0;
	// Set before the first worker starts: a fatal error from then on, on
	// any thread, stops them.
	if (!NumWorkers)
		GBeforeFatalExit = this;
	NumWorkers = Pool->Start(Count, Threads);
	if (NumWorkers > 0)
		return 1;
	// (A package being loaded keeps the hook for its folder.)
	GBeforeFatalExit = HookForLoading ? this : nullptr;
	return 0;
}

void FExportWorkers::EndWorkers()
{
	FBeforeFatalExit* Expected = this;
	GBeforeFatalExit.compare_exchange_strong(Expected, nullptr);
	if (Pool)
		Pool->Stop();
	// None runs any more: a package loaded from now on needs the hook of
	// its own for its folder (see Open).
	NumWorkers = 0;
}

FExportBatch* FExportWorkers::Begin(TArray<FExportEntry>& Exports, const FString& Inside,
                                    const TCHAR* PackageName, FExportRun& Run, UBOOL FolderIsNew)
{
	FExportBatch* const Batch = Open(Exports, Inside, PackageName, Run, FolderIsNew, 0);
	Decide(*Batch, Exports.Num(), nullptr, 0);
	ProbeNames(Batch->Jobs);
	HandToWorkers(*Batch);
	if (!Several && Pool)
		Pool->Close();
	return Batch;
}

FExportBatch* FExportWorkers::Open(TArray<FExportEntry>& Exports, const FString& Inside,
                                   const TCHAR* PackageName, FExportRun& Run, UBOOL FolderIsNew,
                                   UBOOL Loading)
{
	FExportBatch* Batch = new FExportBatch;
	Batch->Exports = &Exports;
	Batch->Inside = Inside;
	Batch->PackageName = PackageName;
	Batch->Run = &Run;
	Batch->FolderIsNew = FolderIsNew;
	Batch->JobOf.Add(Exports.Num());
	for (INT i = 0; i < Exports.Num(); i++)
		Batch->JobOf(i) = -1;

	// (Held already through an ahead span.)
	if (!MainHoldsFinishing)
		PlatLockMutex(Finishing);
	if (Last)
		Last->Next = Batch;
	else
		First = Batch;
	Last = Batch;
	Batch->Loading = Loading;
	if (Loading && !MainHoldsFinishing)
	{
		MainHoldsFinishing = 1;
		Batch->HoldsForLoading = 1;
	}
	else if (!MainHoldsFinishing)
		PlatUnlockMutex(Finishing);
	// A fatal error while the package loads takes back what the workers
	// wrote of it, and its folder, also before any worker has started.
	if (Loading && !NumWorkers)
	{
		FBeforeFatalExit* Expected = nullptr;
		HookForLoading = GBeforeFatalExit.compare_exchange_strong(Expected, this);
	}
	return Batch;
}

UBOOL FExportWorkers::Decide(FExportBatch& Batch, INT Count, const INT* Order, UBOOL OwnNamesOnly)
{
	// The decisions, in export order, as the meshes' own exports make them.
	TArray<FExportEntry>& Exports = *Batch.Exports;
	for (; Batch.NumDecided < Count; Batch.NumDecided++)
	{
		const INT k = Batch.NumDecided;
		const FStaticMesh* Mesh =
		    dynamic_cast<const FStaticMesh*>(Exports(Order ? Order[k] : k).Object);
		if (!Mesh || !appMeshHasFaces(*Mesh))
			continue;
		if (OwnNamesOnly && !Batch.Run->OwnStemIsFree(appSafeFileName(*Mesh->Name)))
			return 0;
		FMeshExport* Job = new FMeshExport;
		appDecideMeshExport(*Batch.Run, *Mesh, Batch.Inside, *Job);
		Batch.JobOf(k) = Batch.Jobs.Num();
		Batch.Jobs.AddItem(Job);
	}
	return 1;
}

void FExportWorkers::HandToWorkers(FExportBatch& Batch, INT Least)
{
	const INT Count = Batch.Jobs.Num() - Batch.NumListed;
	if (Sequential || Count <= 0 || Count < Least)
		return;
	// The jobs of a batch are numbered on in the pool, handed over in one
	// piece or several; once one piece could not be, the run is the
	// sequential one.
	if (Batch.NumListed > 0 && !Batch.InPool)
		return;
	if (!Pool)
	{
		Rooms = new FMeshRoom[Threads];
		// A huge mesh's parts go to helpers of the run's own count, also
		// where the package has fewer meshes than threads and so fewer
		// workers.
		for (INT w = 0; w < Threads; w++)
		{
			Rooms[w].Threads = Threads;
			for (FFormatRoom& Format : Rooms[w].Formats)
				Format.Threads = Threads;
		}
		// Every package of a run has the run's formats.
		Pool =
		    new FJobPool(*this, 0, JobsAhead(Threads, Batch.Run->NumFormats()), EJobPoolJobs::Open);
	}
	UBOOL Listed = 0;
	{
		FScopeLock Held(TableLock);
		const INT TableNum = INT(Table.Num());
		if (TableNum + Count < 0x10000000
		    && (Batch.NumListed == 0 || Batch.Base + Batch.NumListed == TableNum))
			if (FTableEntry* const Listing = Table.AddUninitialized(Count))
			{
				if (Batch.NumListed == 0)
					Batch.Base = TableNum;
				for (INT j = 0; j < Count; j++)
					Listing[j] = { Batch.Jobs(Batch.NumListed + j), Batch.Run };
				Listed = 1;
			}
	}
	// Jobs the pool cannot count are written here, as are all that follow.
	Batch.InPool = Listed && Pool->Add(Count);
	if (!Batch.InPool)
	{
		if (MainHoldsFinishing)
			PlatUnlockMutex(Finishing);
		GoSequential();
		if (MainHoldsFinishing)
			PlatLockMutex(Finishing);
		return;
	}
	Batch.NumListed += Count;
	MoreWorkers(Batch.Loading);
}

void FExportWorkers::MoreWorkers(UBOOL Loading)
{
	// No more workers than meshes so far: a run of small packages starts
	// no more threads than they can use. While a package loads, one thread
	// is left to the loader, which the rest of the run waits for. Without
	// any, the run is the sequential one.
	const INT Most = Loading && Threads > 2 ? Threads - 1 : Threads;
	const INT TableNum = INT(Table.Num());
	if (!Sequential && Pool && NumWorkers < Most && NumWorkers < TableNum
	    && !StartWorkers(Most < TableNum ? Most : TableNum))
		Sequential = 1;
}

void FExportWorkers::EndLoading(FExportBatch& Batch)
{
	Batch.Loading = 0;
	if (Batch.HoldsForLoading)
	{
		Batch.HoldsForLoading = 0;
		MainHoldsFinishing = 0;
		PlatUnlockMutex(Finishing);
	}
	if (HookForLoading && !NumWorkers)
	{
		FBeforeFatalExit* Expected = this;
		GBeforeFatalExit.compare_exchange_strong(Expected, nullptr);
	}
	HookForLoading = 0;
	MoreWorkers(0);
	if (!Several && Pool)
		Pool->Close();
}

namespace
{
// File names asked after side by side, this many at a time (see appProbeFile).
constexpr INT PROBE_SHARE = 32;
} // namespace

void FExportWorkers::ProbePaths(const TArray<FString>& Paths)
{
	// As ProbeNames, for the files a package's meshes will have under their
	// own names, before the workers write the first of them while the
	// package loads.
	if (Paths.Num() < 4 * PROBE_SHARE)
		return;
	appParallelFor(Paths.Num(), PROBE_SHARE, Threads < 8 ? Threads : 8,
	               [&](INT First, INT End)
	               {
		               for (INT j = First; j < End; j++)
			               appProbeFile(*Paths(j));
	               });
}

void FExportWorkers::ProbeNames(const TArray<FMeshExport*>& Jobs)
{
	// Before any worker writes into the folder: the lookups of names that
	// are free do not wait for each other, only for a file being made. A
	// package of 2,000 meshes asked 8 ms on one thread. A few names neither
	// pay for the threads nor wait long for each other's files, and the
	// main thread, which would ask them, is what a run over many small
	// packages waits for: they go unasked.
	if (Jobs.Num() < 4 * PROBE_SHARE)
		return;
	TArray<FString> Paths;
	for (const FMeshExport* Job : Jobs)
		for (INT i = 0; i < Job->NumFiles; i++)
			Paths.AddItem(Job->Files[i].Path);
	ProbePaths(Paths);
}

void FExportWorkers::GoSequential()
{
	// The workers end outside the lock: one of them may be in a fatal exit,
	// waiting for it.
	const UBOOL Hooked = GBeforeFatalExit.load() == this;
	EndWorkers();
	PlatLockMutex(Finishing);
	Abandon(ABANDON_Jobs);
	Sequential = 1;
	PlatUnlockMutex(Finishing);
	// A package still loading keeps its folder's hook without the workers'
	// (not when a fatal exit has taken the hook and finishes the run here).
	if (Hooked && Last && Last->Loading)
	{
		FBeforeFatalExit* Expected = nullptr;
		HookForLoading = GBeforeFatalExit.compare_exchange_strong(Expected, this);
	}
}

void FExportWorkers::RunJob(INT Index, INT Worker)
{
	FTableEntry Entry;
	{
		FScopeLock Held(TableLock);
		Entry = Table[Index];
	}
	appWriteMeshExport(*Entry.Run, *Entry.Job, Rooms[Worker]);
}

namespace
{
UBOOL SaveFailed(const FMeshExport& Job)
{
	for (INT k = 0; k < Job.NumFiles; k++)
		if (Job.Files[k].Failed)
			return 1;
	return 0;
}
} // namespace

void FExportWorkers::FinishJob(FExportBatch& Batch, INT j)
{
	FMeshExport& Job = *Batch.Jobs(j);
	const UBOOL Pooled = !Sequential && Batch.InPool;
	if (Pooled)
		Pool->Wait(Batch.Base + j);
	// What the main thread does with the jobs is done holding Finishing,
	// which a fatal exit on a worker takes before it takes the jobs back.
	PlatLockMutex(Finishing);
	if (Pooled && SaveFailed(Job))
	{
		// Once a worker's save has failed, the rest of the run is the
		// sequential one: a full disk fails the same files as it would
		// there, since no other temporary file of the run is on it any
		// longer.
		PlatUnlockMutex(Finishing);
		GoSequential();
		PlatLockMutex(Finishing);
	}
	if (Sequential || !Batch.InPool)
		appWriteMeshExport(*Batch.Run, Job, *MainRoom);
	appFinishMeshExport(*Batch.Run, Job);
	Batch.FirstPending = j + 1;
	PlatUnlockMutex(Finishing);
	if (!Sequential && Batch.InPool)
		Pool->MarkReported(Batch.Base + j);
}

void FExportWorkers::Finish(FExportBatch* Batch)
{
	TArray<FExportEntry>& Exports = *Batch->Exports;
	for (INT i = 0; i < Exports.Num(); i++)
		if (Batch->JobOf(i) >= 0)
			FinishJob(*Batch, Batch->JobOf(i));
		else if (Exports(i).Object)
		{
			PlatLockMutex(Finishing);
			Exports(i).Object->Export(Batch->Inside, *Batch->PackageName);
			PlatUnlockMutex(Finishing);
		}
		else if (Exports(i).ReadProblem)
		{
			PlatLockMutex(Finishing);
			appFinishUnreadMesh(*Batch->Run, *Exports(i).ObjectName, Exports(i).ReadProblem);
			PlatUnlockMutex(Finishing);
		}
	PlatLockMutex(Finishing);
	First = Batch->Next;
	if (!First)
		Last = nullptr;
	PlatUnlockMutex(Finishing);
	for (FMeshExport* Job : Batch->Jobs)
		delete Job;
	delete Batch;
}

void FExportWorkers::BeginAhead(FFinishBeforeFatal& Finisher)
{
	PlatLockMutex(Finishing);
	MainHoldsFinishing = 1;
	Ahead = &Finisher;
}

void FExportWorkers::EndAhead()
{
	Ahead = nullptr;
	MainHoldsFinishing = 0;
	PlatUnlockMutex(Finishing);
}

void FExportWorkers::BeforeFatalExit()
{
	const UBOOL OnWorker = Pool && Pool->OnWorker();
	// On a helper of a huge mesh's job, the thread that waits for it (a
	// worker, or the main thread) is held first, for good: a stop would
	// wait for it, and it for the helper.
	const FJobPool::EHeld Held = OnWorker ? FJobPool::HELD_None : FJobPool::HoldHelpersOwner(Pool);
	if (OnWorker || Held == FJobPool::HELD_Worker)
	{
		// The main thread is let finish the job it is on (or begin the
		// package it is on) and is then held, so that no job is finished
		// and taken back at once (the process ends before it goes on).
		PlatLockMutex(Finishing);
	}
	else if (Held == FJobPool::HELD_Main)
	{
		// Held in the middle of a job it writes itself, holding Finishing.
	}
	else if (Ahead)
	{
		// The error belongs to the package begun ahead: everything before
		// it is finished first, as the sequential run had done by then.
		FFinishBeforeFatal* const Finisher = Ahead;
		Ahead = nullptr;
		MainHoldsFinishing = 0;
		PlatUnlockMutex(Finishing);
		Finisher->FinishBeforeFatal();
		PlatLockMutex(Finishing);
	}
	if (Pool)
		Pool->Stop();
	Abandon(ABANDON_AndFolders);
}

void FExportWorkers::Abandon(EAbandon What)
{
	for (FExportBatch* Batch = First; Batch; Batch = Batch->Next)
	{
		for (INT i = Batch->FirstPending; i < Batch->Jobs.Num(); i++)
			appAbandonMeshExport(*Batch->Jobs(i));
		// A package that the sequential run had not reached has no folder.
		if (What == ABANDON_AndFolders && (Batch != First || Batch->Loading) && Batch->FolderIsNew)
		{
			const FString Folder = Batch->Inside.Left(Batch->Inside.Len() - 1);
			PlatRemoveDirectory(*Folder);
		}
	}
}

void appExportOnThreads(TArray<FExportEntry>& Exports, const FString& Inside,
                        const TCHAR* PackageName, FExportRun& Run, INT Threads)
{
	FExportWorkers Workers(Threads, EPackages::One);
	Workers.Finish(Workers.Begin(Exports, Inside, PackageName, Run, 0));
}
