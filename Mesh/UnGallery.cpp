// The gallery page: pictures drawn and compressed here, cards, escaping.
#include "UnGallery.h"
#include "FFileManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>

FGallery* GGallery = nullptr;

/*-----------------------------------------------------------------------------
	Drawing.
-----------------------------------------------------------------------------*/

namespace
{
// The view, in the OBJ file's axes (x, y up, z): the camera looks from the
// front right and above (45 degrees round, 30 degrees down). Right, up and
// towards the camera; the light comes from the upper left, in front.
constexpr DOUBLE GRight[3] = { 0.7071067811865476, 0.0, -0.7071067811865475 };
constexpr DOUBLE GUp[3] = { -0.3535533905932737, 0.8660254037844387, -0.35355339059327373 };
constexpr DOUBLE GToCamera[3] = { 0.6123724356957945, 0.5, 0.6123724356957946 };
constexpr DOUBLE GLight[3] = { -0.2751211483060516, 0.8928476204366419, 0.3565550174031852 };

// Screen positions are kept in sixteenths of a pixel; a picture leaves a
// margin of this many pixels on every side.
constexpr INT GSubPixels = 16;
constexpr INT GMargin = 4;
// A cell of the picture that no triangle covers.
constexpr INT GEmptyCell = -0x7FFFFFFF - 1;

// Towards the camera, in the OBJ file's axes.
inline DOUBLE DepthOf(const FMeshVector& Position)
{
	return Position.X * GToCamera[0] + Position.Z * GToCamera[1] + Position.Y * GToCamera[2];
}

// Finite: neither infinite nor NaN (both fail this test).
inline UBOOL IsFinite(DOUBLE Value)
{
	return Value - Value == 0.0;
}

struct FScreenTriangle
{
	INT Corner[3]; // vertex indices
	INT TwiceArea; // on the screen, in 1/256 of a square pixel
	INT Bucket;    // size class, for taking the largest first
};

// Size classes: the bit length of the area and the two bits below its top,
// so that neighbouring classes differ by less than a third.
inline INT SizeBucket(INT TwiceArea)
{
	const INT Bits = TwiceArea > 1 ? 31 - __builtin_clz((DWORD)TwiceArea) : 0;
	const INT Below = Bits >= 2 ? (TwiceArea >> (Bits - 2)) & 3 : 0;
	return Bits * 4 + Below;
}

// A depth in sixteenths of a pixel as a whole number of 1/16 of that, held to
// a range in which 256 * (a depth and the steps of a row) fits an INT: only a
// mesh far deeper than it is wide on the screen reaches the limits.
inline INT FixedDepth(DOUBLE Value, INT Limit)
{
	Value *= 16;
	return Value < -Limit ? -Limit : Value > Limit ? Limit : (INT)Value;
}

// Fills one triangle (positions in sixteenths, depths towards the camera) by
// rows of pixel centres, where it is at least as near as what is there. A
// cell holds 256 * depth + shade, so one compare tests and keeps both.
void FillTriangle(INT* Cells, const INT (*P)[2], const DOUBLE* Z, BYTE Shade)
{
	// The depth plane over the screen.
	const DOUBLE Cross = (DOUBLE)(P[1][0] - P[0][0]) * (P[2][1] - P[0][1])
	                     - (DOUBLE)(P[2][0] - P[0][0]) * (P[1][1] - P[0][1]);
	if (Cross == 0.0)
		return;
	const DOUBLE ZdX =
	    ((Z[1] - Z[0]) * (P[2][1] - P[0][1]) - (Z[2] - Z[0]) * (P[1][1] - P[0][1])) / Cross;
	const DOUBLE ZdY =
	    ((Z[2] - Z[0]) * (P[1][0] - P[0][0]) - (Z[1] - Z[0]) * (P[2][0] - P[0][0])) / Cross;

	const INT* V[3] = { P[0], P[1], P[2] };
	// Top to bottom.
	if (V[1][1] < V[0][1])
		std::swap(V[0], V[1]);
	if (V[2][1] < V[1][1])
		std::swap(V[1], V[2]);
	if (V[1][1] < V[0][1])
		std::swap(V[0], V[1]);
	if (V[0][1] == V[2][1])
		return;
	const INT Half = GSubPixels / 2;
	// Slopes of the long edge and the two short ones (a flat one is never used).
	const DOUBLE Long = (DOUBLE)(V[2][0] - V[0][0]) / (V[2][1] - V[0][1]);
	const DOUBLE Upper =
	    V[1][1] > V[0][1] ? (DOUBLE)(V[1][0] - V[0][0]) / (V[1][1] - V[0][1]) : 0.0;
	const DOUBLE Lower =
	    V[2][1] > V[1][1] ? (DOUBLE)(V[2][0] - V[1][0]) / (V[2][1] - V[1][1]) : 0.0;
	// Rows whose centre lies in [top, bottom); the edges and the depth move
	// on by a fixed step per row.
	INT Row = (V[0][1] - Half + GSubPixels - 1) / GSubPixels;
	const INT EndRow = (V[2][1] - Half + GSubPixels - 1) / GSubPixels;
	const INT FirstY = Row * GSubPixels + Half;
	DOUBLE A = V[0][0] + (FirstY - V[0][1]) * Long;
	DOUBLE UpperX = V[0][0] + (FirstY - V[0][1]) * Upper;
	DOUBLE LowerX = V[1][0] + (FirstY - V[1][1]) * Lower;
	DOUBLE RowZ = Z[0] + ZdY * (FirstY - P[0][1]) - ZdX * P[0][0];
	const INT Step = FixedDepth(ZdX * GSubPixels, 1 << 13);
	for (INT Y = FirstY; Row < EndRow && Row < GPictureSize; Row++, Y += GSubPixels)
	{
		DOUBLE Left = A, Right = Y < V[1][1] ? UpperX : LowerX;
		A += Long * GSubPixels;
		UpperX += Upper * GSubPixels;
		LowerX += Lower * GSubPixels;
		const DOUBLE Z0 = RowZ;
		RowZ += ZdY * GSubPixels;
		if (Right < Left)
			std::swap(Left, Right);
		// Columns whose centre lies in [Left, Right): the first centre at or
		// after Left, the first at or after Right.
		const DOUBLE FirstAt = std::ceil((Left - Half) * (1.0 / GSubPixels));
		const DOUBLE EndAt = std::ceil((Right - Half) * (1.0 / GSubPixels));
		const INT First = FirstAt < 0.0 ? 0 : (INT)FirstAt;
		const INT End = EndAt > GPictureSize ? GPictureSize : (INT)EndAt;
		if (First >= End)
			continue;
		INT Cell = FixedDepth(Z0 + ZdX * (First * GSubPixels + Half), 1 << 21) * 256 + Shade;
		INT* RowCells = Cells + Row * GPictureSize;
		// Without a branch: in a picture of many large triangles the test
		// goes either way at random.
		for (INT Column = First; Column < End; Column++, Cell += 256 * Step)
			RowCells[Column] = Cell >= RowCells[Column] ? Cell : RowCells[Column];
	}
}
} // namespace

