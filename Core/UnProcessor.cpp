// The processor check's decision. The build compiles this unit without SSE2
// (and without SSE) wherever the rest uses them, so that the check itself can
// run on the processors it refuses; it must stay free of floating point and
// of calls into other units.
#include <cstdint>

// Declared in Core.h, which this unit leaves out: nothing of the runtime may
// be compiled into it.
bool appProcessorFits(bool BuildUsesSse2, bool HasLeaf1, uint32_t Leaf1Edx);

bool appProcessorFits(bool BuildUsesSse2, bool HasLeaf1, uint32_t Leaf1Edx)
{
	const uint32_t Sse = 1u << 25, Sse2 = 1u << 26;
	// A processor that cannot say what it has has neither; a build without
	// SSE2 code (a processor of another family) has nothing to ask for.
	if (!HasLeaf1)
		return !BuildUsesSse2;
	const uint32_t Needed = BuildUsesSse2 ? Sse | Sse2 : Sse;
	return (Leaf1Edx & Needed) == Needed;
}
