#include "UnExportThreads.h"
#include "UnLinker.h"
#include "UnObjWriter.h"
#include "UnGallery.h"
#include "UnPlatform.h"
#include "UnStaticMesh.h"

#include <cstdlib>
#include <cstring>
#include <new>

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
// One mesh with a text. The main thread fills the first part before any
// worker starts; the worker that takes the job fills the plan's sections and
// the rest, and the main thread reads them once the job is done.
struct FMeshJob
{
	const FStaticMesh* Mesh = nullptr;
	// The path reports name, and the file the save replaces there: the one a
	// symbolic link at Path leads to, so that the link stays.
	FString Path;
	FString Target;
	// Nothing may be saved at Path (a folder, device or pipe stands there):
	// the save fails as the runtime's does, without a word to the workers.
	UBOOL Refused = 0;
	// The file name claimed is not the one the mesh wanted.
	FString FileName;
	UBOOL Renamed = 0;
	FObjPlan Plan;

	// The worker's part.
	UBOOL Written = 0;         // the temporary file holds the whole text
	TCHAR* TempName = nullptr; // C library heap; null when none was made or it is in place
	int InFlight = -1;         // its slot among the files an interruption removes
	// The file is in place already: its target did not exist, so taking it
	// away again gives the folder back as it was.
	UBOOL InPlace = 0;
	// The card's picture for -gallery, drawn by the worker: Png on the C
	// library's heap, null when none was drawn.
	UBOOL Drawn = 0;
	BYTE* Png = nullptr;
	FGalleryDrawn Picture;
	UBOOL Done = 0; // under the pool's lock
};

// The workers and what they share. Jobs are taken in export order, at most
// Window ahead of the last one reported. A worker's memory is one room of a
// bounded size however large its meshes are, so the window bounds only the
// temporary files waiting for the main thread; it is wide, because one large
// mesh holds up the reporting while the others go on with small ones.
class FExportPool
{
public:
	FExportPool(TArray<FMeshJob*>& InJobs, INT InThreads, UBOOL InPictures)
	    : Jobs(InJobs), Window(64 * InThreads), Pictures(InPictures), Lock(PlatCreateMutex()),
	      WorkReady(PlatCreateCondition()), JobDone(PlatCreateCondition())
	{
		if (!Lock || !WorkReady || !JobDone)
			return;
		Threads = (PlatThread*)malloc(sizeof(PlatThread) * (size_t)InThreads);
		if (!Threads)
			return;
		for (INT i = 0; i < InThreads; i++)
		{
			Threads[NumThreads] = PlatStartThread(&FExportPool::WorkerMain, this);
			if (Threads[NumThreads])
				NumThreads++;
		}
	}
	~FExportPool()
	{
		Stop();
		free(Threads);
		PlatDestroyCondition(JobDone);
		PlatDestroyCondition(WorkReady);
		PlatDestroyMutex(Lock);
	}
	FExportPool(const FExportPool&) = delete;
	FExportPool& operator=(const FExportPool&) = delete;

	// No worker could be started: the run goes on without them.
	UBOOL Empty() const { return NumThreads == 0; }

	// Waits until job Index is done by a worker.
	void Wait(INT Index)
	{
		PlatLockMutex(Lock);
		MainWaitsFor = Index;
		while (!Jobs(Index)->Done)
			PlatWaitCondition(JobDone, Lock);
		MainWaitsFor = -1;
		PlatUnlockMutex(Lock);
	}

	// Job Index is reported: the workers may go one further.
	void Reported(INT Index)
	{
		PlatLockMutex(Lock);
		ReportedCount = Index + 1;
		if (Idle && Next < ReportedCount + Window)
			PlatWakeAll(WorkReady);
		PlatUnlockMutex(Lock);
	}

	// Lets every worker finish the mesh it is on, takes no further job, and
	// joins them all. After it only the main thread touches the jobs.
	void Stop()
	{
		if (!Lock)
			return;
		PlatLockMutex(Lock);
		Stopping = 1;
		PlatWakeAll(WorkReady);
		PlatUnlockMutex(Lock);
		for (INT i = 0; i < NumThreads; i++)
			PlatJoinThread(Threads[i]);
		NumThreads = 0;
	}

private:
	static void WorkerMain(void* Arg) { static_cast<FExportPool*>(Arg)->Work(); }