FPictureScratch::~FPictureScratch()
{
	for (void* Block : Blocks)
		free(Block);
}

void* FPictureScratch::Room(INT Slot, SQWORD Bytes)
{
	checkText(Slot >= 0 && Slot < 6, "Slot>=0&&Slot<6", "Mesh\\UnGallery", 1);
	if (Bytes > Sizes[Slot])
	{
		free(Blocks[Slot]);
		Blocks[Slot] = nullptr;
		Sizes[Slot] = 0;
		// Whole arrays of mesh data: a count held to the package's bytes.
		checkText(Bytes <= 0x7FFFFFFF, "Bytes<=0x7FFFFFFF", "Mesh\\UnGallery", 2);
		Blocks[Slot] = malloc((size_t)Bytes);
		if (Blocks[Slot])
			Sizes[Slot] = Bytes;
	}
	return Blocks[Slot];
}

void appDrawMeshPicture(const FStaticMesh& Mesh, FGalleryPicture& Picture)
{
	memset(Picture.Pixels.GetTypedData(), 0, GPictureSize * GPictureSize);
	Picture.NumDrawn = Picture.NumDrawable = Picture.NumOverBudget = 0;

	const INT NumVerts = Mesh.VertexStream.Vertices.Num();
	const INT NumIndices = Mesh.IndexBuffer.Indices.Num();
	const FMeshVertex* Vertices = Mesh.VertexStream.Vertices.GetTypedData();
	const _WORD* Indices = Mesh.IndexBuffer.Indices.GetTypedData();
	if (NumVerts == 0 || NumIndices < 3)
		return;

	// Every vertex on the screen, and the box of those whose coordinates are
	// all finite (Usable); a triangle with any other vertex is not drawn.
	DOUBLE* const Screen = Picture.Scratch.Get<DOUBLE>(0, 2 * NumVerts);
	BYTE* const Usable = Picture.Scratch.Get<BYTE>(1, NumVerts);
	// Without room for the drawing the card has no picture; the run goes on.
	if (!Screen || !Usable)
		return;
	DOUBLE MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
	UBOOL AnyVertex = 0;
	for (INT i = 0; i < NumVerts; i++)
	{
		const FMeshVector& Position = Vertices[i].Position;
		// The OBJ file's axes: X, then Z as height, then Y.
		const DOUBLE P[3] = { Position.X, Position.Z, Position.Y };
		Usable[i] = IsFinite(P[0]) && IsFinite(P[1]) && IsFinite(P[2]);
		if (!Usable[i])
			continue;
		const DOUBLE X = P[0] * GRight[0] + P[1] * GRight[1] + P[2] * GRight[2];
		const DOUBLE Y = P[0] * GUp[0] + P[1] * GUp[1] + P[2] * GUp[2];
		Screen[2 * i] = X;
		Screen[2 * i + 1] = Y;
		if (!AnyVertex)
		{
			MinX = MaxX = X;
			MinY = MaxY = Y;
			AnyVertex = 1;
		}
		MinX = X < MinX ? X : MinX;
		MaxX = X > MaxX ? X : MaxX;
		MinY = Y < MinY ? Y : MinY;
		MaxY = Y > MaxY ? Y : MaxY;
	}

	// Fitted: the larger extent fills the picture inside its margins, the
	// other is centred. A mesh that is a single point lands in the middle.
	const DOUBLE Room = (DOUBLE)(GPictureSize - 2 * GMargin) * GSubPixels;
	const DOUBLE Extent = (MaxX - MinX) > (MaxY - MinY) ? (MaxX - MinX) : (MaxY - MinY);
	const DOUBLE Scale = Extent > 0.0 ? Room / Extent : 0.0;
	const DOUBLE OffsetX = GMargin * GSubPixels + (Room - (MaxX - MinX) * Scale) / 2;
	const DOUBLE OffsetY = GMargin * GSubPixels + (Room - (MaxY - MinY) * Scale) / 2;
	INT* const Pixel = Picture.Scratch.Get<INT>(3, 2 * NumVerts); // x, y in sixteenths
	if (!Pixel)
		return;
	for (INT i = 0; i < NumVerts; i++)
		if (Usable[i])
		{
			DOUBLE X = OffsetX + (Screen[2 * i] - MinX) * Scale;
			DOUBLE Y = OffsetY + (MaxY - Screen[2 * i + 1]) * Scale;
			// Rounding noise of a huge coordinate never leaves the picture.
			const DOUBLE Limit = GPictureSize * GSubPixels;
			X = X < 0.0 ? 0.0 : X > Limit ? Limit : X;
			Y = Y < 0.0 ? 0.0 : Y > Limit ? Limit : Y;
			Pixel[2 * i] = (INT)(X + 0.5);
			Pixel[2 * i + 1] = (INT)(Y + 0.5);
		}

	// The faces as the OBJ file has them (the sections' triangles inside the
	// buffers, at most as many as the index buffer holds), with their sizes
	// on the screen. A triangle without area shows nothing.
	FScreenTriangle* const Triangles = Picture.Scratch.Get<FScreenTriangle>(2, NumIndices / 3);
	INT NumTriangles = 0;
	INT BucketCount[128] = {};
	SQWORD BucketArea[128] = {};
	INT FaceBudget = NumIndices / 3;
	for (INT s = 0; s < Mesh.Sections.Num() && FaceBudget > 0; s++)
	{
		const FMeshSection& Section = Mesh.Sections(s);
		for (INT t = 0; t < Section.NumTriangles && FaceBudget > 0; t++)
		{
			const INT First = Section.FirstIndex + 3 * t;
			if (First + 2 >= NumIndices)
				break;
			const INT a = Indices[First], b = Indices[First + 1], c = Indices[First + 2];
			if (a >= NumVerts || b >= NumVerts || c >= NumVerts)
				continue;
			FaceBudget--;
			Picture.NumDrawable++;
			if (!Usable[a] || !Usable[b] || !Usable[c])
				continue;
			const INT* A = &Pixel[2 * a];
			const INT* B = &Pixel[2 * b];
			const INT* C = &Pixel[2 * c];
			const INT Cross = (B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0]);
			if (Cross == 0)
				continue;
			FScreenTriangle& Triangle = Triangles[NumTriangles++];
			Triangle.Corner[0] = a;
			Triangle.Corner[1] = b;
			Triangle.Corner[2] = c;
			Triangle.TwiceArea = Cross < 0 ? -Cross : Cross;
			Triangle.Bucket = SizeBucket(Triangle.TwiceArea);
			BucketCount[Triangle.Bucket]++;
			BucketArea[Triangle.Bucket] += Triangle.TwiceArea;
		}
	}
	if (NumTriangles == 0)
		return;

	// The budget takes whole size classes from the largest down, and of the
	// class where it ends the first triangles in the mesh's order.
	const SQWORD CoverageLimit =
	    (SQWORD)GPictureCoverageHalves * GPictureSize * GPictureSize * GSubPixels * GSubPixels;
	INT Threshold = -1, Taken = 0;
	SQWORD Covered = 0;
	for (INT Bucket = 127; Bucket >= 0; Bucket--)
	{
		if (Taken + BucketCount[Bucket] > GPictureBudget
		    || Covered + BucketArea[Bucket] > CoverageLimit)
		{
			Threshold = Bucket;
			break;
		}
		Taken += BucketCount[Bucket];
		Covered += BucketArea[Bucket];
	}
	struct FDrawn
	{
		DOUBLE Depth; // towards the camera, summed over the corners
		INT Index;
	};
	FDrawn* const Order = Picture.Scratch.Get<FDrawn>(5, NumTriangles);
	INT* const Cells = Picture.Scratch.Get<INT>(4, GPictureSize * GPictureSize);
	if (!Order || !Cells)
		return;
	INT NumOrder = 0;
	// Depths only of the corners drawn; the deepest of them is the zero of the depth test.
	DOUBLE MinZ = 0.0;
	INT NumDepths = 0;
	for (INT i = 0; i < NumTriangles; i++)
	{
		const FScreenTriangle& Triangle = Triangles[i];
		UBOOL Take = Triangle.Bucket > Threshold;
		if (!Take && Triangle.Bucket == Threshold && Taken < GPictureBudget
		    && Covered < CoverageLimit)
		{
			Take = 1;
			Taken++;
			Covered += Triangle.TwiceArea;
		}
		if (!Take)
		{
			Picture.NumOverBudget++;
			continue;
		}
		FDrawn& Drawn = Order[NumOrder++];
		Drawn.Index = i;
		Drawn.Depth = 0.0;
		for (const INT Corner : Triangle.Corner)
		{
			const DOUBLE Z = DepthOf(Vertices[Corner].Position);
			Drawn.Depth += Z;
			MinZ = NumDepths++ == 0 || Z < MinZ ? Z : MinZ;
		}
	}

	// Back to front, and a depth test besides: long triangles that overlap
	// each other in depth still cover each other right. Equal depths keep the
	// mesh's order, so the result does not depend on the sort.
	std::sort(Order, Order + NumOrder,
	          [](const FDrawn& a, const FDrawn& b)
	          { return a.Depth != b.Depth ? a.Depth < b.Depth : a.Index < b.Index; });
	for (INT i = 0; i < GPictureSize * GPictureSize; i++)
		Cells[i] = GEmptyCell;
	for (INT k = 0; k < NumOrder; k++)
	{
		const FDrawn& Drawn = Order[k];
		const FScreenTriangle& Triangle = Triangles[Drawn.Index];
		// The facing: the normal of the side that faces the camera, against the light.
		DOUBLE P[3][3];
		for (INT k = 0; k < 3; k++)
		{
			const FMeshVector& Position = Vertices[Triangle.Corner[k]].Position;
			P[k][0] = Position.X;
			P[k][1] = Position.Z;
			P[k][2] = Position.Y;
		}
		const DOUBLE E1[3] = { P[1][0] - P[0][0], P[1][1] - P[0][1], P[1][2] - P[0][2] };
		const DOUBLE E2[3] = { P[2][0] - P[0][0], P[2][1] - P[0][1], P[2][2] - P[0][2] };
		DOUBLE N[3] = { E1[1] * E2[2] - E1[2] * E2[1], E1[2] * E2[0] - E1[0] * E2[2],
			            E1[0] * E2[1] - E1[1] * E2[0] };
		// Brought near 1 first, so that the squares neither overflow nor vanish.
		DOUBLE Largest = 0.0;
		for (const DOUBLE Value : N)
			Largest = Value > Largest ? Value : -Value > Largest ? -Value : Largest;
		DOUBLE Intensity = 0.0;
		if (Largest > 0.0 && IsFinite(Largest))
		{
			for (DOUBLE& Value : N)
				Value /= Largest;
			const DOUBLE Length = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
			const DOUBLE Facing = N[0] * GToCamera[0] + N[1] * GToCamera[1] + N[2] * GToCamera[2];
			const DOUBLE Lit = (N[0] * GLight[0] + N[1] * GLight[1] + N[2] * GLight[2]) / Length;
			Intensity = Facing < 0.0 ? -Lit : Lit;
			Intensity = Intensity < 0.0 ? 0.0 : Intensity > 1.0 ? 1.0 : Intensity;
		}
		// Sides turned away from the light are not black.
		Intensity = 0.2 + 0.8 * Intensity;
		const BYTE Shade = (BYTE)(1 + (INT)(Intensity * (GPictureShades - 1) + 0.5));
		INT Corners[3][2];
		DOUBLE Z[3];
		for (INT k = 0; k < 3; k++)
		{
			Corners[k][0] = Pixel[2 * Triangle.Corner[k]];
			Corners[k][1] = Pixel[2 * Triangle.Corner[k] + 1];
			// Depths on the screen's scale from the deepest vertex: small
			// whatever the coordinates.
			Z[k] = (DepthOf(Vertices[Triangle.Corner[k]].Position) - MinZ) * Scale;
		}
		FillTriangle(Cells, Corners, Z, Shade);
		Picture.NumDrawn++;
	}
	BYTE* const Pixels = Picture.Pixels.GetTypedData();
	for (INT i = 0; i < GPictureSize * GPictureSize; i++)
		Pixels[i] = Cells[i] == GEmptyCell ? 0 : (BYTE)(Cells[i] & 0xFF);
}

