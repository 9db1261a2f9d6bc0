// Encoding a mesh's geometry for the gallery's 3D view.
#include "UnMeshView.h"
#include "UnMeshPicture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
inline UBOOL IsFinite(DOUBLE Value)
{
	return Value - Value == 0.0;
}

inline UBOOL IsFinitePoint(const FOutputPoint& P)
{
	return IsFinite(P.X) && IsFinite(P.Y) && IsFinite(P.Z);
}

struct FViewTriangle
{
	_WORD Corner[3]; // the package's indices are 16-bit
	INT Section;
	INT Order;   // in the mesh's face order
	DOUBLE Size; // twice its area, squared
};

// Largest first; equal sizes in the mesh's order, so the set kept is the
// same whatever the sort does with ties.
inline bool Larger(const FViewTriangle& A, const FViewTriangle& B)
{
	return A.Size != B.Size ? A.Size > B.Size : A.Order < B.Order;
}

inline bool Earlier(const FViewTriangle& A, const FViewTriangle& B)
{
	return A.Order < B.Order;
}

inline void PutDword(BYTE*& At, DWORD Value)
{
	At[0] = (BYTE)Value;
	At[1] = (BYTE)(Value >> 8);
	At[2] = (BYTE)(Value >> 16);
	At[3] = (BYTE)(Value >> 24);
	At += 4;
}

inline void PutFloat(BYTE*& At, FLOAT Value)
{
	DWORD Bits;
	memcpy(&Bits, &Value, 4);
	PutDword(At, Bits);
}

inline void PutWord(BYTE*& At, DWORD Value)
{
	At[0] = (BYTE)Value;
	At[1] = (BYTE)(Value >> 8);
	At += 2;
}

// A coordinate over its axis of the box, to 0..65535 (a flat axis is all 0).
inline DWORD Quantize(DOUBLE Value, DOUBLE Min, DOUBLE Max)
{
	if (!(Max > Min))
		return 0;
	const DOUBLE Q = (Value - Min) / (Max - Min) * 65535.0 + 0.5;
	return Q <= 0.0 ? 0 : Q >= 65535.0 ? 65535 : (DWORD)Q;
}
} // namespace

