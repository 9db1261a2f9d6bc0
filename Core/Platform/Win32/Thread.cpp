// Threads, locks and conditions on Windows: CreateThread, slim reader/writer
// locks held exclusively, and condition variables (Windows 7 has them all).
// Handles are blocks of the C library heap, as everywhere in this backend.
#include "Common.h"

namespace
{
struct FThreadStart
{
	HANDLE Thread;
	PlatThreadEntry Entry;
	void* Arg;
};

DWORD WINAPI ThreadMain(LPVOID Arg)
{
	FThreadStart* Start = static_cast<FThreadStart*>(Arg);
	Start->Entry(Start->Arg);
	return 0;
}
} // namespace

PlatThread PlatStartThread(PlatThreadEntry Entry, void* Arg)
{
	FThreadStart* Start = static_cast<FThreadStart*>(malloc(sizeof(FThreadStart)));
	if (!Start)
		return nullptr;
	Start->Entry = Entry;
	Start->Arg = Arg;
	// Started suspended, so that the handle is stored before the thread can
	// read the block.
	Start->Thread = CreateThread(nullptr, 0, ThreadMain, Start, CREATE_SUSPENDED, nullptr);
	if (!Start->Thread)
	{
		free(Start);
		return nullptr;
	}
	ResumeThread(Start->Thread);
	return Start;
}

void PlatJoinThread(PlatThread Thread)
{
	if (!Thread)
		return;
	FThreadStart* Start = static_cast<FThreadStart*>(Thread);
	WaitForSingleObject(Start->Thread, INFINITE);
	CloseHandle(Start->Thread);
	free(Start);
}

bool PlatIsCurrentThread(PlatThread Thread)
{
	return Thread
	       && GetThreadId(static_cast<FThreadStart*>(Thread)->Thread) == GetCurrentThreadId();
}

PlatMutex PlatCreateMutex()
{
	SRWLOCK* Lock = static_cast<SRWLOCK*>(malloc(sizeof(SRWLOCK)));
	if (Lock)
		InitializeSRWLock(Lock);
	return Lock;
}

void PlatDestroyMutex(PlatMutex Mutex)
{
	free(Mutex);
}

void PlatLockMutex(PlatMutex Mutex)
{
	AcquireSRWLockExclusive(static_cast<SRWLOCK*>(Mutex));
}

void PlatUnlockMutex(PlatMutex Mutex)
{
	ReleaseSRWLockExclusive(static_cast<SRWLOCK*>(Mutex));
}

PlatCondition PlatCreateCondition()
{
	CONDITION_VARIABLE* Condition =
	    static_cast<CONDITION_VARIABLE*>(malloc(sizeof(CONDITION_VARIABLE)));
	if (Condition)
		InitializeConditionVariable(Condition);
	return Condition;
}

void PlatDestroyCondition(PlatCondition Condition)
{
	free(Condition);
}

void PlatWaitCondition(PlatCondition Condition, PlatMutex Mutex)
{
	SleepConditionVariableSRW(static_cast<CONDITION_VARIABLE*>(Condition),
	                          static_cast<SRWLOCK*>(Mutex), INFINITE, 0);
}

void PlatWakeAll(PlatCondition Condition)
{
	WakeAllConditionVariable(static_cast<CONDITION_VARIABLE*>(Condition));
}
