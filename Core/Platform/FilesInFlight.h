// The files an interruption removes, the same on every backend: a temporary
// file of a save, from the moment its name is chosen until it is renamed or
// deleted. Each backend keeps one of these, with paths in its own characters,
// and removes them in its interruption handler with its own call.
//
// The handler may run at any moment and, on some systems, on a thread of its
// own, so everything it reads is an atomic pointer to a path that is replaced
// whole, never changed in place; a path that leaves its slot is freed only when
// the slot is next given up, so a handler that read it just before still has
// it whole. Slot 0 belongs to the runtime's own save (one thread); the others
// are claimed by any thread.
//
// A file being created as the handler runs would be missed: Interrupt stops
// new creations and waits, a little at most, for those under way.
#pragma once

#include "UnPlatform.h"

#include <atomic>
#include <cstdlib>

template <class CharT>
class TFilesInFlight
{
public:
	// Slot 0's path (null for none), a copy on the C library's heap that the
	// registry now owns.
	void SetMain(CharT* Fresh)
	{
		CharT* const Old = Slots[0].exchange(Fresh);
		free(Retired[0]);
		Retired[0] = Old;
	}

	// A free slot for Fresh (taken over like SetMain's), or -1 when none is.
	int Add(CharT* Fresh)
	{
		if (!Fresh)
			return -1;
		// A slot is claimed by the null-to-path exchange; its retired path is
		// then this thread's alone to free.
		for (int Slot = 1; Slot <= PLAT_FILES_IN_FLIGHT; Slot++)
		{
			CharT* Expected = nullptr;
			if (Slots[Slot].load() == nullptr
			    && Slots[Slot].compare_exchange_strong(Expected, Fresh))
				return Slot;
		}
		free(Fresh);
		return -1;
	}

	void Drop(int Slot)
	{
		if (Slot < 1 || Slot > PLAT_FILES_IN_FLIGHT)
			return;
		// Retired while the slot is still this thread's, released last.
		free(Retired[Slot]);
		Retired[Slot] = Slots[Slot].load();
		Slots[Slot].store(nullptr);
	}

	// Brackets the creation of a file in flight; false (and nothing to end)
	// once an interruption has begun.
	bool BeginCreate()
	{
		Creating.fetch_add(1);
		if (!Interrupting.load())
			return true;
		Creating.fetch_sub(1);
		return false;
	}
	void EndCreate() { Creating.fetch_sub(1); }

	// For the handler: no creation starts from here on, those under way are
	// waited for (Pause sleeps a millisecond; 200 of them at most), and then
	// Remove is called with every path in flight.
	template <class FPause, class FRemove>
	void Interrupt(FPause Pause, FRemove Remove)
	{
		Interrupting.store(true);
		for (int Wait = 0; Wait < 200 && Creating.load() > 0; Wait++)
			Pause();
		for (std::atomic<CharT*>& Slot : Slots)
			if (const CharT* Path = Slot.load())
				Remove(Path);
	}

	// Whether Path is in flight, compared with Equal.
	template <class FEqual>
	bool Holds(FEqual Equal) const
	{
		for (const std::atomic<CharT*>& Slot : Slots)
			if (const CharT* Path = Slot.load())
				if (Equal(Path))
					return true;
		return false;
	}

private:
	std::atomic<CharT*> Slots[1 + PLAT_FILES_IN_FLIGHT] = {};
	CharT* Retired[1 + PLAT_FILES_IN_FLIGHT] = {};
	std::atomic<int> Creating{ 0 };
	std::atomic<bool> Interrupting{ false };
};
