// An allocator for harnesses: forwards every call to the allocator it wraps
// and watches the requests, so that a test or fuzz input can show that no
// buffer was sized beyond what its input justifies.
#pragma once

#include "Core.h"

class FTrackingMalloc : public FMalloc
{
public:
	void* Malloc(DWORD Size) override
	{
		Note(Size);
		return Inner->Malloc(Size);
	}
	void* Realloc(void* Ptr, DWORD Size) override
	{
		Note(Size);
		return Inner->Realloc(Ptr, Size);
	}
	void Free(void* Ptr) override { Inner->Free(Ptr); }
	void* PhysicalAlloc(DWORD Size, INT Flags) override
	{
		return Inner->PhysicalAlloc(Size, Flags);
	}
	void PhysicalFree(void* Ptr) override { Inner->PhysicalFree(Ptr); }
	void DumpAllocs() override { Inner->DumpAllocs(); }
	void HeapCheck() override { Inner->HeapCheck(); }
	void Init(UBOOL) override {}
	void Exit() override {}
	void DumpMemoryImage() override { Inner->DumpMemoryImage(); }
	void GetAllocationInfo(size_t& Virtual, size_t& Physical) override
	{
		Inner->GetAllocationInfo(Virtual, Physical);
	}

	FMalloc* Inner = nullptr;
	SQWORD Limit = 0; // 0: no limit
	SQWORD Largest = 0;
	const TCHAR* Phase = TEXT("");
	// The first request over the limit, kept as plain values: this allocator
	// must not allocate while it notes a request.
	SQWORD ViolationSize = 0;
	SQWORD ViolationLimit = 0;
	const TCHAR* ViolationPhase = nullptr;

private:
	void Note(DWORD Size)
	{
		if ((SQWORD)Size > Largest)
			Largest = Size;
		if (Limit > 0 && (SQWORD)Size > Limit && !ViolationPhase)
		{
			ViolationSize = Size;
			ViolationLimit = Limit;
			ViolationPhase = Phase;
		}
	}
};