	void Work()
	{
		FObjWorkerRoom Room;
		FGalleryPicture* Picture = nullptr;
		PlatLockMutex(Lock);
		for (;;)
		{
			while (!Stopping && Next < Jobs.Num() && Next >= ReportedCount + Window)
			{
				Idle++;
				PlatWaitCondition(WorkReady, Lock);
				Idle--;
			}
			if (Stopping || Next >= Jobs.Num())
				break;
			const INT Index = Next++;
			FMeshJob& Job = *Jobs(Index);
			PlatUnlockMutex(Lock);

			if (appPlanObjTextInPlace(*Job.Mesh, Job.Plan) && !Job.Refused)
			{
				FWorkerTextSave Save(*Job.Target);
				Job.Written = appWriteObjTextOnWorker(*Job.Mesh, Job.Plan, Save, Room);
				Job.TempName = Save.TakeTempName();
				Job.InFlight = Save.TakeInFlight();
				// Putting files in place is half the main thread's work: a
				// new file goes in place here. One that would replace a file
				// is left to the main thread, in export order, as is any
				// replace that fails (the main thread tries it again and
				// reports it).
				uint32_t Attributes = 0;
				if (Job.Written && !PlatGetAttributes(*Job.Target, &Attributes)
				    && PlatReplaceFile(*Job.Target, Job.TempName))
				{
					Job.InPlace = 1;
					free(Job.TempName);
					Job.TempName = nullptr;
					PlatDropFileInFlight(Job.InFlight);
					Job.InFlight = -1;
				}
			}

			if (Pictures)
				Draw(Job, Picture);

			PlatLockMutex(Lock);
			Job.Done = 1;
			if (Index == MainWaitsFor)
				PlatWakeAll(JobDone);
		}
		PlatUnlockMutex(Lock);
		if (Picture)
		{
			Picture->~FGalleryPicture();
			free(Picture);
		}
	}

	// The picture of the job's mesh as the gallery would draw it.
	static void Draw(FMeshJob& Job, FGalleryPicture*& Picture)
	{
		// Not through the global new, which is the runtime's allocator.
		if (!Picture)
		{
			void* const Block = malloc(sizeof(FGalleryPicture));
			if (!Block)
				return;
			Picture = new (Block) FGalleryPicture;
		}
		appDrawMeshPicture(*Job.Mesh, *Picture);
		Job.Picture.NumDrawn = Picture->NumDrawn;
		Job.Picture.NumOverBudget = Picture->NumOverBudget;
		if (Picture->NumDrawn > 0)
		{
			BYTE Png[GPictureMaxPngBytes];
			const INT Bytes = appEncodePicturePngInto(*Picture, Png);
			Job.Png = (BYTE*)malloc((size_t)Bytes);
			if (!Job.Png)
				return;
			memcpy(Job.Png, Png, (size_t)Bytes);
			Job.Picture.Png = Job.Png;
			Job.Picture.PngBytes = Bytes;
		}
		Job.Drawn = 1;
	}

	TArray<FMeshJob*>& Jobs;
	const INT Window;
	// Draw each mesh's picture for the gallery too.
	const UBOOL Pictures;
	PlatMutex Lock;
	PlatCondition WorkReady;
	PlatCondition JobDone;
	PlatThread* Threads = nullptr;
	INT NumThreads = 0;

	// Under Lock.
	INT Next = 0;
	INT ReportedCount = 0;
	INT MainWaitsFor = -1;
	INT Idle = 0; // workers waiting for the window to move
	UBOOL Stopping = 0;
};

// The run whose workers a fatal error must stop, and the first job not yet
// put in place: the temporary files from there on are dropped.
FExportPool* GFatalPool = nullptr;
TArray<FMeshJob*>* GFatalJobs = nullptr;
INT GFatalFirstPending = 0;

// Takes back what the workers wrote for jobs First and later, which were
// not reported: the temporary files, and the files put in place early (no
// file was there before them). Workers stopped.
void DropTempFiles(TArray<FMeshJob*>& Jobs, INT First)
{
	for (INT i = First; i < Jobs.Num(); i++)
	{
		if (Jobs(i)->InPlace)
		{
			PlatDeleteFile(*Jobs(i)->Target);
			Jobs(i)->InPlace = 0;
		}
		if (Jobs(i)->TempName)
		{
			PlatDeleteFile(Jobs(i)->TempName);
			free(Jobs(i)->TempName);
			Jobs(i)->TempName = nullptr;
		}
		PlatDropFileInFlight(Jobs(i)->InFlight);
		Jobs(i)->InFlight = -1;
	}
}

void StopBeforeFatalExit()
{
	if (!GFatalPool)
		return;
	GFatalPool->Stop();
	DropTempFiles(*GFatalJobs, GFatalFirstPending);
}

// The mesh's card on the page of -gallery, in export order as its own export
// adds it.
void GalleryCard(const FMeshJob& Job, UBOOL Saved)
{
	if (GGallery)
		GGallery->AddMesh(*Job.Mesh, appGalleryOutcome(&Job.Plan, Job.FileName, Job.Renamed, Saved),
		                  Job.Drawn ? &Job.Picture : nullptr);
}

