// Where a view of a file starts and how long it is, the same on every
// backend: each system maps from a boundary of its own (a page, 64 KB).
#pragma once

#include <cstddef>
#include <cstdint>

namespace PlatViewSpan
{
// The view of Length bytes at Offset of a file of Size bytes, from the
// boundary at or before Offset: false when the bytes are not all in the
// file or the view would not fit the address space.
inline bool Find(int64_t Offset, int64_t Length, int64_t Size, int64_t Boundary, int64_t* Start,
                 size_t* Bytes)
{
	if (Offset < 0 || Length <= 0 || Size < 0 || Offset > Size - Length || Boundary <= 0)
		return false;
	*Start = Offset - Offset % Boundary;
	const uint64_t Span = uint64_t(Offset - *Start + Length);
	if (Span > uint64_t(SIZE_MAX))
		return false;
	*Bytes = size_t(Span);
	return true;
}
} // namespace PlatViewSpan
