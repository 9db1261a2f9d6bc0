// The compact index: a signed 32-bit value in 1 to 5 bytes, small magnitudes
// taking fewer. Byte 0 holds the sign, a continuation bit and 6 magnitude bits;
// bytes 1 to 3 a continuation bit and 7 bits each; byte 4 the last 8 bits.
#include "Core.h"

namespace
{
// Bytes that were not read hold 0, so a value ends at the first of them.
DWORD DecodeCompactIndex(const BYTE B[5])
{
	DWORD Magnitude = 0;
	INT Last = 0;
	if (B[0] & 0x40)
	{
		Last = 1;
		while (Last < 4 && (B[Last] & 0x80))
			Last++;
	}
	if (Last == 4)
		Magnitude = B[4];
	for (INT i = (Last < 4 ? Last : 3); i >= 1; i--)
		Magnitude = (Magnitude << 7) + (B[i] & 0x7F);
	Magnitude = (Magnitude << 6) + (B[0] & 0x3F);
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
		BYTE B[5] = { 0, 0, 0, 0, 0 };
		Ar.Serialize(&B[0], 1);
		if (B[0] & 0x40)
		{
			Ar.Serialize(&B[1], 1);
			if (B[1] & 0x80)
			{
				Ar.Serialize(&B[2], 1);
				if (B[2] & 0x80)
				{
					Ar.Serialize(&B[3], 1);
					if (B[3] & 0x80)
						Ar.Serialize(&B[4], 1);
				}
			}
		}
		Value = (INT)DecodeCompactIndex(B);
	}
	else if (Ar.IsSaving)
	{
		const INT Original = Value;
		// The magnitude as unsigned, so that the most negative value has 2^31.
		DWORD Magnitude = Original < 0 ? 0u - (DWORD)Original : (DWORD)Original;
		BYTE B[5] = { 0, 0, 0, 0, 0 };

		B[0] = (BYTE)((Magnitude < 0x40 ? Magnitude : ((Magnitude & 0x3F) | 0x40))
		              | (Original < 0 ? 0x80 : 0));
		Ar.Serialize(&B[0], 1);
		if (B[0] & 0x40)
		{
			Magnitude >>= 6;
			B[1] = (BYTE)(Magnitude < 0x80 ? Magnitude : ((Magnitude & 0x7F) | 0x80));
			Ar.Serialize(&B[1], 1);
			if (B[1] & 0x80)
			{
				Magnitude >>= 7;
				B[2] = (BYTE)(Magnitude < 0x80 ? Magnitude : ((Magnitude & 0x7F) | 0x80));
				Ar.Serialize(&B[2], 1);
				if (B[2] & 0x80)
				{
					Magnitude >>= 7;
					B[3] = (BYTE)(Magnitude < 0x80 ? Magnitude : ((Magnitude & 0x7F) | 0x80));
					Ar.Serialize(&B[3], 1);
					if (B[3] & 0x80)
					{
						Magnitude >>= 7;
						B[4] = (BYTE)Magnitude;
						Ar.Serialize(&B[4], 1);
					}
				}
			}
		}

		// The bytes as they stand after the archive took them: an archive that
		// altered them would otherwise store a different value unnoticed.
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
