// The ini parser and the configuration cache over it.
#include "FuzzMain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size > 0x1000000)
		return 0;
	FuzzCheck(FuzzIni(Data, (INT)Size, *GFuzzScratchDir));
	return 0;
}
