// Threads, locks and conditions on POSIX: pthreads. Handles are blocks of the
// C library heap, so they can be made before and after the runtime's
// allocator lives, and never touch it.
#include "UnPlatform.h"

#include <csignal>
#include <cstdlib>
#include <new>
#include <pthread.h>

namespace
{
struct FThreadStart
{
	pthread_t Thread;
	PlatThreadEntry Entry;
	void* Arg;
};

void* ThreadMain(void* Arg)
{
	FThreadStart* Start = static_cast<FThreadStart*>(Arg);
	Start->Entry(Start->Arg);
	return nullptr;
}

template <class T>
T* NewBlock()
{
	void* Block = malloc(sizeof(T));
	return Block ? new (Block) T() : nullptr;
}
} // namespace

PlatThread PlatStartThread(PlatThreadEntry Entry, void* Arg)
{
	FThreadStart* Start = NewBlock<FThreadStart>();
	if (!Start)
		return nullptr;
	Start->Entry = Entry;
	Start->Arg = Arg;
	// The thread inherits the mask: interruptions are taken by the main
	// thread alone, whose handler removes the files in flight.
	sigset_t Interrupts, Old;
	sigemptyset(&Interrupts);
	sigaddset(&Interrupts, SIGINT);
	sigaddset(&Interrupts, SIGTERM);
	sigaddset(&Interrupts, SIGHUP);
	pthread_sigmask(SIG_BLOCK, &Interrupts, &Old);
	const int Started = pthread_create(&Start->Thread, nullptr, ThreadMain, Start);
	pthread_sigmask(SIG_SETMASK, &Old, nullptr);
	if (Started != 0)
	{
		free(Start);
		return nullptr;
	}
	return Start;
}

void PlatJoinThread(PlatThread Thread)
{
	if (!Thread)
		return;
	FThreadStart* Start = static_cast<FThreadStart*>(Thread);
	pthread_join(Start->Thread, nullptr);
	free(Start);
}

bool PlatIsCurrentThread(PlatThread Thread)
{
	return Thread && pthread_equal(static_cast<FThreadStart*>(Thread)->Thread, pthread_self());
}

PlatMutex PlatCreateMutex()
{
	pthread_mutex_t* Mutex = NewBlock<pthread_mutex_t>();
	if (Mutex && pthread_mutex_init(Mutex, nullptr) != 0)
	{
		free(Mutex);
		return nullptr;
	}
	return Mutex;
}

void PlatDestroyMutex(PlatMutex Mutex)
{
	if (!Mutex)
		return;
	pthread_mutex_destroy(static_cast<pthread_mutex_t*>(Mutex));
	free(Mutex);
}

void PlatLockMutex(PlatMutex Mutex)
{
	pthread_mutex_lock(static_cast<pthread_mutex_t*>(Mutex));
}

void PlatUnlockMutex(PlatMutex Mutex)
{
	pthread_mutex_unlock(static_cast<pthread_mutex_t*>(Mutex));
}

PlatCondition PlatCreateCondition()
{
	pthread_cond_t* Condition = NewBlock<pthread_cond_t>();
	if (Condition && pthread_cond_init(Condition, nullptr) != 0)
	{
		free(Condition);
		return nullptr;
	}
	return Condition;
}

void PlatDestroyCondition(PlatCondition Condition)
{
	if (!Condition)
		return;
	pthread_cond_destroy(static_cast<pthread_cond_t*>(Condition));
	free(Condition);
}

void PlatWaitCondition(PlatCondition Condition, PlatMutex Mutex)
{
	pthread_cond_wait(static_cast<pthread_cond_t*>(Condition),
	                  static_cast<pthread_mutex_t*>(Mutex));
}

void PlatWakeAll(PlatCondition Condition)
{
	pthread_cond_broadcast(static_cast<pthread_cond_t*>(Condition));
}
