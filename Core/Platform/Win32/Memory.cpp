// Virtual memory on Windows.
#include "Common.h"

using namespace PlatWin32;

/*-----------------------------------------------------------------------------
	Virtual memory: Windows hands out regions on its 64 KB allocation
	granularity.

	The allocator takes a 64 KB pool from the system and gives it back each
	time the last block of a size comes and goes, which an export run does a
	few times per mesh. A fresh region costs a reservation, a commit and a
	page fault per page touched, and its release another call; so, as on
	POSIX, a region of one granule that is given back stays committed for the
	next request of one granule, up to a budget. Every such region is a whole
	committed granule, so any of them serves any request up to 64 KB; it is
	zeroed when it is handed out again, as a fresh one would be.
-----------------------------------------------------------------------------*/

namespace
{
constexpr size_t Granule = 65536;
constexpr int WarmBudget = 64; // regions, 4 MB

// Constant-initialised: the allocator may come up before any constructor runs.
void* GWarm[WarmBudget] = {};
int GNumWarm = 0;

bool IsWarm(void* Ptr)
{
	for (int i = 0; i < GNumWarm; i++)
		if (GWarm[i] == Ptr)
			return true;
	return false;
}

// Whether Ptr is a region of one granule handed out here and not given back.
bool IsLiveGranule(void* Ptr)
{
	MEMORY_BASIC_INFORMATION Info;
	return VirtualQuery(Ptr, &Info, sizeof(Info)) == sizeof(Info) && Info.AllocationBase == Ptr
	       && Info.State == MEM_COMMIT && Info.RegionSize == Granule && !IsWarm(Ptr);
}
} // namespace

void* PlatVirtualAlloc(size_t Size, bool Zeroed)
{
	if (Size == 0)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return nullptr;
	}
	if (Size > Granule)
		return VirtualAlloc(nullptr, Size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
	if (GNumWarm > 0)
	{
		void* Region = GWarm[--GNumWarm];
		if (Zeroed)
			memset(Region, 0, Granule);
		return Region;
	}
	return VirtualAlloc(nullptr, Granule, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

bool PlatVirtualFree(void* Ptr, size_t Size)
{
	if (!Ptr)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	if (Size > 0 && Size <= Granule)
	{
		if (!IsLiveGranule(Ptr))
		{
			SetLastError(ERROR_INVALID_PARAMETER);
			return false;
		}
		if (GNumWarm < WarmBudget)
		{
			GWarm[GNumWarm++] = Ptr;
			return true;
		}
	}
	else if (IsWarm(Ptr))
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	return VirtualFree(Ptr, 0, MEM_RELEASE) != 0;
}

// Its budget of warm regions is small enough to keep as it is.
void PlatKeepFreedMemory(bool) {}
