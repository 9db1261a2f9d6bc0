// What every output format reads of a mesh, worked out in one place: the
// faces its sections write (one walk, shared by every writer and the
// gallery's picture), what each section came to, the axes and texture
// coordinates files take, and the names its materials are shown by.
#pragma once

#include "UnStaticMesh.h"

/*-----------------------------------------------------------------------------
	Axes and texture coordinates.
-----------------------------------------------------------------------------*/

// Files take the package's X, then its Z as height, then its Y.
struct FOutputPoint
{
	FLOAT X, Y, Z;
};
inline FOutputPoint appOutputPoint(const FMeshVector& Position)
{
	return FOutputPoint{ Position.X, Position.Z, Position.Y };
}

// The package's V runs down the image; a format whose V runs up (OBJ) writes
// this instead.
inline FLOAT appUpwardV(FLOAT V)
{
	return 1.0f - V;
}

// Faces name a texture coordinate only when every vertex has one: a
// reference to a missing coordinate makes readers drop the face.
UBOOL appFacesHaveUVs(const FStaticMesh& Mesh);

// The mesh writes files: it has vertices and indices. Without them its
// export only warns.
UBOOL appMeshHasFaces(const FStaticMesh& Mesh);

/*-----------------------------------------------------------------------------
	Material names.
-----------------------------------------------------------------------------*/

// The material of section i; null where the mesh names none.
const FSerObjectBase* appSectionMaterial(const FStaticMesh& Mesh, INT i);
// The name files give section i's material: its object name, "None" without one.
const TCHAR* appMaterialName(const FStaticMesh& Mesh, INT i);
// The name the log and the gallery show: a texture by its path, another
// object (of this package, such as another mesh) by its name, "None" without one.
const TCHAR* appMaterialShownName(const FStaticMesh& Mesh, INT i);

/*-----------------------------------------------------------------------------
	Faces.
-----------------------------------------------------------------------------*/

// The faces the sections of a mesh write, section after section. Sections
// of a sound mesh share out the triangles of the index buffer. Sections that
// cover the same indices again and again (a damaged mesh) would write the
// buffer's faces as many times over: a small package could fill a disk. Once
// as many faces as the buffer holds are out, the rest are left out and the
// section is marked cut short.
class FMeshFaceCursor
{
public:
	explicit FMeshFaceCursor(const FStaticMesh& Mesh)
	    : Indices(Mesh.IndexBuffer.Indices.GetTypedData()),
	      NumIndices(Mesh.IndexBuffer.Indices.Num()), NumVerts(Mesh.VertexStream.Vertices.Num()),
	      FaceBudget(NumIndices / 3)
	{
	}

	// Sections are begun in order: the budget carries over.
	void BeginSection(const FMeshSection& Section)
	{
		First = Section.FirstIndex;
		TrianglesLeft = Section.NumTriangles;
		LeftOut = 0;
		NumLeftOut = 0;
		Repeated = 0;
	}
	// Only the section's triangles [FirstTriangle, FirstTriangle + Count),
	// for a walk of one part of a section whose facts say every face is its
	// own (neither left out nor cut short), so that parts can be walked apart.
	void BeginSectionPart(const FMeshSection& Section, INT FirstTriangle, INT Count)
	{
		BeginSection(Section);
		First += 3 * FirstTriangle;
		TrianglesLeft = Count;
	}

	// The corners (0-based) of the section's next face; false at its end.
	bool Next(INT& A, INT& B, INT& C)
	{
		for (; TrianglesLeft > 0; TrianglesLeft--, First += 3)
		{
			if (First + 2 >= NumIndices)
			{
				LeftOut = 1;
				NumLeftOut += TrianglesLeft;
				break;
			}
			A = Indices[First];
			B = Indices[First + 1];
			C = Indices[First + 2];
			if (A >= NumVerts || B >= NumVerts || C >= NumVerts)
			{
				LeftOut = 1;
				NumLeftOut++;
				continue;
			}
			if (FaceBudget == 0)
			{
				Repeated = 1;
				break;
			}
			FaceBudget--;
			TrianglesLeft--;
			First += 3;
			return true;
		}
		TrianglesLeft = 0;
		return false;
	}

	// Every face of the mesh still to come has been handed out.
	bool Exhausted() const { return FaceBudget == 0; }

	// Of the section begun last, so far.
	UBOOL LeftOut = 0;
	INT NumLeftOut = 0;
	UBOOL Repeated = 0;

private:
	const _WORD* Indices;
	INT NumIndices;
	INT NumVerts;
	INT FaceBudget;
	INT First = 0;
	INT TrianglesLeft = 0;
};

/*-----------------------------------------------------------------------------
	The facts of one mesh.
-----------------------------------------------------------------------------*/

// What the faces of one section came to.
struct FSectionFacts
{
	UBOOL LeftOut;      // faces that name a vertex or an index past the buffers were left out
	UBOOL Repeated;     // cut short: the sections before it used up the index buffer's faces
	INT NumFaces = 0;   // the faces its files hold
	INT NumLeftOut = 0; // of those LeftOut stands for
	// The names of its material that files give (appMaterialName) and that
	// the log shows (appMaterialShownName: for a texture, its path), looked
	// up before the walk: a thread other than the runtime's reads no name
	// table.
	const TCHAR* MaterialName = nullptr;
	const TCHAR* ShownName = nullptr;
};

struct FMeshFacts
{
	// The mesh's name, looked up with the sections' names, for formats that
	// write it into the file.
	const TCHAR* MeshName = nullptr;
	UBOOL FacesHaveUVs = 0;
	TArray<FSectionFacts> Sections;
	// The faces the sections write, which the index buffer's count may not be.
	INT NumFaces = 0;

	// The section's material name for files.
	const TCHAR* MaterialName(INT i) const { return Sections(i).MaterialName; }
	// A section lost faces: the export failed.
	UBOOL LostFaces() const;
};

// The part of the facts that reads names and allocates: one entry per
// section with its material's names. The runtime's thread.
void appBeginMeshFacts(const FStaticMesh& Mesh, FMeshFacts& Facts);
// The walk: what each section came to, into the entries begun. It allocates
// nothing and reads no name, so any thread may run it.
void appWalkMeshFacts(const FStaticMesh& Mesh, FMeshFacts& Facts);
// Both, on the runtime's thread. False for a mesh without faces (no file).
UBOOL appMeshFacts(const FStaticMesh& Mesh, FMeshFacts& Facts);
