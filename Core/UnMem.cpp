// The global allocator pointer and its start-up guard, the C-heap allocator
// for memory tools, the global new and delete operators, and the memory stack.
#include "Core.h"
#include "FMallocWindows.h"
#include "UnPlatform.h"

#include <cstdio>
#include <cstdlib>

/*-----------------------------------------------------------------------------
	Globals. Both are constant-initialised, so they hold their values before
	any static initialiser runs, however the linker orders them.
-----------------------------------------------------------------------------*/

static FMallocError GMallocGuard;

FMalloc* GMalloc = &GMallocGuard;
INT GPageSize = 4096;

/*-----------------------------------------------------------------------------
	Fatal allocator errors.
-----------------------------------------------------------------------------*/

void appMallocFatal(const TCHAR* Fmt, const TCHAR* Name)
{
	// Reached again while reporting (the console or the error device itself
	// needed memory): there is nothing left to say it with.
	static UBOOL Reporting = 0;
	if (Reporting)
		PlatExitProcess(1);
	Reporting = 1;

	if (GError)
		GError->Logf(Fmt, Name);

	// No error device yet, so nothing could have been logged. Like every other
	// fatal text from before start-up (a failed check, appErrorf) it goes to
	// standard error: standard output carries the tool's console lines, which
	// scripts capture and read, and a diagnostic must neither get lost in nor
	// spoil them. Built by hand, because the formatter may not be usable this
	// early and nothing here may allocate; the texts are the runtime's own, so
	// plain ASCII suffices for standard error.
	TCHAR Text[256];
	char Narrow[256];
	INT Len = 0;
	for (const TCHAR* F = Fmt; *F && Len < 200; F++)
	{
		if (F[0] == '%' && F[1] == 's' && Name)
		{
			for (const TCHAR* N = Name; *N && Len < 200; N++)
				Text[Len++] = *N;
			F++;
		}
		else
			Text[Len++] = *F;
	}
	Text[Len++] = '\n';
	Text[Len] = 0;
	for (INT i = 0; i <= Len; i++)
		Narrow[i] = Text[i] < 0x80 ? (char)Text[i] : '?';
	fputs(Narrow, stderr);
	fflush(stderr);
	PlatDebugOutput(Text);
	PlatExitProcess(1);
}

void appOutOfMemory()
{
	PlatSetLastError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
	appMallocFatal(TEXT("OutOfMemory"));
}

/*-----------------------------------------------------------------------------
	The guard.
-----------------------------------------------------------------------------*/

[[noreturn]] static void CalledBeforeInit(const TCHAR* Name)
{
	appMallocFatal(TEXT("Called %s before memory init"), Name);
}

void* FMallocError::Malloc(DWORD)
{
	CalledBeforeInit(TEXT("appMalloc"));
}
void* FMallocError::Realloc(void*, DWORD)
{
	CalledBeforeInit(TEXT("appRealloc"));
}
void FMallocError::Free(void*)
{
	CalledBeforeInit(TEXT("appFree"));
}
void* FMallocError::PhysicalAlloc(DWORD, INT)
{
	return nullptr;
}
void FMallocError::PhysicalFree(void*)
{
	CalledBeforeInit(TEXT("PhysicalFree"));
}
void FMallocError::DumpAllocs()
{
	CalledBeforeInit(TEXT("appDumpAllocs"));
}
void FMallocError::HeapCheck()
{
	CalledBeforeInit(TEXT("appHeapCheck"));
}
void FMallocError::Init(UBOOL)
{
	CalledBeforeInit(TEXT("FMallocError::Init"));
}
void FMallocError::Exit()
{
	CalledBeforeInit(TEXT("FMallocError::Exit"));
}
void FMallocError::DumpMemoryImage()
{
	CalledBeforeInit(TEXT("FMallocError::DumpMemoryImage"));
}
void FMallocError::GetAllocationInfo(size_t&, size_t&)
{
	CalledBeforeInit(TEXT("FMallocError::GetAllocationInfo"));
}

/*-----------------------------------------------------------------------------
	The allocator behind GMalloc.
-----------------------------------------------------------------------------*/

#if MESHTOOL_SYSTEM_MALLOC

namespace
{
// Every block straight from the C library, so that a memory tool sees each one
// with its exact size. Same contract as the pooled allocator: never null, and
// sizes beyond 2 GB are refused rather than handed to the library.
class FMallocAnsi final : public FMalloc
{
public:
	constexpr FMallocAnsi() {}
	void* Malloc(DWORD Size) override
	{
		if (Size > 0x7FFFFFFF)
			appOutOfMemory();
		void* Ptr = malloc(Size ? Size : 1);
		if (!Ptr)
			appOutOfMemory();
		return Ptr;
	}
	void* Realloc(void* Ptr, DWORD Size) override
	{
		if (!Ptr)
			return Malloc(Size);
		if (!Size)
		{
			free(Ptr);
			return nullptr;
		}
		if (Size > 0x7FFFFFFF)
			appOutOfMemory();
		void* NewPtr = realloc(Ptr, Size);
		if (!NewPtr)
			appOutOfMemory();
		return NewPtr;
	}
	void Free(void* Ptr) override { free(Ptr); }
	void* PhysicalAlloc(DWORD, INT) override { return nullptr; }
	void PhysicalFree(void*) override {}
	void DumpAllocs() override {}
	void HeapCheck() override {}
	void Init(UBOOL) override {}
	void Exit() override {}
	void DumpMemoryImage() override {}
	void GetAllocationInfo(size_t& Virtual, size_t& Physical) override { Virtual = Physical = 0; }
};
FMallocAnsi GMallocAnsi;
} // namespace

