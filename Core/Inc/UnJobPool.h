// A pool of worker threads that runs numbered jobs in order. It knows nothing
// of what a job is: its owner hands it a runner and keeps the jobs. Jobs are
// taken in index order, at most Window ahead of the last one the owner has
// marked done with (Reported), so that the owner's backlog stays bounded.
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

class FJobPool
{
public:
	FJobPool(FJobRunner& InRunner, INT InNumJobs, INT InWindow);
	~FJobPool();
	FJobPool(const FJobPool&) = delete;
	FJobPool& operator=(const FJobPool&) = delete;

	// Starts up to Threads workers; returns how many started (0: run the jobs
	// without the pool). An owner with a fatal-exit hook sets it first.
	INT Start(INT Threads);
	// Waits until job Index is done.
	void Wait(INT Index);
	// The owner is done with job Index: the workers may go one further.
	void Reported(INT Index);
	// Lets every worker finish the job it is on, takes no further job, and
	// joins them all but the calling thread (a fatal error on a worker stops
	// the pool from that worker; a later Stop on another thread joins it).
	// After it only the owner touches the jobs.
	void Stop();
	// Whether the calling thread is one of the workers.
	UBOOL OnWorker();

private:
	static void WorkerMain(void* Arg);
	void Work();

	FJobRunner& Runner;
	const INT NumJobs;
	const INT Window;
	PlatMutex Lock;
	PlatCondition WorkReady;
	PlatCondition JobDone;
	PlatThread* Threads = nullptr;
	INT NumThreads = 0;

	// Under Lock.
	UBOOL* Done = nullptr;
	INT Next = 0;
	INT NextWorker = 0;
	INT ReportedCount = 0;
	INT MainWaitsFor = -1;
	INT Idle = 0; // workers waiting for the window to move
	UBOOL Starting = 1;
	UBOOL Stopping = 0;
};