// The lines and the rename of a mesh as its own export gives them.
void ReportJob(FMeshJob& Job)
{
	appReportObjPlan(*Job.Mesh, Job.Plan);
	if (Job.Renamed)
		GWarn->Logf(NAME_Warning, TEXT("StaticMesh %ls saved as %ls: its file name was taken"),
		            *Job.Mesh->Name, *Job.FileName);
}
} // namespace

void appExportOnThreads(TArray<FExportEntry>& Exports, const FString& Inside,
                        const TCHAR* PackageName, FExportRun& Run, INT Threads)
{
	// The decisions, in export order, as the meshes' own exports make them.
	TArray<FMeshJob*> Jobs;
	TArray<INT> JobOf;
	JobOf.Add(Exports.Num());
	for (INT i = 0; i < Exports.Num(); i++)
	{
		JobOf(i) = -1;
		const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Exports(i).Object);
		if (!Mesh || !appMeshHasText(*Mesh))
			continue;
		FMeshJob* Job = new FMeshJob;
		Job->Mesh = Mesh;
		const FString SafeName = appSafeFileName(*Mesh->Name);
		Job->FileName = Run.ClaimFileName(SafeName);
		Job->Renamed = Job->FileName != SafeName + TEXT(".obj");
		Job->Path = Inside + Job->FileName;
		TCHAR Target[4096];
		if (PlatSaveTarget(*Job->Path, Target, ARRAY_COUNT(Target)) > 0)
			Job->Target = Target;
		else
			Job->Refused = 1;
		Job->Plan.Sections.AddZeroFilled(Mesh->Sections.Num());
		for (INT k = 0; k < Mesh->Sections.Num(); k++)
		{
			const FSerObjectBase* Material =
			    k < Mesh->Materials.Num() ? Mesh->Materials(k).Material : nullptr;
			Job->Plan.Sections(k).MaterialName = Material ? *Material->Name : TEXT("None");
		}
		JobOf(i) = Jobs.Num();
		Jobs.AddItem(Job);
	}

	// No more workers than meshes to write; none at all for none.
	FExportPool* Pool =
	    new FExportPool(Jobs, Threads < Jobs.Num() ? Threads : Jobs.Num(), GGallery != nullptr);
	// Without workers, or once a worker's save has failed, the rest of the run
	// is the sequential one: a full disk fails the same files as it would
	// there, since no other temporary file of the run is on it any longer.
	UBOOL Sequential = Pool->Empty();
	if (!Sequential)
	{
		GFatalPool = Pool;
		GFatalJobs = &Jobs;
		GFatalFirstPending = 0;
		GBeforeFatalExit = StopBeforeFatalExit;
	}

	for (INT i = 0; i < Exports.Num(); i++)
	{
		const INT j = JobOf(i);
		if (j < 0)
		{
			if (Exports(i).Object)
				Exports(i).Object->Export(FString(Inside), PackageName);
			continue;
		}
		FMeshJob& Job = *Jobs(j);
		if (!Sequential)
		{
			Pool->Wait(j);
			if (!Job.Written && !Job.Refused)
			{
				Pool->Stop();
				DropTempFiles(Jobs, j);
				Sequential = 1;
				GBeforeFatalExit = nullptr;
				GFatalPool = nullptr;
			}
		}
		if (Sequential)
		{
			FObjPlan Plan;
			appPlanObjText(*Job.Mesh, Plan);
			Job.Plan = Plan;
			ReportJob(Job);
			GalleryCard(Job, appSaveObjFile(*Job.Mesh, Job.Plan, Job.Path));
			continue;
		}

		ReportJob(Job);
		// The rest of the runtime's save, as it ends there.
		UBOOL Saved = 1;
		if (Job.Refused)
			Saved = 0;
		else if (!Job.InPlace && !PlatReplaceFile(*Job.Target, Job.TempName))
		{
			GFileManager->Delete(Job.TempName, 0, 0);
			Saved = 0;
		}
		appObjFileSaved(Job.Path, Saved);
		GalleryCard(Job, Saved);
		free(Job.TempName);
		Job.TempName = nullptr;
		PlatDropFileInFlight(Job.InFlight);
		Job.InFlight = -1;
		Job.InPlace = 0;
		GFatalFirstPending = j + 1;
		Pool->Reported(j);
	}

	GBeforeFatalExit = nullptr;
	GFatalPool = nullptr;
	GFatalJobs = nullptr;
	delete Pool;
	DropTempFiles(Jobs, 0);
	for (FMeshJob* Job : Jobs)
	{
		free(Job->Png);
		delete Job;
	}
}
