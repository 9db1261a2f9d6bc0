// The compact index reader, and the writer on every value it reads.
#include "FuzzMain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size > 0x1000000)
		return 0;
	FuzzCheck(FuzzCompactIndex(Data, (INT)Size));
	return 0;
}
