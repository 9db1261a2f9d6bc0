#include "UnJobPool.h"

#include <cstdlib>
#include <cstring>

FJobPool::FJobPool(FJobRunner& InRunner, INT InNumJobs, INT InWindow, UBOOL InOpen)
    : Runner(InRunner), Window(InWindow), Lock(PlatCreateMutex()), WorkReady(PlatCreateCondition()),
      JobDone(PlatCreateCondition()), NumJobs(InNumJobs), Capacity(InNumJobs > 0 ? InNumJobs : 1),
      Closed(!InOpen)
{
	Done = (UBOOL*)calloc((size_t)Capacity, sizeof(UBOOL));
}

UBOOL FJobPool::Add(INT Count)
{
	if (!Lock || Count < 0)
		return 0;
	PlatLockMutex(Lock);
	UBOOL Added = !Closed && Done && Count <= 0x3FFFFFFF - NumJobs;
	if (Added && NumJobs + Count > Capacity)
	{
		INT Wanted = Capacity;
		while (Wanted < NumJobs + Count)
			Wanted = Wanted <= 0x1FFFFFFF ? 2 * Wanted : 0x3FFFFFFF;
		UBOOL* Grown = (UBOOL*)realloc(Done, sizeof(UBOOL) * (size_t)Wanted);
		if (Grown)
		{
			memset(Grown + Capacity, 0, sizeof(UBOOL) * (size_t)(Wanted - Capacity));
			Done = Grown;
			Capacity = Wanted;
		}
		else
			Added = 0;
	}
	if (Added)
	{
		NumJobs += Count;
		// Only workers that wait need a wake-up: where all are busy, the
		// call would be the owner's for nothing.
		if (Idle)
			PlatWakeAll(WorkReady);
	}
	PlatUnlockMutex(Lock);
	return Added;
}

void FJobPool::Close()
{
	if (!Lock)
		return;
	PlatLockMutex(Lock);
	Closed = 1;
	PlatWakeAll(WorkReady);
	PlatUnlockMutex(Lock);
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

INT FJobPool::Start(INT InThreads, INT Capacity)
{
	if (!Lock || !WorkReady || !JobDone || !Done || InThreads < 1)
		return 0;
	if (!Threads)
	{
		ThreadCapacity = Capacity > InThreads ? Capacity : InThreads;
		Threads = (PlatThread*)malloc(sizeof(PlatThread) * (size_t)ThreadCapacity);
		if (!Threads)
			return 0;
	}
	const INT Wanted = InThreads < ThreadCapacity ? InThreads : ThreadCapacity;
	// The first workers wait until every one is started and counted: a job
	// may stop the pool, which must see them all. Later ones are counted
	// under the same lock before they can take a job.
	PlatLockMutex(Lock);
	while (NumThreads < Wanted && !Stopping)
	{
		const PlatThread Thread = PlatStartThread(&FJobPool::WorkerMain, this);
		if (!Thread)
			break;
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
	const INT Before = ReportedCount;
	ReportedCount = Index + 1;
	// Only where the window held the next job back and now lets it go: the
	// workers that wait for jobs not yet added would only wake to wait
	// again, and the owner reports every job.
	if (Idle && Next < NumJobs && Next >= Before + Window && Next < ReportedCount + Window)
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
		while (!Stopping && (Next < NumJobs ? Next >= ReportedCount + Window : !Closed))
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
