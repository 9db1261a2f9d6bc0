// Virtual memory on Windows.
#include "Common.h"

using namespace PlatWin32;

/*-----------------------------------------------------------------------------
	Virtual memory: Windows hands out regions on its 64 KB allocation granularity.
-----------------------------------------------------------------------------*/

void* PlatVirtualAlloc(size_t Size)
{
	if (Size == 0)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return nullptr;
	}
	return VirtualAlloc(nullptr, Size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

bool PlatVirtualFree(void* Ptr, size_t)
{
	if (!Ptr)
	{
		SetLastError(ERROR_INVALID_PARAMETER);
		return false;
	}
	return VirtualFree(Ptr, 0, MEM_RELEASE) != 0;
}
