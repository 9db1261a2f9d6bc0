// What every libFuzzer program of the tree shares: memory before anything else
// allocates (global new goes through GMalloc, and libFuzzer allocates before
// it calls LLVMFuzzerInitialize), the runtime, a scratch folder of its own,
// and the rule that a broken promise aborts, so that libFuzzer keeps the input.
#pragma once

#include "FuzzTargets.h"

// The coverage instrumentation registers its counters with libFuzzer from
// constructors of priority 2, and libFuzzer allocates them with new[]; memory
// must already be up then. Priority 1 runs before them and after the
// sanitizer runtime, which initialises itself from the pre-init array.
__attribute__((constructor(1))) static void FuzzEarlyMemory()
{
	appInitMemory();
}

namespace
{

// Several fuzz programs run at once; each works in a folder of its own.
FString* GFuzzScratchDir = nullptr;

void FuzzRemoveScratchDir()
{
	if (GFuzzScratchDir && !GFuzzScratchDir->IsEmpty())
		GFileManager->DeleteDirectory(**GFuzzScratchDir, 0, 1);
}

void FuzzCheck(const FString& Problem)
{
	if (Problem.IsEmpty())
		return;
	FuzzPrint(*Problem);
	abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	FuzzInitRuntime();
	GFuzzScratchDir = new FString(FuzzMakeScratchDir(TEXT("fuzz")));
	if (GFuzzScratchDir->IsEmpty())
	{
		FuzzPrint(TEXT("No scratch folder could be made under the temporary folder"));
		abort();
	}
	atexit(FuzzRemoveScratchDir);
	return 0;
}