/*-----------------------------------------------------------------------------
	PNG.
-----------------------------------------------------------------------------*/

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

/*-----------------------------------------------------------------------------
	Text.
-----------------------------------------------------------------------------*/

FString appHtmlEscape(const TCHAR* Text)
{
	FString Result;
	TCHAR Plain[2] = { 0, 0 };
	for (const TCHAR* p = Text; p && *p; p++)
	{
		DWORD C = *p;
		if (C == '&')
			Result += TEXT("&amp;");
		else if (C == '<')
			Result += TEXT("&lt;");
		else if (C == '>')
			Result += TEXT("&gt;");
		else if (C == '"')
			Result += TEXT("&quot;");
		else if (C == '\'')
			Result += TEXT("&#39;");
		else if (C >= 0x20 && C < 0x7F)
		{
			Plain[0] = (TCHAR)C;
			Result += Plain;
		}
		else
		{
			if (C < 0x20)
				C += 0x2400;
			else if (C == 0x7F)
				C = 0x2421;
			else if (C >= 0xD800 && C < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
			{
				C = 0x10000 + ((C - 0xD800) << 10) + (p[1] - 0xDC00);
				p++;
			}
			else if (C >= 0xD800 && C < 0xE000)
				C = 0xFFFD;
			// HTML allows neither the C1 controls nor the noncharacters, as
			// characters or as references (browsers would show U+0080 as the
			// euro sign); Unicode has no pictures for them as it has for C0,
			// so they show as their code.
			if ((C >= 0x80 && C < 0xA0) || (C >= 0xFDD0 && C < 0xFDF0) || (C & 0xFFFE) == 0xFFFE)
				Result += *FString::Printf(TEXT("&lt;U+%04X&gt;"), C);
			else
				Result += *FString::Printf(TEXT("&#%u;"), C);
		}
	}
	return Result;
}

FString appPercentEncode(const TCHAR* FileName)
{
	FString Result;
	TCHAR Plain[2] = { 0, 0 };
	auto PutByte = [&](DWORD Byte) { Result += *FString::Printf(TEXT("%%%02X"), Byte); };
	for (const TCHAR* p = FileName; p && *p; p++)
	{
		DWORD C = *p;
		if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-'
		    || C == '.' || C == '_' || C == '~')
		{
			Plain[0] = (TCHAR)C;
			Result += Plain;
			continue;
		}
		// UTF-8, as the file systems of both targets name the file.
		if (C >= 0xD800 && C < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
		{
			C = 0x10000 + ((C - 0xD800) << 10) + (p[1] - 0xDC00);
			p++;
		}
		else if (C >= 0xD800 && C < 0xE000)
			C = 0xFFFD;
		if (C < 0x80)
			PutByte(C);
		else if (C < 0x800)
		{
			PutByte(0xC0 | (C >> 6));
			PutByte(0x80 | (C & 0x3F));
		}
		else if (C < 0x10000)
		{
			PutByte(0xE0 | (C >> 12));
			PutByte(0x80 | ((C >> 6) & 0x3F));
			PutByte(0x80 | (C & 0x3F));
		}
		else
		{
			PutByte(0xF0 | (C >> 18));
			PutByte(0x80 | ((C >> 12) & 0x3F));
			PutByte(0x80 | ((C >> 6) & 0x3F));
			PutByte(0x80 | (C & 0x3F));
		}
	}
	return Result;
}

/*-----------------------------------------------------------------------------
	Cards and the page.
-----------------------------------------------------------------------------*/

FGalleryOutcome appGalleryOutcome(const FObjPlan* Plan, const FString& FileName, UBOOL Renamed,
                                  UBOOL Saved)
{
	FGalleryOutcome Outcome;
	if (!Plan)
	{
		Outcome.Empty = 1;
		return Outcome;
	}
	Outcome.FileName = FileName;
	Outcome.Renamed = Renamed;
	Outcome.SaveFailed = !Saved;
	for (INT i = 0; i < Plan->Sections.Num(); i++)
	{
		if (Plan->Sections(i).LeftOut)
			Outcome.LeftOutSections.AddItem(i);
		if (Plan->Sections(i).Repeated)
			Outcome.CutShortSections.AddItem(i);
	}
	return Outcome;
}

void FGallery::AddMesh(const FStaticMesh& Mesh, const FGalleryOutcome& Outcome,
                       const FGalleryDrawn* Drawn)
{
	FGalleryCard Card;
	Card.Name = *Mesh.Name;
	Card.FileName = Outcome.SaveFailed ? FString() : Outcome.FileName;
	Card.NumVertices = Mesh.VertexStream.Vertices.Num();
	Card.NumTriangles = Mesh.IndexBuffer.Indices.Num() / 3;
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
	{
		const FSerObjectBase* Material =
		    i < Mesh.Materials.Num() ? Mesh.Materials(i).Material : nullptr;
		// As the log names them: a texture by its path, another object by its name.
		const FTextureObjectAbstract* Texture =
		    dynamic_cast<const FTextureObjectAbstract*>(Material);
		Card.Materials.AddItem(FString(!Material ? TEXT("None")
		                               : Texture ? *Texture->PathName
		                                         : *Material->Name));
	}

	if (Outcome.Empty)
		Card.Notes.AddItem(FString(TEXT("No vertices or faces: no file written")));
	for (const INT Section : Outcome.LeftOutSections)
		Card.Notes.AddItem(
		    FString::Printf(TEXT("Section %i has faces outside its buffers: left out"), Section));
	for (const INT Section : Outcome.CutShortSections)
		Card.Notes.AddItem(FString::Printf(
		    TEXT("Section %i is cut short: the sections cover more faces than the index buffer "
		         "holds"),
		    Section));
	if (Outcome.Renamed && !Outcome.SaveFailed)
		Card.Notes.AddItem(
		    FString::Printf(TEXT("Saved as %ls: its file name was taken"), *Outcome.FileName));
	if (Outcome.SaveFailed)
		Card.Notes.AddItem(FString::Printf(TEXT("Couldn't save file %ls"), *Outcome.FileName));

	if (Drawn && !Outcome.Empty)
	{
		if (Drawn->NumDrawn > 0)
		{
			Card.Png.Add(Drawn->PngBytes);
			appMemcpy(Card.Png.GetTypedData(), Drawn->Png, Drawn->PngBytes);
		}
		if (Drawn->NumOverBudget > 0)
		{
			Card.NumDrawn = Drawn->NumDrawn;
			Card.NumOverBudget = Drawn->NumOverBudget;
		}
	}
	else if (!Outcome.Empty)
	{
		appDrawMeshPicture(Mesh, Picture);
		if (Picture.NumDrawn > 0)
			Card.Png = appEncodePicturePng(Picture);
		if (Picture.NumOverBudget > 0)
		{
			Card.NumDrawn = Picture.NumDrawn;
			Card.NumOverBudget = Picture.NumOverBudget;
		}
	}
	AppendCard(Card);
}

namespace
{
static_assert(GPictureSize == 96, "the page's style and image tags give the picture's size");
const TCHAR* const GPageHead[] = {
	TEXT("<!DOCTYPE html>\n"),
	TEXT("<html lang=\"en\">\n"),
	TEXT("<head>\n"),
	TEXT("<meta charset=\"utf-8\">\n"),
	// A second wall behind the escapes: the page loads nothing but its data
	// pictures, and applies and runs nothing but its own style and script
	// elements, named by the SHA-256 of their exact text, so markup that a
	// missed escape let in stays inert (a <base> or <form> too). Whoever
	// changes either element's text changes its hash here; the tests recompute
	// both from the pages.
	TEXT("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
	     "data:; style-src 'sha256-xctXMPuwVTVyhsSguCX3pjiK9pQkPGv81ocGHIvg7B8='; script-src "
	     "'sha256-Oo8cJ4MEnKMZjSoVkwUNUstyD0Uv2/9ZX21E5/RxZlQ='; base-uri 'none'; form-action "
	     "'none'\">\n"),
	TEXT("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"),
	TEXT("<style>\n"),
	TEXT("body{margin:0;font:14px/1.4 system-ui,sans-serif;background:#eceae6;color:#222}\n"),
	TEXT("header{position:sticky;top:0;background:#33363b;color:#f4f4f4;padding:10px "
	     "16px;display:flex;gap:16px;align-items:center;flex-wrap:wrap;z-index:1}\n"),
	TEXT("h1{font-size:18px;margin:0}\n"),
	TEXT("#filter{font:inherit;padding:4px 8px;width:240px}\n"),
	TEXT("main{display:grid;grid-template-columns:repeat(auto-fill,minmax(190px,1fr));gap:12px;"
	     "padding:16px}\n"),
	TEXT(".card{background:#fff;border-radius:6px;padding:10px;margin:0;box-shadow:0 1px 3px "
	     "#0003;content-visibility:auto;contain-intrinsic-size:auto 300px}\n"),
	TEXT(".card[hidden]{display:none}\n"),
	TEXT(".pic{display:block;margin:0 "
	     "auto;width:96px;height:96px;background:radial-gradient(#fafafa,#dedcd8)}\n"),
	TEXT(".nopic{display:flex;align-items:center;justify-content:center;color:#888}\n"),
	TEXT("h2{font-size:14px;margin:8px 0 2px;overflow-wrap:anywhere}\n"),
	TEXT("a{color:#1a5fb4;overflow-wrap:anywhere}\n"),
	TEXT("p,ul{margin:2px 0;font-size:12px}\n"),
	TEXT("ul{padding-left:16px;overflow-wrap:anywhere}\n"),
	TEXT(".notes{color:#a51d2d}\n"),
	TEXT(".drawn{color:#777}\n"),
	TEXT("</style>\n"),
};

// The filter: a card stays when its mesh name holds the typed text, in any case.
const TCHAR* const GPageScript[] = {
	TEXT("<script>\n"),
	TEXT("(function(){\n"),
	TEXT("var "
	     "f=document.getElementById('filter'),s=document.getElementById('shown'),c=document."
	     "querySelectorAll('.card');\n"),
	TEXT("f.addEventListener('input',function(){var q=f.value.toLowerCase(),n=0;\n"),
	TEXT("for(var i=0;i<c.length;i++){var "
	     "k=c[i].querySelector('h2').textContent.toLowerCase().indexOf(q)>=0;c[i].hidden=!k;if(k)n+"
	     "+;}\n"),
	TEXT("s.textContent=n;});\n"),
	TEXT("})();\n"),
	TEXT("</script>\n"),
};

const char GBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Written in place at the end of the text: a picture is thousands of characters.
void AppendBase64(FString& Out, const TArray<BYTE>& Bytes)
{
	if (Bytes.Num() == 0)
		return;
	const INT Chars = 4 * ((Bytes.Num() + 2) / 3);
	if (Out.Num() == 0)
		Out.AddItem(0);
	TCHAR* At = &Out(Out.Add(Chars) - 1);
	for (INT i = 0; i < Bytes.Num(); i += 3, At += 4)
	{
		const INT Left = Bytes.Num() - i;
		const DWORD Value = (DWORD)Bytes[i] << 16 | (Left > 1 ? (DWORD)Bytes[i + 1] << 8 : 0)
		                    | (Left > 2 ? Bytes[i + 2] : 0);
		At[0] = GBase64[Value >> 18];
		At[1] = GBase64[(Value >> 12) & 63];
		At[2] = Left > 1 ? GBase64[(Value >> 6) & 63] : '=';
		At[3] = Left > 2 ? GBase64[Value & 63] : '=';
	}
	*At = 0;
}

FString Counted(INT Count, const TCHAR* One, const TCHAR* Many)
{
	return FString::Printf(TEXT("%i %ls"), Count, Count == 1 ? One : Many);
}
} // namespace

FString FGallery::PageStart(const TCHAR* PackageName) const
{
	const FString Package = appHtmlEscape(PackageName);
	FString Page;
	for (const TCHAR* Line : GPageHead)
		Page += Line;
	Page += *FString::Printf(TEXT("<title>%ls</title>\n</head>\n<body>\n<header><h1>%ls</h1>"),
	                         *Package, *Package);
	Page += *FString::Printf(TEXT("<span><span id=\"shown\">%i</span> of %ls</span>"), NumCards,
	                         *Counted(NumCards, TEXT("mesh"), TEXT("meshes")));
	Page += TEXT("<input id=\"filter\" type=\"search\" placeholder=\"Filter by name\" "
	             "aria-label=\"Filter by name\" autofocus></header>\n<main>\n");
	return Page;
}

FString FGallery::PageEnd() const
{
	FString Page(TEXT("</main>\n"));
	for (const TCHAR* Line : GPageScript)
		Page += Line;
	Page += TEXT("</body>\n</html>\n");
	return Page;
}

void FGallery::AppendCard(const FGalleryCard& Card)
{
	FString& Page = Body;
	NumCards++;
	{
		Page += TEXT("<figure class=\"card\">");
		if (Card.Png.Num())
		{
			Page += TEXT("<img class=\"pic\" width=\"96\" height=\"96\" alt=\"\" "
			             "src=\"data:image/png;base64,");
			AppendBase64(Page, Card.Png);
			Page += TEXT("\">");
		}
		else
			Page += TEXT("<div class=\"pic nopic\">no picture</div>");
		Page += *FString::Printf(TEXT("\n<figcaption><h2>%ls</h2>"), *appHtmlEscape(*Card.Name));
		if (Card.FileName.Len())
			Page +=
			    *FString::Printf(TEXT("<p><a href=\"%ls\">%ls</a></p>"),
			                     *appPercentEncode(*Card.FileName), *appHtmlEscape(*Card.FileName));
		Page += *FString::Printf(TEXT("<p>%ls, %ls</p>"),
		                         *Counted(Card.NumVertices, TEXT("vertex"), TEXT("vertices")),
		                         *Counted(Card.NumTriangles, TEXT("triangle"), TEXT("triangles")));
		if (Card.NumOverBudget)
			Page += *FString::Printf(TEXT("<p class=\"drawn\">Picture: the largest %i of %i "
			                              "visible triangles</p>"),
			                         Card.NumDrawn, Card.NumDrawn + Card.NumOverBudget);
		if (Card.Materials.Num())
		{
			Page += TEXT("<ul class=\"materials\">");
			for (const FString& Material : Card.Materials)
				Page += *FString::Printf(TEXT("<li>%ls</li>"), *appHtmlEscape(*Material));
			Page += TEXT("</ul>");
		}
		if (Card.Notes.Num())
		{
			Page += TEXT("<ul class=\"notes\">");
			for (const FString& Note : Card.Notes)
				Page += *FString::Printf(TEXT("<li>%ls</li>"), *appHtmlEscape(*Note));
			Page += TEXT("</ul>");
		}
		Page += TEXT("</figcaption></figure>\n");
	}
}

FString FGallery::PageText(const TCHAR* PackageName) const
{
	return PageStart(PackageName) + Body + PageEnd();
}

UBOOL FGallery::Save(const FString& Folder, const TCHAR* PackageName) const
{
	// In its three parts: the cards are not copied once more.
	FTextFileSave Save(*(Folder + TEXT("index.html")));
	const FString Start = PageStart(PackageName), End = PageEnd();
	return Save.Write(*Start, Start.Len()) && Save.Write(*Body, Body.Len())
	       && Save.Write(*End, End.Len()) && Save.Commit();
}
