// The whole tool on one package: load, export every object, clean up.
#include "FuzzMain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size > 0x1000000)
		return 0;
	FuzzCheck(FuzzPackage(Data, (INT)Size, *GFuzzScratchDir));
	return 0;
}