void appEncodeMeshView(const FStaticMesh& Mesh, const FMeshFacts& Facts, FMeshViewData& View)
{
	View = FMeshViewData();
	View.NumTotal = Facts.NumFaces;
	const INT NumVerts = Mesh.VertexStream.Vertices.Num();
	const FMeshVertex* const Vertices = Mesh.VertexStream.Vertices.GetTypedData();
	const INT NumSections = Mesh.Sections.Num();
	if (Facts.NumFaces <= 0 || NumVerts <= 0)
		return;

	FViewTriangle* const Triangles =
	    (FViewTriangle*)malloc(sizeof(FViewTriangle) * (size_t)Facts.NumFaces);
	// Per vertex a corner can name: its slot among the vertices shown, -1
	// while unused.
	const INT NumNamed = NumVerts < 0x10000 ? NumVerts : 0x10000;
	INT* const Slots = (INT*)malloc(sizeof(INT) * (size_t)NumNamed);
	if (!Triangles || !Slots)
	{
		free(Triangles);
		free(Slots);
		return;
	}

	// The faces as the files have them, but those that cannot be placed.
	INT NumTriangles = 0;
	FMeshFaceCursor Faces(Mesh);
	for (INT s = 0; s < NumSections && !Faces.Exhausted(); s++)
	{
		Faces.BeginSection(Mesh.Sections(s));
		INT Corner[3];
		while (Faces.Next(Corner[0], Corner[1], Corner[2]))
		{
			FOutputPoint P[3];
			UBOOL Finite = 1;
			for (INT k = 0; k < 3; k++)
			{
				P[k] = appOutputPoint(Vertices[Corner[k]].Position);
				Finite = Finite && IsFinitePoint(P[k]);
			}
			if (!Finite || NumTriangles >= Facts.NumFaces)
				continue;
			const DOUBLE E[2][3] = {
				{ (DOUBLE)P[1].X - P[0].X, (DOUBLE)P[1].Y - P[0].Y, (DOUBLE)P[1].Z - P[0].Z },
				{ (DOUBLE)P[2].X - P[0].X, (DOUBLE)P[2].Y - P[0].Y, (DOUBLE)P[2].Z - P[0].Z }
			};
			const DOUBLE N[3] = { E[0][1] * E[1][2] - E[0][2] * E[1][1],
				                  E[0][2] * E[1][0] - E[0][0] * E[1][2],
				                  E[0][0] * E[1][1] - E[0][1] * E[1][0] };
			FViewTriangle& Triangle = Triangles[NumTriangles];
			for (INT k = 0; k < 3; k++)
				Triangle.Corner[k] = (_WORD)Corner[k];
			Triangle.Section = s;
			Triangle.Order = NumTriangles++;
			Triangle.Size = N[0] * N[0] + N[1] * N[1] + N[2] * N[2];
			// Sizes too large to square are still the largest.
			if (!IsFinite(Triangle.Size))
				Triangle.Size = 1e308;
		}
	}
	if (NumTriangles > GViewTriangleBudget)
	{
		std::nth_element(Triangles, Triangles + GViewTriangleBudget - 1, Triangles + NumTriangles,
		                 Larger);
		NumTriangles = GViewTriangleBudget;
		std::sort(Triangles, Triangles + NumTriangles, Earlier);
	}

	// The vertices used, in the order first used; their box.
	for (INT i = 0; i < NumNamed; i++)
		Slots[i] = -1;
	INT NumUsed = 0;
	DOUBLE Min[3] = {}, Max[3] = {};
	for (INT t = 0; t < NumTriangles; t++)
		for (const _WORD Corner : Triangles[t].Corner)
		{
			if (Slots[Corner] >= 0)
				continue;
			const FOutputPoint P = appOutputPoint(Vertices[Corner].Position);
			const DOUBLE C[3] = { P.X, P.Y, P.Z };
			for (INT k = 0; k < 3; k++)
			{
				Min[k] = NumUsed == 0 || C[k] < Min[k] ? C[k] : Min[k];
				Max[k] = NumUsed == 0 || C[k] > Max[k] ? C[k] : Max[k];
			}
			Slots[Corner] = NumUsed++;
		}
	// The picture's framing: the screen box of every vertex it can place.
	DOUBLE Fit[4] = {};
	UBOOL AnyFit = 0;
	for (INT i = 0; i < NumVerts; i++)
	{
		const FOutputPoint P = appOutputPoint(Vertices[i].Position);
		if (!IsFinitePoint(P))
			continue;
		const DOUBLE C[3] = { P.X, P.Y, P.Z };
		const DOUBLE X =
		    C[0] * GPictureRight[0] + C[1] * GPictureRight[1] + C[2] * GPictureRight[2];
		const DOUBLE Y = C[0] * GPictureUp[0] + C[1] * GPictureUp[1] + C[2] * GPictureUp[2];
		Fit[0] = !AnyFit || X < Fit[0] ? X : Fit[0];
		Fit[1] = !AnyFit || X > Fit[1] ? X : Fit[1];
		Fit[2] = !AnyFit || Y < Fit[2] ? Y : Fit[2];
		Fit[3] = !AnyFit || Y > Fit[3] ? Y : Fit[3];
		AnyFit = 1;
	}

	const INT PositionBytes = (6 * NumUsed + 3) & ~3;
	const SQWORD Bytes = 56 + 4 * (SQWORD)NumSections + PositionBytes + 6 * (SQWORD)NumTriangles;
	BYTE* const Out =
	    NumTriangles > 0 && Bytes <= 0x7FFFFFFF ? (BYTE*)malloc((size_t)Bytes) : nullptr;
	if (Out)
	{
		BYTE* At = Out;
		PutDword(At, (DWORD)NumTriangles);
		PutDword(At, (DWORD)Facts.NumFaces);
		PutDword(At, (DWORD)NumUsed);
		PutDword(At, (DWORD)NumSections);
		for (INT k = 0; k < 3; k++)
			PutFloat(At, (FLOAT)Min[k]);
		for (INT k = 0; k < 3; k++)
			PutFloat(At, (FLOAT)Max[k]);
		for (const DOUBLE Edge : Fit)
			PutFloat(At, (FLOAT)Edge);
		BYTE* const Counts = At;
		for (INT s = 0; s < NumSections; s++)
			PutDword(At, 0);
		for (INT t = 0; t < NumTriangles; t++)
		{
			BYTE* Count = Counts + 4 * Triangles[t].Section;
			const DWORD Now = (DWORD)Count[0] | (DWORD)Count[1] << 8 | (DWORD)Count[2] << 16
			                  | (DWORD)Count[3] << 24;
			PutDword(Count, Now + 1);
		}
		BYTE* const Positions = At;
		for (INT i = 0; i < NumNamed; i++)
			if (Slots[i] >= 0)
			{
				BYTE* Slot = Positions + 6 * Slots[i];
				const FOutputPoint P = appOutputPoint(Vertices[i].Position);
				const DOUBLE C[3] = { P.X, P.Y, P.Z };
				for (INT k = 0; k < 3; k++)
					PutWord(Slot, Quantize(C[k], Min[k], Max[k]));
			}
		At = Positions + 6 * NumUsed;
		while (At < Positions + PositionBytes)
			*At++ = 0;
		for (INT t = 0; t < NumTriangles; t++)
			for (const _WORD Corner : Triangles[t].Corner)
				PutWord(At, (DWORD)Slots[Corner]);
		View.Bytes = Out;
		View.NumBytes = (INT)Bytes;
		View.NumShown = NumTriangles;
	}
	free(Triangles);
	free(Slots);
}
