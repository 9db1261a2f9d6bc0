#include "UnJobPool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

/*-----------------------------------------------------------------------------
	Threads kept between pools. A huge mesh starts a pool of helpers for its
	one file, and a run over many packages has hundreds of such meshes: a
	thread made and ended for each cost the run a tenth of its time (a
	system thread is dear to make on a virtual machine, and the mesh waits
	for its helpers to come up). A pool's workers are taken from the threads
	that wait here, and go back to wait once their pool has joined them.
-----------------------------------------------------------------------------*/

struct FPoolThread
{
	PlatThread Thread = nullptr;
	// Held for good by a fatal exit on a helper of its job: no Stop joins it.
	std::atomic<bool> Held{ false };
	PlatCondition Wake = nullptr; // work for it, its work done, or the crew ending
	PlatThreadEntry Entry = nullptr;
	void* Arg = nullptr;
	bool HasWork = false;
	bool Done = false;
	bool Leave = false;
	FPoolThread* NextIdle = nullptr;
};

namespace
{
// Threads beyond this many waiting end when their pool joins them.
constexpr INT MaxIdleCrew = 64;

struct FCrew
{
	PlatMutex Lock = nullptr;
	FPoolThread* Idle = nullptr;
	INT NumIdle = 0;
};

std::atomic<FCrew*> GCrew{ nullptr };

// The crew thread that runs on this thread, and the pool whose job it runs:
// what a fatal exit on a helper needs to find the thread that waits for it.
thread_local FPoolThread* GThisCrewThread = nullptr;
thread_local FJobPool* GThisThreadsPool = nullptr;

// The crew, made by the first pool to start, whichever thread that is.
FCrew* TheCrew()
{
	FCrew* Crew = GCrew.load(std::memory_order_acquire);
	if (Crew)
		return Crew;
	FCrew* Made = (FCrew*)malloc(sizeof(FCrew));
	if (!Made)
		return nullptr;
	new (Made) FCrew;
	if (!(Made->Lock = PlatCreateMutex()))
	{
		free(Made);
		return nullptr;
	}
	if (GCrew.compare_exchange_strong(Crew, Made, std::memory_order_acq_rel))
		return Made;
	PlatDestroyMutex(Made->Lock);
	free(Made);
	return Crew;
}

void CrewMain(void* Arg)
{
	FPoolThread* const Self = static_cast<FPoolThread*>(Arg);
	GThisCrewThread = Self;
	FCrew* const Crew = GCrew.load(std::memory_order_acquire);
	PlatLockMutex(Crew->Lock);
	for (;;)
	{
		while (!Self->HasWork && !Self->Leave)
			PlatWaitCondition(Self->Wake, Crew->Lock);
		if (!Self->HasWork)
			break;
		PlatUnlockMutex(Crew->Lock);
		Self->Entry(Self->Arg);
		PlatLockMutex(Crew->Lock);
		Self->HasWork = false;
		Self->Done = true;
		PlatWakeAll(Self->Wake);
	}
	PlatUnlockMutex(Crew->Lock);
}

void FreeCrewThread(FPoolThread* Thread)
{
	PlatDestroyCondition(Thread->Wake);
	free(Thread);
}

// Ends a thread that waits for work (under no lock) and frees it.
void EndCrewThread(FCrew* Crew, FPoolThread* Thread)
{
	{
		FScopeLock Held(Crew->Lock);
		Thread->Leave = true;
		PlatWakeAll(Thread->Wake);
	}
	PlatJoinThread(Thread->Thread);
	FreeCrewThread(Thread);
}

// Entry(Arg) on a waiting thread, or on a new one; null when none can be had.
FPoolThread* StartOnCrew(PlatThreadEntry Entry, void* Arg)
{
	FCrew* const Crew = TheCrew();
	if (!Crew)
		return nullptr;
	FPoolThread* Thread = nullptr;
	{
		FScopeLock Held(Crew->Lock);
		Thread = Crew->Idle;
		if (Thread)
		{
			Crew->Idle = Thread->NextIdle;
			Crew->NumIdle--;
			Thread->Entry = Entry;
			Thread->Arg = Arg;
			Thread->HasWork = true;
			PlatWakeAll(Thread->Wake);
		}
	}
	if (Thread)
		return Thread;

	Thread = (FPoolThread*)malloc(sizeof(FPoolThread));
	if (!Thread)
		return nullptr;
	new (Thread) FPoolThread;
	Thread->Entry = Entry;
	Thread->Arg = Arg;
	Thread->HasWork = true;
	if ((Thread->Wake = PlatCreateCondition()))
		Thread->Thread = PlatStartThread(&CrewMain, Thread);
	if (!Thread->Thread)
	{
		FreeCrewThread(Thread);
		return nullptr;
	}
	return Thread;
}

// Waits until the thread's entry has returned; the thread then waits for the
// next pool.
void JoinCrew(FPoolThread* Thread)
{
	FCrew* const Crew = GCrew.load(std::memory_order_acquire);
	PlatLockMutex(Crew->Lock);
	while (!Thread->Done)
		PlatWaitCondition(Thread->Wake, Crew->Lock);
	Thread->Done = false;
	const bool Keep = Crew->NumIdle < MaxIdleCrew;
	if (Keep)
	{
		Thread->NextIdle = Crew->Idle;
		Crew->Idle = Thread;
		Crew->NumIdle++;
	}
	PlatUnlockMutex(Crew->Lock);
	if (!Keep)
		EndCrewThread(Crew, Thread);
}
} // namespace

