// The allocator interface behind every dynamic buffer of the system, the guard
// that stands in for it before start-up, and the global memory stack.
#pragma once

// Slot order is fixed; messages of the guard name these operations.
class FMalloc
{
public:
	virtual void* Malloc(DWORD Size) = 0;
	virtual void* Realloc(void* Ptr, DWORD Size) = 0;
	virtual void Free(void* Ptr) = 0;
	virtual void* PhysicalAlloc(DWORD Size, INT Flags) = 0;
	virtual void PhysicalFree(void* Ptr) = 0;
	virtual void DumpAllocs() = 0;
	virtual void HeapCheck() = 0;
	virtual void Init(UBOOL Reset) = 0;
	virtual void Exit() = 0;
	virtual void DumpMemoryImage() = 0;
	virtual void GetAllocationInfo(size_t& Virtual, size_t& Physical) = 0;
};

inline void* appMalloc(DWORD Size)
{
	return GMalloc->Malloc(Size);
}
inline void* appRealloc(void* Ptr, DWORD Size)
{
	return GMalloc->Realloc(Ptr, Size);
}
inline void appFree(void* Ptr)
{
	GMalloc->Free(Ptr);
}

// What GMalloc points to until start-up: any use of memory that early is a bug
// in the start-up order, so every operation ends the process and names itself.
// PhysicalAlloc alone answers null, as it does in every allocator.
class FMallocError : public FMalloc
{
public:
	constexpr FMallocError() {}
	void* Malloc(DWORD Size) override;
	void* Realloc(void* Ptr, DWORD Size) override;
	void Free(void* Ptr) override;
	void* PhysicalAlloc(DWORD Size, INT Flags) override;
	void PhysicalFree(void* Ptr) override;
	void DumpAllocs() override;
	void HeapCheck() override;
	void Init(UBOOL Reset) override;
	void Exit() override;
	void DumpMemoryImage() override;
	void GetAllocationInfo(size_t& Virtual, size_t& Physical) override;
};

// Ends the process with a fatal allocator message (Fmt takes Name for its one
// "%s", or no argument). Through GError once it exists; before that the text is
// written to standard output and the debugger, and the exit code is 1 as well.
[[noreturn]] void appMallocFatal(const TCHAR* Fmt, const TCHAR* Name = nullptr);
// The fatal "OutOfMemory". The error line of the log names the shortage, not
// whatever system call failed last: a request the allocator refuses by its
// own limit has no system error of its own.
[[noreturn]] void appOutOfMemory();

/*-----------------------------------------------------------------------------
	The memory stack: temporary memory in large chunks. This program never
	takes memory from it; only its state and the shut-down check exist.
-----------------------------------------------------------------------------*/

struct FMemChunk
{
	FMemChunk* Next; // must stay first: the spare list links through it
	INT DataSize;
};

struct FMemStack
{
	INT Unused0;
	INT Unused1;
	INT DefaultChunkSize;
	FMemChunk* TopChunk;

	// Chunks no stack uses any more, waiting to be reused or released.
	static FMemChunk* SpareChunks;
};

extern FMemStack GMemStack;