void appInitMemory()
{
	GMalloc = &GMallocAnsi;
}

#else

static FMallocWindows GMallocWindows;

void appInitMemory()
{
	// Test programs bring memory up before their framework allocates and may
	// later run the normal start-up as well; initialising the live allocator a
	// second time would orphan every block it holds.
	if (GMalloc == &GMallocWindows)
		return;
	GMalloc = &GMallocWindows;
	GMalloc->Init(0);
}

#endif

/*-----------------------------------------------------------------------------
	Global new and delete: every object lives in GMalloc.
-----------------------------------------------------------------------------*/

// A size the allocator cannot represent must fail there, not wrap.
static inline DWORD NewSize(std::size_t Size)
{
	return Size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (DWORD)Size;
}

void* operator new(std::size_t Size)
{
	return GMalloc->Malloc(NewSize(Size));
}
void* operator new[](std::size_t Size)
{
	return GMalloc->Malloc(NewSize(Size));
}
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept
{
	return GMalloc->Malloc(NewSize(Size));
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept
{
	return GMalloc->Malloc(NewSize(Size));
}
void operator delete(void* Ptr) noexcept
{
	GMalloc->Free(Ptr);
}
void operator delete[](void* Ptr) noexcept
{
	GMalloc->Free(Ptr);
}
void operator delete(void* Ptr, std::size_t) noexcept
{
	GMalloc->Free(Ptr);
}
void operator delete[](void* Ptr, std::size_t) noexcept
{
	GMalloc->Free(Ptr);
}
void operator delete(void* Ptr, const std::nothrow_t&) noexcept
{
	GMalloc->Free(Ptr);
}
void operator delete[](void* Ptr, const std::nothrow_t&) noexcept
{
	GMalloc->Free(Ptr);
}

// Over-aligned objects: the block is enlarged by the alignment and a pointer,
// and the address of the whole block is kept just below the aligned object.
static void* AlignedNew(std::size_t Size, std::align_val_t Align)
{
	const std::size_t A = (std::size_t)Align < sizeof(void*) ? sizeof(void*) : (std::size_t)Align;
	const std::size_t Total = Size + A + sizeof(void*);
	BYTE* Raw = (BYTE*)GMalloc->Malloc(Total < Size ? 0xFFFFFFFFu : NewSize(Total));
	BYTE* Object = (BYTE*)(((PTRINT)Raw + sizeof(void*) + A - 1) & ~(PTRINT)(A - 1));
	memcpy(Object - sizeof(void*), &Raw, sizeof(void*));
	return Object;
}

static void AlignedDelete(void* Ptr)
{
	if (!Ptr)
	{
		GMalloc->Free(nullptr);
		return;
	}
	void* Raw;
	memcpy(&Raw, (BYTE*)Ptr - sizeof(void*), sizeof(void*));
	GMalloc->Free(Raw);
}

void* operator new(std::size_t Size, std::align_val_t Align)
{
	return AlignedNew(Size, Align);
}
void* operator new[](std::size_t Size, std::align_val_t Align)
{
	return AlignedNew(Size, Align);
}
void* operator new(std::size_t Size, std::align_val_t Align, const std::nothrow_t&) noexcept
{
	return AlignedNew(Size, Align);
}
void* operator new[](std::size_t Size, std::align_val_t Align, const std::nothrow_t&) noexcept
{
	return AlignedNew(Size, Align);
}
void operator delete(void* Ptr, std::align_val_t) noexcept
{
	AlignedDelete(Ptr);
}
void operator delete[](void* Ptr, std::align_val_t) noexcept
{
	AlignedDelete(Ptr);
}
void operator delete(void* Ptr, std::size_t, std::align_val_t) noexcept
{
	AlignedDelete(Ptr);
}
void operator delete[](void* Ptr, std::size_t, std::align_val_t) noexcept
{
	AlignedDelete(Ptr);
}
void operator delete(void* Ptr, std::align_val_t, const std::nothrow_t&) noexcept
{
	AlignedDelete(Ptr);
}
void operator delete[](void* Ptr, std::align_val_t, const std::nothrow_t&) noexcept
{
	AlignedDelete(Ptr);
}

/*-----------------------------------------------------------------------------
	The memory stack.
-----------------------------------------------------------------------------*/

FMemStack GMemStack;
FMemChunk* FMemStack::SpareChunks = nullptr;

void appInitMemStack()
{
	GMemStack.Unused0 = 0;
	GMemStack.Unused1 = 0;
	GMemStack.DefaultChunkSize = 65536;
	GMemStack.TopChunk = nullptr;
}

void appExitMemStack()
{
	FMemChunk* const TopChunk = GMemStack.TopChunk;
	checkText(TopChunk == NULL, "TopChunk==NULL", "Core\\UnMem", 37);
	while (FMemStack::SpareChunks)
	{
		FMemChunk* const Chunk = FMemStack::SpareChunks;
		FMemStack::SpareChunks = Chunk->Next;
		GMalloc->Free(Chunk);
	}
}