// Workers of every pool that run a job now; read through ThreadsAtWork.
static std::atomic<INT> GThreadsAtWork{ 0 };

UBOOL appRunJobs(FJobRunner& Runner, INT NumJobs, INT Threads)
{
	if (NumJobs <= 0)
		return 1;
	FJobPool Pool(Runner, NumJobs, NumJobs);
	if (Pool.Start(Threads < NumJobs ? Threads : NumJobs) < 1)
		return 0;
	for (INT k = 0; k < NumJobs; k++)
	{
		Pool.Wait(k);
		Pool.MarkReported(k);
	}
	Pool.Stop();
	return 1;
}

void appEndIdleThreads()
{
	FCrew* const Crew = GCrew.load(std::memory_order_acquire);
	if (!Crew)
		return;
	for (;;)
	{
		PlatLockMutex(Crew->Lock);
		FPoolThread* const Thread = Crew->Idle;
		if (Thread)
		{
			Crew->Idle = Thread->NextIdle;
			Crew->NumIdle--;
		}
		PlatUnlockMutex(Crew->Lock);
		if (!Thread)
			return;
		EndCrewThread(Crew, Thread);
	}
}

/*-----------------------------------------------------------------------------
	FJobPool.
-----------------------------------------------------------------------------*/

FJobPool::FJobPool(FJobRunner& InRunner, INT InNumJobs, INT InWindow, EJobPoolJobs Jobs)
    : Runner(InRunner), Window(InWindow), Lock(PlatCreateMutex()), WorkReady(PlatCreateCondition()),
      JobDone(PlatCreateCondition()), NumJobs(InNumJobs), Capacity(InNumJobs > 0 ? InNumJobs : 1),
      Closed(Jobs != EJobPoolJobs::Open), OwnerRuns(GThisThreadsPool), OwnerThread(GThisCrewThread)
{
	Done = (UBOOL*)calloc((size_t)Capacity, sizeof(UBOOL));
}

UBOOL FJobPool::Add(INT Count)
{
	if (!Lock || Count < 0)
		return 0;
	FScopeLock Held(Lock);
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
	return Added;
}

void FJobPool::Close()
{
	if (!Lock)
		return;
	FScopeLock Held(Lock);
	Closed = 1;
	PlatWakeAll(WorkReady);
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
		Threads = (FPoolThread**)malloc(sizeof(FPoolThread*) * (size_t)ThreadCapacity);
		if (!Threads)
			return 0;
	}
	const INT Wanted = InThreads < ThreadCapacity ? InThreads : ThreadCapacity;
	// The first workers wait until every one is started and counted: a job
	// may stop the pool, which must see them all. Later ones are counted
	// under the same lock before they can take a job.
	FScopeLock Held(Lock);
	while (NumThreads < Wanted && !Stopping)
	{
		FPoolThread* const Thread = StartOnCrew(&FJobPool::WorkerMain, this);
		if (!Thread)
			break;
		Threads[NumThreads++] = Thread;
	}
	const INT Started = NumThreads;
	Starting = 0;
	PlatWakeAll(WorkReady);
	return Started;
}

