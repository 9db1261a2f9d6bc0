// The gallery's pictures as indexed-colour PNG files.
#include "UnPng.h"

#include <cstring>
#include <initializer_list>

namespace
{
// Made once, by whichever thread draws first (a static of a function is).
struct FPngCrcTable
{
	DWORD Entries[256];
	FPngCrcTable()
	{
		for (DWORD n = 0; n < 256; n++)
		{
			DWORD c = n;
			for (INT k = 0; k < 8; k++)
				c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
			Entries[n] = c;
		}
	}
};

DWORD PngCrc(const BYTE* Data, INT Count, DWORD Crc = 0xFFFFFFFF)
{
	static const FPngCrcTable Table;
	for (INT i = 0; i < Count; i++)
		Crc = Table.Entries[(Crc ^ Data[i]) & 0xFF] ^ (Crc >> 8);
	return Crc;
}

BYTE* PutBig32(BYTE* Out, DWORD Value)
{
	for (INT Shift = 24; Shift >= 0; Shift -= 8)
		*Out++ = (BYTE)(Value >> Shift);
	return Out;
}

BYTE* PutChunk(BYTE* Out, const char* Type, const BYTE* Data, INT Count)
{
	Out = PutBig32(Out, Count);
	BYTE* const Start = Out;
	for (INT i = 0; i < 4; i++)
		*Out++ = (BYTE)Type[i];
	if (Count)
		memcpy(Out, Data, (size_t)Count);
	Out += Count;
	return PutBig32(Out, PngCrc(Start, (INT)(Out - Start)) ^ 0xFFFFFFFF);
}

// A deflate stream of one block with the fixed codes. Pictures are flat
// areas, so the only matches tried are the byte before (a run) and the byte
// one row up.
class FDeflater
{
public:
	// Out has room for Count + Count / 8 + 8 bytes, the most the stream takes.
	explicit FDeflater(BYTE* InOut) : Out(InOut), Cursor(InOut) {}

	// Returns the bytes written.
	INT Compress(const BYTE* Data, INT Count, INT RowBytes)
	{
		PutBits(1, 1); // the last block
		PutBits(1, 2); // fixed codes
		for (INT i = 0; i < Count;)
		{
			const INT Max = Count - i < 258 ? Count - i : 258;
			INT BestLength = 0, BestDistance = 0;
			for (const INT Distance : { RowBytes, 1 })
			{
				if (i < Distance || Data[i - Distance] != Data[i])
					continue;
				const INT Length = MatchLength(Data + i - Distance, Data + i, Max);
				if (Length > BestLength)
				{
					BestLength = Length;
					BestDistance = Distance;
				}
			}
			if (BestLength >= 3)
			{
				PutLength(BestLength);
				PutDistance(BestDistance);
				i += BestLength;
			}
			else
				PutSymbol(Data[i++]);
		}
		PutSymbol(256);
		for (; BitCount > 0; BitCount -= 8, Bits >>= 8)
			*Cursor++ = (BYTE)Bits;
		return (INT)(Cursor - Out);
	}

private:
	// How many of the first Max bytes of A and B agree, eight at a time.
	static INT MatchLength(const BYTE* A, const BYTE* B, INT Max)
	{
		INT Length = 0;
		while (Length + 8 <= Max)
		{
			QWORD Wa, Wb;
			memcpy(&Wa, A + Length, 8);
			memcpy(&Wb, B + Length, 8);
			if (Wa != Wb)
				return Length + __builtin_ctzll(Wa ^ Wb) / 8;
			Length += 8;
		}
		while (Length < Max && A[Length] == B[Length])
			Length++;
		return Length;
	}
	// Bits gather in a 64-bit word and leave four bytes at a time.
	void PutBits(DWORD Value, INT Count)
	{
		Bits |= (QWORD)Value << BitCount;
		BitCount += Count;
		if (BitCount >= 32)
		{
			for (INT k = 0; k < 4; k++)
				Cursor[k] = (BYTE)(Bits >> (8 * k));
			Cursor += 4;
			Bits >>= 32;
			BitCount -= 32;
		}
	}
	// Huffman codes go out from their highest bit.
	static DWORD Reverse(DWORD Code, INT Count)
	{
		DWORD Reversed = 0;
		for (INT k = 0; k < Count; k++)
			Reversed |= ((Code >> k) & 1) << (Count - 1 - k);
		return Reversed;
	}
	void PutCode(DWORD Code, INT Count) { PutBits(Reverse(Code, Count), Count); }
	// The fixed literal and length codes, reversed once (by whichever thread
	// draws first: a static of a function is made once).
	struct FFixedCodes
	{
		DWORD Codes[288];
		BYTE Lengths[288];
		FFixedCodes()
		{
			for (INT k = 0; k < 288; k++)
			{
				const DWORD Code = k < 144   ? 0x30 + k
				                   : k < 256 ? 0x190 + k - 144
				                   : k < 280 ? k - 256
				                             : 0xC0 + k - 280;
				Lengths[k] = k < 144 ? 8 : k < 256 ? 9 : k < 280 ? 7 : 8;
				Codes[k] = Reverse(Code, Lengths[k]);
			}
		}
	};
	void PutSymbol(INT Symbol)
	{
		static const FFixedCodes Fixed;
		PutBits(Fixed.Codes[Symbol], Fixed.Lengths[Symbol]);
	}
	void PutLength(INT Length)
	{
		static const _WORD Base[29] = { 3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
			                            15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
			                            67, 83, 99, 115, 131, 163, 195, 227, 258 };
		static const BYTE Extra[29] = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
			                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
		INT Code = 28;
		while (Base[Code] > Length)
			Code--;
		PutSymbol(257 + Code);
		PutBits(Length - Base[Code], Extra[Code]);
	}
	void PutDistance(INT Distance)
	{
		static const _WORD Base[30] = { 1,    2,    3,    4,     5,     7,    9,    13,
			                            17,   25,   33,   49,    65,    97,   129,  193,
			                            257,  385,  513,  769,   1025,  1537, 2049, 3073,
			                            4097, 6145, 8193, 12289, 16385, 24577 };
		INT Code = 29;
		while (Base[Code] > Distance)
			Code--;
		PutCode(Code, 5);
		PutBits(Distance - Base[Code], Code < 4 ? 0 : Code / 2 - 1);
	}

