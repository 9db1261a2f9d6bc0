// The limit PlatLimitWrites sets, the same on every backend: how many more
// bytes this thread's writes may put into files, or -1 for no limit. Per
// thread, so that a test's limit fails only the saves it makes itself.
#pragma once

#include <cstdint>

namespace PlatWriteLimit
{
inline thread_local int64_t GBytesLeft = -1;

// How many of Length bytes a write may put out; the rest is refused as on a
// full disk.
inline int32_t Take(int32_t Length)
{
	if (GBytesLeft < 0 || Length <= 0)
		return Length;
	const int32_t Allowed = GBytesLeft < Length ? int32_t(GBytesLeft) : Length;
	GBytesLeft -= Allowed;
	return Allowed;
}
} // namespace PlatWriteLimit
