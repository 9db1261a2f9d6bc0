#include "UnExportThreads.h"
#include "UnLinker.h"
#include "UnMeshExport.h"
#include "UnJobPool.h"
#include "UnPlatform.h"

INT appExportThreads(const TCHAR* Asked)
{
	if (Asked)
	{
		const INT Count = appAtoi(Asked);
		return Count < 1 ? 1 : Count > EXPORT_THREADS_MAX ? EXPORT_THREADS_MAX : Count;
	}
	uint32_t Processors = 1;
	PlatSystemInfo(nullptr, &Processors);
	if (Processors < 1)
		Processors = 1;
	return Processors > (uint32_t)EXPORT_THREADS_DEFAULT_MAX ? EXPORT_THREADS_DEFAULT_MAX
	                                                         : (INT)Processors;
}

namespace
{
// The threaded run: the jobs are the meshes with files, decided before any
// worker starts; the workers write them; the main thread finishes them in
// export order. It is also the fatal-exit hook while its workers run.
class FThreadedExport final : public FJobRunner, public FBeforeFatalExit
{
public:
	// RunThreads: the run's own count, which the formats may spend on the
	// helpers of a huge mesh (the workers' splits share it), also where the
	// package has fewer meshes than threads and so fewer workers.
	FThreadedExport(FExportRun& InRun, TArray<FMeshExport*>& InJobs, INT InThreads, INT RunThreads)
	    : Run(InRun), Jobs(InJobs), Threads(InThreads), Rooms(new FMeshRoom[InThreads]),
	      Pool(*this, InJobs.Num(), 64 * InThreads), Finishing(PlatCreateMutex())
	{
		for (INT w = 0; w < Threads; w++)
			for (FFormatRoom& Format : Rooms[w].Formats)
				Format.Threads = RunThreads;
	}
	~FThreadedExport()
	{
		EndWorkers();
		delete[] Rooms;
		PlatDestroyMutex(Finishing);
	}

	// False when no worker could be started: the run goes on without them.
	UBOOL StartWorkers()
	{
		// Set before the first worker starts: a fatal error from then on,
		// on any thread, stops them.
		GBeforeFatalExit = this;
		if (Pool.Start(Threads) > 0)
			return 1;
		GBeforeFatalExit = nullptr;
		return 0;
	}

	// Job j in export order: waited for, then checked, written here once the
	// workers are gone, and finished. What the main thread does with the jobs
	// is done holding Finishing, which a fatal exit on a worker takes before
	// it takes the jobs back.
	void Take(INT j, UBOOL& Sequential, FMeshRoom& Room)
	{
		if (!Sequential)
			Pool.Wait(j);
		PlatLockMutex(Finishing);
		if (!Sequential && SaveFailed(j))
		{
			// Once a worker's save has failed, the rest of the run is the
			// sequential one: a full disk fails the same files as it would
			// there, since no other temporary file of the run is on it any
			// longer. The workers end outside the lock: one of them may be
			// in a fatal exit, waiting for it.
			PlatUnlockMutex(Finishing);
			EndWorkers();
			PlatLockMutex(Finishing);
			Abandon();
			Sequential = 1;
		}
		if (Sequential)
			appWriteMeshExport(Run, *Jobs(j), Room);
		appFinishMeshExport(Run, *Jobs(j));
		FirstPending = j + 1;
		PlatUnlockMutex(Finishing);
		if (!Sequential)
			Pool.Reported(j);
	}

	// An object without a job (no faces, or no mesh), in its place in the order.
	void ExportOther(FSerObjectBase& Object, const FString& Inside, const TCHAR* PackageName)
	{
		PlatLockMutex(Finishing);
		Object.Export(Inside, PackageName);
		PlatUnlockMutex(Finishing);
	}

	void EndWorkers()
	{
		FBeforeFatalExit* Expected = this;
		GBeforeFatalExit.compare_exchange_strong(Expected, nullptr);
		Pool.Stop();
	}

private:
	void RunJob(INT Index, INT Worker) override
	{
		appWriteMeshExport(Run, *Jobs(Index), Rooms[Worker]);
	}

	// On a fatal error the workers stop and the jobs not finished are taken
	// back, so that the folder is what the sequential run leaves. On a worker
	// the main thread is let finish the job it is on and is then held, so
	// that no job is finished and taken back at once (the process ends
	// before it goes on).
	void BeforeFatalExit() override
	{
		if (Finishing && Pool.OnWorker())
			PlatLockMutex(Finishing);
		Pool.Stop();
		Abandon();
	}

	UBOOL SaveFailed(INT j) const
	{
		const FMeshExport& Job = *Jobs(j);
		for (INT k = 0; k < Job.NumFiles; k++)
			if (Job.Files[k].Failed)
				return 1;
		return 0;
	}

	void Abandon()
	{
		for (INT i = FirstPending; i < Jobs.Num(); i++)
			appAbandonMeshExport(*Jobs(i));
	}

	FExportRun& Run;
	TArray<FMeshExport*>& Jobs;
	const INT Threads;
	FMeshRoom* const Rooms; // one per worker
	FJobPool Pool;
	// Held by the main thread while it works on the jobs, and by a fatal
	// exit on a worker.
	PlatMutex Finishing;
	INT FirstPending = 0; // under Finishing
};
} // namespace

void appExportOnThreads(TArray<FExportEntry>& Exports, const FString& Inside,
                        const TCHAR* PackageName, FExportRun& Run, INT Threads)
{
	// The decisions, in export order, as the meshes' own exports make them.
	TArray<FMeshExport*> Jobs;
	TArray<INT> JobOf;
	JobOf.Add(Exports.Num());
	for (INT i = 0; i < Exports.Num(); i++)
	{
		JobOf(i) = -1;
		const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Exports(i).Object);
		if (!Mesh || !appMeshHasFaces(*Mesh))
			continue;
		FMeshExport* Job = new FMeshExport;
		appDecideMeshExport(Run, *Mesh, Inside, *Job);
		JobOf(i) = Jobs.Num();
		Jobs.AddItem(Job);
	}

	{
		// No more workers than meshes to write; none at all for none.
		FThreadedExport Threaded(Run, Jobs,
		                         Threads < Jobs.Num() ? Threads
		                         : Jobs.Num() > 0     ? Jobs.Num()
		                                              : 1,
		                         Threads);
		// Without workers the run is the sequential one.
		UBOOL Sequential = Jobs.Num() == 0 || !Threaded.StartWorkers();
		FMeshRoom Room;
		for (INT i = 0; i < Exports.Num(); i++)
			if (JobOf(i) >= 0)
				Threaded.Take(JobOf(i), Sequential, Room);
			else if (Exports(i).Object)
				Threaded.ExportOther(*Exports(i).Object, Inside, PackageName);
	}
	for (FMeshExport* Job : Jobs)
		delete Job;
}
