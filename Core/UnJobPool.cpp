#include "UnJobPool.h"

#include <cstdlib>

FJobPool::FJobPool(FJobRunner& InRunner, INT InNumJobs, INT InWindow)
    : Runner(InRunner), NumJobs(InNumJobs), Window(InWindow), Lock(PlatCreateMutex()),
      WorkReady(PlatCreateCondition()), JobDone(PlatCreateCondition())
{
	Done = (UBOOL*)calloc(NumJobs > 0 ? (size_t)NumJobs : 1, sizeof(UBOOL));
}

FJobPool::~FJobPool()
{
	Stop();
	free(Threads);
	free(Done);
	PlatDestroyCondition(JobDone);
	PlatDestroyCondition(WorkReady);
	PlatDestroyMutex(Lock);
}

INT FJobPool::Start(INT InThreads)
{
	if (!Lock || !WorkReady || !JobDone || !Done || InThreads < 1 || Threads)
		return 0;
	Threads = (PlatThread*)malloc(sizeof(PlatThread) * (size_t)InThreads);
	if (!Threads)
		return 0;
	// The workers wait until every one is started and counted: a job may
	// stop the pool, which must see them all.
	PlatLockMutex(Lock);
	for (INT i = 0; i < InThreads; i++)
	{
		const PlatThread Thread = PlatStartThread(&FJobPool::WorkerMain, this);
		if (Thread)
			Threads[NumThreads++] = Thread;
	}
	const INT Started = NumThreads;
	Starting = 0;
	PlatWakeAll(WorkReady);
	PlatUnlockMutex(Lock);
	return Started;
}

void FJobPool::Wait(INT Index)
{
	PlatLockMutex(Lock);
	MainWaitsFor = Index;
	while (!Done[Index])
		PlatWaitCondition(JobDone, Lock);
	MainWaitsFor = -1;
	PlatUnlockMutex(Lock);
}

void FJobPool::Reported(INT Index)
{
	PlatLockMutex(Lock);
	ReportedCount = Index + 1;
	if (Idle && Next < ReportedCount + Window)
		PlatWakeAll(WorkReady);
	PlatUnlockMutex(Lock);
}

void FJobPool::Stop()
{
	if (!Lock || !Threads)
		return;
	PlatLockMutex(Lock);
	Stopping = 1;
	PlatWakeAll(WorkReady);
	const INT Count = NumThreads;
	NumThreads = 0;
	PlatUnlockMutex(Lock);
	// A worker that stops the pool stays in the list, for a later Stop from
	// another thread (the owner's, at the latest when the pool goes) to join.
	INT Kept = 0;
	for (INT i = 0; i < Count; i++)
		if (PlatIsCurrentThread(Threads[i]))
			Threads[Kept++] = Threads[i];
		else
			PlatJoinThread(Threads[i]);
	PlatLockMutex(Lock);
	NumThreads += Kept;
	PlatUnlockMutex(Lock);
}

UBOOL FJobPool::OnWorker()
{
	if (!Lock || !Threads)
		return 0;
	PlatLockMutex(Lock);
	UBOOL Found = 0;
	for (INT i = 0; i < NumThreads && !Found; i++)
		Found = PlatIsCurrentThread(Threads[i]);
	PlatUnlockMutex(Lock);
	return Found;
}

void FJobPool::WorkerMain(void* Arg)
{
	static_cast<FJobPool*>(Arg)->Work();
}

void FJobPool::Work()
{
	PlatLockMutex(Lock);
	const INT Worker = NextWorker++;
	while (Starting && !Stopping)
		PlatWaitCondition(WorkReady, Lock);
	for (;;)
	{
		while (!Stopping && Next < NumJobs && Next >= ReportedCount + Window)
		{
			Idle++;
			PlatWaitCondition(WorkReady, Lock);
			Idle--;
		}
		if (Stopping || Next >= NumJobs)
			break;
		const INT Index = Next++;
		PlatUnlockMutex(Lock);

		Runner.RunJob(Index, Worker);

		PlatLockMutex(Lock);
		Done[Index] = 1;
		if (Index == MainWaitsFor)
			PlatWakeAll(JobDone);
	}
	PlatUnlockMutex(Lock);
}