void FJobPool::Wait(INT Index)
{
	FScopeLock Held(Lock);
	MainWaitsFor = Index;
	while (!Done[Index] && !HoldOwner)
		PlatWaitCondition(JobDone, Lock);
	if (HoldOwner)
		HoldHere();
	MainWaitsFor = -1;
}

void FJobPool::MarkReported(INT Index)
{
	FScopeLock Held(Lock);
	const INT Before = ReportedCount;
	ReportedCount = Index + 1;
	// Only where the window held the next job back and now lets it go: the
	// workers that wait for jobs not yet added would only wake to wait
	// again, and the owner reports every job.
	if (Idle && Next < NumJobs && Next >= Before + Window && Next < ReportedCount + Window)
		PlatWakeAll(WorkReady);
}

void FJobPool::Stop()
{
	if (!Lock || !Threads)
		return;
	INT Count = 0;
	{
		FScopeLock Held(Lock);
		// The owner's Stop would join the helper in the fatal exit.
		if (HoldOwner && !OnWorkerLocked())
			HoldHere();
		Stopping = 1;
		PlatWakeAll(WorkReady);
		Count = NumThreads;
		NumThreads = 0;
	}
	// A worker that stops the pool stays in the list, for a later Stop from
	// another thread (the owner's, at the latest when the pool goes) to join.
	// One held by a fatal exit on its helper never comes back.
	INT Kept = 0;
	for (INT i = 0; i < Count; i++)
		if (PlatIsCurrentThread(Threads[i]->Thread) || Threads[i]->Held.load())
			Threads[Kept++] = Threads[i];
		else
			JoinCrew(Threads[i]);
	FScopeLock Held(Lock);
	NumThreads += Kept;
}

INT FJobPool::ThreadsAtWork()
{
	return GThreadsAtWork.load(std::memory_order_relaxed);
}

UBOOL FJobPool::OnWorker()
{
	if (!Lock || !Threads)
		return 0;
	FScopeLock Held(Lock);
	return OnWorkerLocked();
}

UBOOL FJobPool::OnWorkerLocked()
{
	UBOOL Found = 0;
	for (INT i = 0; Threads && i < NumThreads && !Found; i++)
		Found = PlatIsCurrentThread(Threads[i]->Thread);
	return Found;
}

FJobPool::EHeld FJobPool::HoldHelpersOwner(const FJobPool* Except)
{
	FJobPool* const Pool = GThisThreadsPool;
	if (!Pool || Pool == Except)
		return HELD_None;
	PlatLockMutex(Pool->Lock);
	// Once the owner stops the pool, it waits in the stop to join this
	// thread, which does not come back: held there.
	if (!Pool->Stopping)
	{
		Pool->HoldOwner = 1;
		Pool->Stopping = 1;
		PlatWakeAll(Pool->JobDone);
		PlatWakeAll(Pool->WorkReady);
		// The owner is on its way to a wait for the jobs (it writes out
		// what the jobs before this one made), or in one already.
		while (!Pool->OwnerHeld)
			PlatWaitCondition(Pool->JobDone, Pool->Lock);
	}
	if (Pool->OwnerThread)
		Pool->OwnerThread->Held.store(true);
	const EHeld Held = Pool->OwnerRuns ? HELD_Worker : HELD_Main;
	PlatUnlockMutex(Pool->Lock);
	return Held;
}

// Under Lock, on the owner: held for good. The process ends from the fatal
// exit that holds it.
void FJobPool::HoldHere()
{
	OwnerHeld = 1;
	PlatWakeAll(JobDone);
	for (;;)
		PlatWaitCondition(JobDone, Lock);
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

		GThreadsAtWork.fetch_add(1, std::memory_order_relaxed);
		FJobPool* const Outer = GThisThreadsPool;
		GThisThreadsPool = this;
		Runner.RunJob(Index, Worker);
		GThisThreadsPool = Outer;
		GThreadsAtWork.fetch_sub(1, std::memory_order_relaxed);

		PlatLockMutex(Lock);
		Done[Index] = 1;
		if (Index == MainWaitsFor)
			PlatWakeAll(JobDone);
	}
	PlatUnlockMutex(Lock);
}
