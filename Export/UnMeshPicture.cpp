// Drawing a mesh's picture for the gallery.
#include "UnMeshPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

// Towards the camera, in the files' axes.
inline DOUBLE DepthOf(const FMeshVector& Position)
{
	const FOutputPoint P = appOutputPoint(Position);
	return P.X * GToCamera[0] + P.Y * GToCamera[1] + P.Z * GToCamera[2];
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

const DOUBLE GPictureRight[3] = { GRight[0], GRight[1], GRight[2] };
const DOUBLE GPictureUp[3] = { GUp[0], GUp[1], GUp[2] };

FPictureScratch::~FPictureScratch()
{
	for (void* Block : Blocks)
		free(Block);
}

void* FPictureScratch::Room(INT Slot, SQWORD Bytes)
{
	checkText(Slot >= 0 && Slot < 6, "Slot>=0&&Slot<6", "Export\\UnMeshPicture", 1);
	if (Bytes > Sizes[Slot])
	{
		free(Blocks[Slot]);
		Blocks[Slot] = nullptr;
		Sizes[Slot] = 0;
		// Whole arrays of mesh data, sized in 64 bits: a block past what a
		// 32-bit process can have means no picture, never a fatal error
		// (pictures are drawn on worker threads too).
		if (Bytes <= 0x7FFFFFFF)
			Blocks[Slot] = malloc((size_t)Bytes);
		if (Blocks[Slot])
			Sizes[Slot] = Bytes;
	}
	return Blocks[Slot];
}

namespace
{
// One drawing: the mesh, the picture and the scratch blocks of its steps.
class FPictureDraw
{
public:
	FPictureDraw(const FStaticMesh& InMesh, FGalleryPicture& InPicture)
	    : Mesh(InMesh), Picture(InPicture), Vertices(Mesh.VertexStream.Vertices.GetTypedData()),
	      NumVerts(Mesh.VertexStream.Vertices.Num())
	{
	}

	void Draw()
	{
		if (NumVerts == 0 || Mesh.IndexBuffer.Indices.Num() < 3)
			return;
		// Without room for a step the card has no picture; the run goes on.
		if (!Project() || !Fit() || !CollectFaces() || NumTriangles == 0)
			return;
		Budget();
		if (!Order())
			return;
		Sort();
		Shade();
	}

private:
	// Every vertex on the screen, and the box of those whose coordinates are
	// all finite (Usable); a triangle with any other vertex is not drawn.
	bool Project()
	{
		Screen = Picture.Scratch.Get<DOUBLE>(0, 2 * (SQWORD)NumVerts);
		Usable = Picture.Scratch.Get<BYTE>(1, NumVerts);
		if (!Screen || !Usable)
			return false;
		UBOOL AnyVertex = 0;
		for (INT i = 0; i < NumVerts; i++)
		{
			const FOutputPoint Point = appOutputPoint(Vertices[i].Position);
			const DOUBLE P[3] = { Point.X, Point.Y, Point.Z };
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
		return true;
	}

	// Fitted: the larger extent fills the picture inside its margins, the
	// other is centred. A mesh that is a single point lands in the middle.
	bool Fit()
	{
		const DOUBLE Room = (DOUBLE)(GPictureSize - 2 * GMargin) * GSubPixels;
		const DOUBLE Extent = (MaxX - MinX) > (MaxY - MinY) ? (MaxX - MinX) : (MaxY - MinY);
		Scale = Extent > 0.0 ? Room / Extent : 0.0;
		const DOUBLE OffsetX = GMargin * GSubPixels + (Room - (MaxX - MinX) * Scale) / 2;
		const DOUBLE OffsetY = GMargin * GSubPixels + (Room - (MaxY - MinY) * Scale) / 2;
		Pixel = Picture.Scratch.Get<INT>(3, 2 * (SQWORD)NumVerts); // x, y in sixteenths
		if (!Pixel)
			return false;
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
		return true;
	}

	// The faces the files have, through the shared walk, with their sizes on
	// the screen. A triangle without area shows nothing.
	bool CollectFaces()
	{
		Triangles = Picture.Scratch.Get<FScreenTriangle>(2, Mesh.IndexBuffer.Indices.Num() / 3);
		if (!Triangles)
			return false;
		FMeshFaceCursor Faces(Mesh);
		for (INT s = 0; s < Mesh.Sections.Num() && !Faces.Exhausted(); s++)
		{
			Faces.BeginSection(Mesh.Sections(s));
			INT a, b, c;
			while (Faces.Next(a, b, c))
			{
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
		return true;
	}

	// The budget takes whole size classes from the largest down, and of the
	// class where it ends the first triangles in the mesh's order.
	void Budget()
	{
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
	}

	// The triangles the budget takes, with their depths.
	bool Order()
	{
		Drawn = Picture.Scratch.Get<FDrawn>(5, NumTriangles);
		Cells = Picture.Scratch.Get<INT>(4, GPictureSize * GPictureSize);
		if (!Drawn || !Cells)
			return false;
		// Depths only of the corners drawn; the deepest of them is the zero of the depth test.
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
			FDrawn& Entry = Drawn[NumDrawn++];
			Entry.Index = i;
			Entry.Depth = 0.0;
			for (const INT Corner : Triangle.Corner)
			{
				const DOUBLE Z = DepthOf(Vertices[Corner].Position);
				Entry.Depth += Z;
				MinZ = NumDepths++ == 0 || Z < MinZ ? Z : MinZ;
			}
		}
		return true;
	}

	// Back to front, and a depth test besides: long triangles that overlap
	// each other in depth still cover each other right. Equal depths keep the
	// mesh's order, so the result does not depend on the sort.
	void Sort()
	{
		std::sort(Drawn, Drawn + NumDrawn,
		          [](const FDrawn& a, const FDrawn& b)
		          { return a.Depth != b.Depth ? a.Depth < b.Depth : a.Index < b.Index; });
	}

	// Each triangle lit by its facing and filled.
	void Shade()
	{
		for (INT i = 0; i < GPictureSize * GPictureSize; i++)
			Cells[i] = GEmptyCell;
		for (INT k = 0; k < NumDrawn; k++)
		{
			const FScreenTriangle& Triangle = Triangles[Drawn[k].Index];
			const BYTE Lit = ShadeOf(Triangle);
			INT Corners[3][2];
			DOUBLE Z[3];
			for (INT c = 0; c < 3; c++)
			{
				Corners[c][0] = Pixel[2 * Triangle.Corner[c]];
				Corners[c][1] = Pixel[2 * Triangle.Corner[c] + 1];
				// Depths on the screen's scale from the deepest vertex: small
				// whatever the coordinates.
				Z[c] = (DepthOf(Vertices[Triangle.Corner[c]].Position) - MinZ) * Scale;
			}
			FillTriangle(Cells, Corners, Z, Lit);
			Picture.NumDrawn++;
		}
		BYTE* const Pixels = Picture.Pixels.GetTypedData();
		for (INT i = 0; i < GPictureSize * GPictureSize; i++)
			Pixels[i] = Cells[i] == GEmptyCell ? 0 : (BYTE)(Cells[i] & 0xFF);
	}

	// The facing: the normal of the side that faces the camera, against the light.
	BYTE ShadeOf(const FScreenTriangle& Triangle) const
	{
		DOUBLE P[3][3];
		for (INT k = 0; k < 3; k++)
		{
			const FOutputPoint Point = appOutputPoint(Vertices[Triangle.Corner[k]].Position);
			P[k][0] = Point.X;
			P[k][1] = Point.Y;
			P[k][2] = Point.Z;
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
		return (BYTE)(1 + (INT)(Intensity * (GPictureShades - 1) + 0.5));
	}

	struct FDrawn
	{
		DOUBLE Depth; // towards the camera, summed over the corners
		INT Index;
	};
	static constexpr SQWORD CoverageLimit =
	    (SQWORD)GPictureCoverageHalves * GPictureSize * GPictureSize * GSubPixels * GSubPixels;

	const FStaticMesh& Mesh;
	FGalleryPicture& Picture;
	const FMeshVertex* const Vertices;
	const INT NumVerts;
	DOUBLE* Screen = nullptr;
	BYTE* Usable = nullptr;
	INT* Pixel = nullptr;
	DOUBLE MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
	DOUBLE Scale = 0.0;
	FScreenTriangle* Triangles = nullptr;
	INT NumTriangles = 0;
	INT BucketCount[128] = {};
	SQWORD BucketArea[128] = {};
	INT Threshold = -1, Taken = 0;
	SQWORD Covered = 0;
	FDrawn* Drawn = nullptr;
	INT NumDrawn = 0;
	INT* Cells = nullptr;
	DOUBLE MinZ = 0.0;
};
} // namespace

void appDrawMeshPicture(const FStaticMesh& Mesh, FGalleryPicture& Picture)
{
	memset(Picture.Pixels.GetTypedData(), 0, GPictureSize * GPictureSize);
	Picture.NumDrawn = Picture.NumDrawable = Picture.NumOverBudget = 0;
	FPictureDraw(Mesh, Picture).Draw();
}
