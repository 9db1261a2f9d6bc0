// The tagged property reader and the static mesh record on bytes in memory.
#include "FuzzMain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size > 0x1000000)
		return 0;
	FuzzCheck(FuzzProperties(Data, (INT)Size));
	return 0;
}
