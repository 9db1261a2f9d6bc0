// A pool of worker threads that runs numbered jobs in order. It knows nothing
// of what a job is: its owner hands it a runner and keeps the jobs. Jobs are
// taken in index order, at most Window ahead of the last one the owner has
// marked done with (MarkReported), so that the owner's backlog stays bounded.
// An open pool takes more jobs while it runs (Add), numbered on from the
// last, so that one set of workers serves a run whose jobs become known a
// batch at a time; its workers wait for more until it is closed.
// Workers use nothing of the runtime: the pool's own memory is the C library
// heap, and a job's work must be the same.
#pragma once

#include "Core.h"
#include "UnPlatform.h"

class FJobRunner
{
public:
	// Runs job Index on the worker numbered Worker (0 to the thread count - 1:
	// a worker's own working memory can be kept per number).
	virtual void RunJob(INT Index, INT Worker) = 0;

protected:
	~FJobRunner() = default;
};

struct FPoolThread;

// Whether a pool takes more jobs after its first (Add) until it is closed.
enum class EJobPoolJobs
{
	Fixed,
	Open,
};

class FJobPool
{
public:
	FJobPool(FJobRunner& InRunner, INT InNumJobs, INT InWindow,
	         EJobPoolJobs Jobs = EJobPoolJobs::Fixed);
	~FJobPool();
	FJobPool(const FJobPool&) = delete;
	FJobPool& operator=(const FJobPool&) = delete;

	// Starts workers until up to Threads run; returns how many run (0: run
	// the jobs without the pool). An open pool may be given more workers
	// later, up to Capacity (taken at the first call; at least Threads). An
	// owner with a fatal-exit hook sets it first.
	INT Start(INT Threads, INT Capacity = 0);
	// An open pool's further Count jobs; false (nothing added) when their
	// bookkeeping cannot be had, or the pool is closed.
	UBOOL Add(INT Count);
	// No more jobs: the workers end once every job is taken.
	void Close();
	// Waits until job Index is done. One thread waits at a time: the pool's
	// owner, which also marks the jobs reported; a second waiter is not
	// provided for.
	void Wait(INT Index);
	// The owner is done with job Index: the workers may go one further.
	void MarkReported(INT Index);
	// Lets every worker finish the job it is on, takes no further job, and
	// joins them all but the calling thread (a fatal error on a worker stops
	// the pool from that worker; a later Stop on another thread joins it).
	// After it only the owner touches the jobs.
	void Stop();
	// Whether the calling thread is one of the workers.
	UBOOL OnWorker();
	// For a fatal exit on a thread that runs a job of a pool other than
	// Except (a helper of a job of Except, or of the main thread): that pool
	// takes no further job, and the thread that owns it is held for good
	// where it waits for the pool's jobs, touching nothing of its own job
	// from then on; returns once it is held. A held worker of any pool is
	// left out of that pool's Stop. Returns HELD_None when the calling thread
	// runs no such job (nothing is held), else whom it held.
	enum EHeld
	{
		HELD_None,
		HELD_Main,  // the owner runs no job of a pool
		HELD_Worker // the owner runs a job of a pool (of Except, as a rule)
	};
	static EHeld HoldHelpersOwner(const FJobPool* Except);
	// Workers of every pool in the process that are running a job now.
	static INT ThreadsAtWork();

private:
	static void WorkerMain(void* Arg);
	void Work();
	UBOOL OnWorkerLocked();

	FJobRunner& Runner;
	const INT Window;
	PlatMutex Lock;
	PlatCondition WorkReady;
	PlatCondition JobDone;
	FPoolThread** Threads = nullptr;
	INT ThreadCapacity = 0;
	INT NumThreads = 0;

	// Under Lock.
	INT NumJobs;
	INT Capacity; // of Done
	UBOOL Closed;
	UBOOL* Done = nullptr;
	INT Next = 0;
	INT NextWorker = 0;
	INT ReportedCount = 0;
	INT MainWaitsFor = -1;
	INT Idle = 0; // workers waiting for the window to move
	UBOOL Starting = 1;
	UBOOL Stopping = 0;
	// A fatal exit on one of the workers holds the owner (HoldHelpersOwner).
	UBOOL HoldOwner = 0;
	UBOOL OwnerHeld = 0;
	// The pool whose job the owner ran when it made this one, and the
	// owner's thread of a pool; null: none (the main thread).
	FJobPool* const OwnerRuns;
	FPoolThread* const OwnerThread;
	void HoldHere();
};

// Jobs 0 to NumJobs - 1 of Runner run side by side on up to Threads workers
// of a pool of their own; returns once every one is done. False, with none
// run, when not one worker could be had: the caller runs them itself.
UBOOL appRunJobs(FJobRunner& Runner, INT NumJobs, INT Threads);

// Body(First, End) for every share of Share items of [0, Num), side by side
// on at most Threads threads while the calling thread waits; on one thread,
// for a single share, or when no worker can be started, the calling thread
// runs Body(0, Num) itself. Body must use nothing of the runtime.
template <class TBody>
void appParallelFor(INT Num, INT Share, INT Threads, TBody&& Body)
{
	struct FShares final : FJobRunner
	{
		FShares(INT InNum, INT InShare, TBody& InBody) : Num(InNum), Share(InShare), Body(InBody) {}
		void RunJob(INT Index, INT) override
		{
			const INT First = Index * Share;
			Body(First, Num - First < Share ? Num : First + Share);
		}
		const INT Num, Share;
		TBody& Body;
	};
	if (Num <= 0)
		return;
	const INT NumShares = Share > 0 ? INT((SQWORD(Num) + Share - 1) / Share) : 1;
	FShares Shares(Num, Share, Body);
	if (NumShares < 2 || Threads < 2 || !appRunJobs(Shares, NumShares, Threads))
		Body(0, Num);
}

// A pool's workers are threads kept for the next pool once it has joined
// them. This ends those that wait; call it before the process ends, with no
// pool running, so that no thread outlives main.
void appEndIdleThreads();