	BYTE* const Out;
	BYTE* Cursor;
	QWORD Bits = 0;
	INT BitCount = 0;
};
} // namespace

TArray<BYTE> appEncodePicturePng(const FGalleryPicture& Picture)
{
	BYTE Png[GPictureMaxPngBytes];
	const INT Bytes = appEncodePicturePngInto(Picture, Png);
	TArray<BYTE> Result;
	Result.Add(Bytes);
	appMemcpy(Result.GetTypedData(), Png, Bytes);
	return Result;
}

INT appEncodePicturePngInto(const FGalleryPicture& Picture, BYTE* Out)
{
	// Four bits a pixel, the left one high; rows behind a filter byte of 0 (none).
	static_assert(GPictureShades < 16 && GPictureSize % 2 == 0, "pixels are packed in pairs");
	constexpr INT RowBytes = GPictureSize / 2 + 1;
	constexpr INT RawBytes = RowBytes * GPictureSize;
	BYTE Raw[RawBytes];
	const BYTE* Pixels = Picture.Pixels.GetTypedData();
	for (INT y = 0; y < GPictureSize; y++)
	{
		Raw[y * RowBytes] = 0;
		for (INT x = 0; x < GPictureSize; x += 2)
			Raw[y * RowBytes + 1 + x / 2] =
			    (BYTE)(Pixels[y * GPictureSize + x] << 4 | Pixels[y * GPictureSize + x + 1]);
	}

	// zlib: the header, the deflate stream, Adler-32 of the data.
	BYTE Stream[2 + RawBytes + RawBytes / 8 + 8 + 4];
	Stream[0] = 0x78;
	Stream[1] = 0x01;
	INT StreamBytes = 2 + FDeflater(Stream + 2).Compress(Raw, RawBytes, RowBytes);
	// 5552 bytes are the most that cannot overflow between reductions.
	DWORD A = 1, B = 0;
	for (INT i = 0; i < RawBytes;)
	{
		const INT End = RawBytes - i < 5552 ? RawBytes : i + 5552;
		for (; i < End; i++)
		{
			A += Raw[i];
			B += A;
		}
		A %= 65521;
		B %= 65521;
	}
	const DWORD Adler = (B << 16) | A;
	for (INT Shift = 24; Shift >= 0; Shift -= 8)
		Stream[StreamBytes++] = (BYTE)(Adler >> Shift);

	// 4-bit palette indices, no interlace; a stone ramp from the shadow to the
	// full light after the transparent background.
	static const BYTE Signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
	static const BYTE Header[13] = { 0, 0, 0, GPictureSize, 0, 0, 0, GPictureSize, 4, 3, 0, 0, 0 };
	static_assert(GPictureSize < 256, "the header holds the size in one byte");
	BYTE Palette[3 * (GPictureShades + 1)] = { 0, 0, 0 };
	for (INT Shade = 0; Shade < GPictureShades; Shade++)
	{
		const INT Lit = Shade * 255 / (GPictureShades - 1);
		Palette[3 + 3 * Shade] = (BYTE)(46 + Lit * 176 / 255);
		Palette[4 + 3 * Shade] = (BYTE)(48 + Lit * 164 / 255);
		Palette[5 + 3 * Shade] = (BYTE)(56 + Lit * 140 / 255);
	}
	static const BYTE Alpha[1] = { 0 };

	static_assert(GPictureMaxPngBytes >= 8 + 5 * 12 + sizeof(Header) + sizeof(Palette)
	                                         + sizeof(Alpha) + sizeof(Stream),
	              "room for the largest picture");
	BYTE* At = Out;
	for (const BYTE Byte : Signature)
		*At++ = Byte;
	At = PutChunk(At, "IHDR", Header, sizeof(Header));
	At = PutChunk(At, "PLTE", Palette, sizeof(Palette));
	At = PutChunk(At, "tRNS", Alpha, sizeof(Alpha));
	At = PutChunk(At, "IDAT", Stream, StreamBytes);
	At = PutChunk(At, "IEND", nullptr, 0);
	return (INT)(At - Out);
}
