// The compact index and bounded reading.
#include "Core.h"

/*-----------------------------------------------------------------------------
	The compact index.
-----------------------------------------------------------------------------*/

// A signed 32-bit value in 1 to 5 bytes, small magnitudes taking fewer. Byte 0
// holds the sign, a continuation bit and 6 magnitude bits; bytes 1 to 3 a
// continuation bit and 7 bits each; byte 4 the last 8 bits and no continuation.
namespace
{
enum
{
	MAX_COMPACT_BYTES = 5
};

// Whether byte i of a value is followed by another.
inline UBOOL CompactContinues(const BYTE B[MAX_COMPACT_BYTES], INT i)
{
	if (i == 0)
		return (B[0] & 0x40) != 0;
	return i < MAX_COMPACT_BYTES - 1 && (B[i] & 0x80) != 0;
}

// How many magnitude bits byte i holds, and where in the magnitude they go.
inline INT CompactBits(INT i)
{
	return i == 0 ? 6 : i < MAX_COMPACT_BYTES - 1 ? 7 : 8;
}
inline INT CompactShift(INT i)
{
	return i == 0 ? 0 : 7 * i - 1;
}

// Bytes that were not read hold 0, so a value ends at the first of them. Bits
// shifted beyond bit 31 are lost.
DWORD DecodeCompactIndex(const BYTE B[MAX_COMPACT_BYTES])
{
	DWORD Magnitude = 0;
	for (INT i = 0; i < MAX_COMPACT_BYTES; i++)
	{
		Magnitude |= (DWORD)(B[i] & ((1u << CompactBits(i)) - 1)) << CompactShift(i);
		if (!CompactContinues(B, i))
			break;
	}
	return (B[0] & 0x80) ? 0u - Magnitude : Magnitude;
}
} // namespace

FArchive& SerializeCompactIndex(FArchive& Ar, INT& Value)
{
	if (Ar.IsLoading)
	{
		Value = 0;
		// Each byte starts at 0: a read that fails (the end of the file) leaves
		// it so, which ends the value there.
		BYTE B[MAX_COMPACT_BYTES] = { 0, 0, 0, 0, 0 };
		for (INT i = 0; i < MAX_COMPACT_BYTES; i++)
		{
			Ar.Serialize(&B[i], 1);
			if (!CompactContinues(B, i))
				break;
		}
		Value = (INT)DecodeCompactIndex(B);
	}
	else if (Ar.IsSaving)
	{
		const INT Original = Value;
		// The magnitude as unsigned, so that the most negative value has 2^31.
		DWORD Magnitude = Original < 0 ? 0u - (DWORD)Original : (DWORD)Original;
		BYTE B[MAX_COMPACT_BYTES] = { 0, 0, 0, 0, 0 };
		for (INT i = 0; i < MAX_COMPACT_BYTES; i++)
		{
			const INT Bits = CompactBits(i);
			B[i] = (BYTE)(Magnitude & ((1u << Bits) - 1));
			Magnitude >>= Bits;
			if (Magnitude && i < MAX_COMPACT_BYTES - 1)
				B[i] |= i == 0 ? 0x40 : 0x80;
			if (i == 0 && Original < 0)
				B[0] |= 0x80;
			Ar.Serialize(&B[i], 1);
			// The byte as it stands after the archive took it decides.
			if (!CompactContinues(B, i))
				break;
		}

		// An archive that altered the bytes would otherwise store a different
		// value unnoticed.
		const INT Decoded = (INT)DecodeCompactIndex(B);
		if (Decoded != Original)
			GError->Logf(TEXT("Mismatch: %08X %08X"), Decoded, Original);
	}
	else
	{
		Ar.Serialize(&Value, 4);
	}
	return Ar;
}

/*-----------------------------------------------------------------------------
	The bounded reader.
-----------------------------------------------------------------------------*/

void FBoundedReader::SetWindow(INT Start, INT End, const TCHAR* PastEndReason)
{
	WindowStart = Start;
	WindowEnd = End;
	PastEnd = PastEndReason;
}

void FBoundedReader::ClearFailure()
{
	IsError = 0;
	ReadError = nullptr;
}

void FBoundedReader::FailRead(const TCHAR* Reason)
{
	if (!IsError || !ReadError)
		ReadError = Reason;
	IsError = 1;
}

INT FBoundedReader::BytesLeft()
{
	if (IsError)
		return 0;
	const INT Pos = SourceTell();
	return (Pos >= WindowStart && Pos <= WindowEnd) ? WindowEnd - Pos : 0;
}

void FBoundedReader::Read(void* Data, INT Length, UBOOL Bulk)
{
	if (Length <= 0)
	{
		if (Length < 0)
			FailRead(TEXT("a read has a negative length"));
		return;
	}
	if (!IsError)
	{
		const INT Pos = SourceTell();
		if (Pos >= WindowStart && Pos <= WindowEnd && Length <= WindowEnd - Pos)
		{
			if (Bulk)
				SourceReadBulk(Data, Length);
			else
				SourceRead(Data, Length);
			return;
		}
		FailRead(PastEnd);
	}
	memset(Data, 0, Length);
}

void FBoundedReader::Seek(INT Position)
{
	if (IsError)
		return;
	if (Position < WindowStart)
	{
		FailRead(TEXT("a seek leaves its data"));
		return;
	}
	if (Position > WindowEnd)
	{
		FailRead(PastEnd);
		return;
	}
	SourceSeek(Position);
}

/*-----------------------------------------------------------------------------
	The rules for any archive.
-----------------------------------------------------------------------------*/

namespace
{
FBoundedReader* BoundedReaderOf(FArchive& Ar)
{
	return dynamic_cast<FBoundedReader*>(&Ar);
}
} // namespace

INT appBytesLeft(FArchive& Ar)
{
	if (FBoundedReader* Reader = BoundedReaderOf(Ar))
		return Reader->BytesLeft();
	const INT Size = Ar.TotalSize();
	const INT Pos = Ar.Tell();
	if (Size < 0 || Pos < 0)
		return 0x7FFFFFFF;
	return Pos <= Size ? Size - Pos : 0;
}

void appFailRead(FArchive& Ar, const TCHAR* Reason)
{
	if (FBoundedReader* Reader = BoundedReaderOf(Ar))
		Reader->FailRead(Reason);
	else
		Ar.IsError = 1;
}

UBOOL appReadCount(FArchive& Ar, INT& Count, INT MinElementBytes, INT ElementSize)
{
	Count = 0;
	SerializeCompactIndex(Ar, Count);
	if (Ar.IsError)
	{
		Count = 0;
		return 0;
	}
	if (Count < 0)
	{
		appFailRead(Ar, TEXT("a count is negative"));
		Count = 0;
		return 0;
	}
	// 64-bit: a count near 2^31 times the element size must not wrap to a
	// small number and pass.
	if ((SQWORD)Count * MinElementBytes > (SQWORD)appBytesLeft(Ar)
	    || (SQWORD)Count * ElementSize > 0x7FFFFFFF)
	{
		appFailRead(Ar, TEXT("a count is larger than its data could hold"));
		Count = 0;
		return 0;
	}
	return 1;
}
