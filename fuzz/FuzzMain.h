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
__attribute__((constructor(1))) static void appFuzzEarlyMemory()
{
	appInitMemory();
}

namespace
{

// Several fuzz programs run at once; each works in a folder of its own.
FString* GFuzzScratchDir = nullptr;

void appFuzzRemoveScratchDir()
{
	if (GFuzzScratchDir && !GFuzzScratchDir->IsEmpty())
		GFileManager->DeleteDirectory(**GFuzzScratchDir, 0, 1);
}

void appFuzzCheck(const FString& Problem)
{
	if (Problem.IsEmpty())
		return;
	appFuzzPrint(*Problem);
	abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	appFuzzInitRuntime();
	GFuzzScratchDir = new FString(appFuzzMakeScratchDir(TEXT("fuzz")));
	if (GFuzzScratchDir->IsEmpty())
	{
		appFuzzPrint(TEXT("No scratch folder could be made under the temporary folder"));
		abort();
	}
	atexit(appFuzzRemoveScratchDir);
	return 0;
}
