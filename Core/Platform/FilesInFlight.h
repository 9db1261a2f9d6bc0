// The files an interruption removes, the same on every backend: a temporary
// file of a save, from the moment its name is chosen until it is renamed or
// deleted. Each backend keeps one of these, with paths in its own characters,
// and removes them in its interruption handler with its own call.
//
// The handler may run at any moment and, on some systems, on a thread of its
// own, so everything it reads is an atomic pointer to a path that is replaced
// whole, never changed in place. A reader (the handler, and Holds on any
// thread) pins a slot while it looks at the slot's path; a path that leaves
// its slot is freed only once the slot has no pin, so no reader ever holds a
// path that is gone, and a reader that pins the slot later no longer finds
// it there. A pin lasts one look at one path, so a release waits little, and
// never for a reader of another slot. Slot 0 is set by SetMain alone (one
// thread); the others are claimed by any thread.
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
	// LetOthersRun gives the processor to another thread for a moment, while a
	// release waits for readers to finish.
	constexpr explicit TFilesInFlight(void (*InLetOthersRun)()) : LetOthersRun(InLetOthersRun) {}

	// Slot 0's path (null for none), a copy on the C library's heap that the
	// registry now owns.
	void SetMain(CharT* Fresh) { Release(0, Slots[0].exchange(Fresh)); }

	// A free slot for Fresh (taken over like SetMain's), or -1 when none is.
	int Add(CharT* Fresh)
	{
		if (!Fresh)
			return -1;
		// A slot is claimed by the null-to-path exchange.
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
		Release(Slot, Slots[Slot].exchange(nullptr));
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
		Visit(
		    [&Remove](const CharT* Path)
		    {
			    Remove(Path);
			    return false;
		    });
	}

	// Whether Path is in flight, compared with Equal.
	template <class FEqual>
	bool Holds(FEqual Equal)
	{
		return Visit(Equal);
	}

private:
	// Look(Path) for each path in flight while its slot is pinned, until one
	// returns true; whether one did.
	template <class FLook>
	bool Visit(FLook Look)
	{
		for (int Slot = 0; Slot <= PLAT_FILES_IN_FLIGHT; Slot++)
		{
			if (!Slots[Slot].load())
				continue;
			Pins[Slot].fetch_add(1);
			// Read again under the pin: what is there now stays until the
			// pin goes.
			const CharT* Path = Slots[Slot].load();
			const bool Found = Path && Look(Path);
			Pins[Slot].fetch_sub(1);
			if (Found)
				return true;
		}
		return false;
	}

	// Frees a path that has left Slot once no reader can still hold it.
	void Release(int Slot, CharT* Old)
	{
		if (!Old)
			return;
		while (Pins[Slot].load() > 0)
			LetOthersRun();
		free(Old);
	}

	std::atomic<CharT*> Slots[1 + PLAT_FILES_IN_FLIGHT] = {};
	std::atomic<int> Pins[1 + PLAT_FILES_IN_FLIGHT] = {};
	std::atomic<int> Creating{ 0 };
	std::atomic<bool> Interrupting{ false };
	void (*const LetOthersRun)();
};
