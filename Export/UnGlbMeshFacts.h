// The GLB encoder's facts of one decoded static mesh, gathered on the main
// thread by walking its faces the way the OBJ writer walks them: the sections
// in order, faces past the buffers left out, the faces after the index
// buffer's own count cut short.
//
// This walk stands in for the face walk the OBJ writer and the gallery will
// share; once that exists, the facts come from it and this file goes.
#pragma once

#include "UnGlb.h"

class FStaticMesh;

class FGlbMeshFactsOf
{
public:
	// Reads the mesh's names (the name table), so only on the main thread.
	// The mesh must outlive this object.
	explicit FGlbMeshFactsOf(const FStaticMesh& Mesh);
	FGlbMeshFactsOf(const FGlbMeshFactsOf&) = delete;
	FGlbMeshFactsOf& operator=(const FGlbMeshFactsOf&) = delete;

	// False for a mesh the OBJ writer writes no file for (no vertices or no
	// indices).
	UBOOL HasFile = 0;
	FGlbMeshFacts Facts;

private:
	TArray<INT> Corners;
	TArray<INT> FirstCorner; // per primitive, into Corners
	TArray<FString> Names;
	TArray<FString> Paths;
	TArray<FGlbMaterial> Materials;
	TArray<FGlbPrimitive> Primitives;
};
