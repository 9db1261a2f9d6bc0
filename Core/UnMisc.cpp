// The CRC table with the case-insensitive text hash built on it, and the bulk
// memory copy behind every array, string, allocator and file buffer copy.

#include "Core.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

DWORD GCrc32Table[256];

void appInitCrc32Table()
{
	for (DWORD i = 0; i < 256; i++)
	{
		DWORD Crc = i << 24;
		for (INT Bit = 0; Bit < 8; Bit++)
			Crc = (Crc & 0x80000000u) ? (Crc << 1) ^ 0x04C11DB7u : (Crc << 1);
		GCrc32Table[i] = Crc;
	}
}

// The update shifts right over a left-shifting table, so this is not a CRC-32
// of the text; name buckets and map buckets depend on exactly these values.
DWORD appStrHashNoCase(const TCHAR* Text)
{
	DWORD Hash = 0;
	for (; *Text; Text++)
	{
		TCHAR C = *Text;
		if (C >= 'a' && C <= 'z')
			C = (TCHAR)(C - 32);
		Hash = (Hash >> 8) ^ GCrc32Table[(Hash ^ C) & 0xFF];
		Hash = (Hash >> 8) ^ GCrc32Table[(Hash ^ (C >> 8)) & 0xFF];
	}
	return Hash;
}

/*-----------------------------------------------------------------------------
	appMemcpy.

	Small copies go word by word; larger ones align the destination and move
	64-byte blocks with 8-byte loads and stores, prefetching the source ahead.
	From 64 KB on, streaming stores keep the copy out of the cache; from about
	200 KB on, the source is first touched 8 KB at a time so the reads arrive
	in bursts ahead of the streaming writes. Copies of 32 KB to 64 KB skip the
	alignment step.
-----------------------------------------------------------------------------*/

namespace
{

constexpr INT PrefetchDistance = 568;
constexpr INT StreamingBlocks = 1024; // 65536 bytes
constexpr INT TouchingBlocks = 3152;  // 201728 bytes
constexpr INT TouchGroupBlocks = 128; // 8192 bytes

// Fewer than 64 bytes: 32-bit words, then single bytes.
inline void CopyTail(BYTE*& D, const BYTE*& S, INT Count)
{
	for (INT Words = (Count >> 2) & 15; Words > 0; Words--)
	{
		DWORD W;
		memcpy(&W, S, 4);
		memcpy(D, &W, 4);
		D += 4;
		S += 4;
	}
	for (INT Bytes = Count & 3; Bytes > 0; Bytes--)
		*D++ = *S++;
}

#if defined(__SSE2__)

inline void CopyBlock(BYTE* D, const BYTE* S)
{
	for (INT i = 0; i < 64; i += 8)
		_mm_storel_epi64((__m128i*)(D + i), _mm_loadl_epi64((const __m128i*)(S + i)));
}

inline void StreamBlock(BYTE* D, const BYTE* S)
{
	for (INT i = 0; i < 64; i += 8)
	{
#if defined(__x86_64__)
		long long V;
		memcpy(&V, S + i, 8);
		_mm_stream_si64((long long*)(D + i), V);
#else
		// No 8-byte integer streaming store in 32-bit mode: two 4-byte ones.
		int Lo, Hi;
		memcpy(&Lo, S + i, 4);
		memcpy(&Hi, S + i + 4, 4);
		_mm_stream_si32((int*)(D + i), Lo);
		_mm_stream_si32((int*)(D + i + 4), Hi);
#endif
	}
}

inline void Prefetch(const BYTE* S)
{
	_mm_prefetch((const char*)(S + PrefetchDistance), _MM_HINT_NTA);
}

#endif

} // namespace

void appMemcpy(void* Dest, const void* Src, INT Count)
{
	if (Count <= 0)
		return;
#if defined(__SSE2__)
	BYTE* D = (BYTE*)Dest;
	const BYTE* S = (const BYTE*)Src;
	if (Count < 64)
	{
		CopyTail(D, S, Count);
		return;
	}
	if (!(Count > 32768 && Count <= 65536))
	{
		for (INT Align = (INT)((8 - (PTRINT)D) & 7); Align > 0; Align--, Count--)
			*D++ = *S++;
	}

	INT Blocks = Count >> 6;
	if (Blocks < StreamingBlocks)
	{
		for (; Blocks > 0; Blocks--, D += 64, S += 64)
		{
			Prefetch(S);
			CopyBlock(D, S);
		}
	}
	else
	{
		if (Blocks >= TouchingBlocks)
		{
			for (; Blocks >= TouchGroupBlocks; Blocks -= TouchGroupBlocks)
			{
				// Reading one word per cache line pulls the group in before
				// the streaming stores need it.
				DWORD Sum = 0;
				for (INT Offset = TouchGroupBlocks * 64 - 128; Offset >= 0; Offset -= 128)
				{
					DWORD Upper, Lower;
					memcpy(&Upper, S + Offset + 64, 4); // the source may be unaligned
					memcpy(&Lower, S + Offset, 4);
					Sum += Upper + Lower;
				}
				// Kept alive, or the reads would be dropped.
				volatile DWORD Sink = Sum;
				(void)Sink;
				for (INT i = 0; i < TouchGroupBlocks; i++, D += 64, S += 64)
					StreamBlock(D, S);
			}
		}
		for (; Blocks > 0; Blocks--, D += 64, S += 64)
		{
			Prefetch(S);
			StreamBlock(D, S);
		}
	}
	CopyTail(D, S, Count & 63);
	// Streaming stores are weakly ordered: make them visible before returning.
	_mm_sfence();
#else
	memcpy(Dest, Src, (size_t)Count);
#endif
}
