// The geometry a gallery page carries for its 3D view of a mesh: the faces
// its OBJ file holds, in that file's axes, in a compact little-endian form
// that the page's script decodes only when the view opens.
//
//   DWORD NumShown, NumTotal, NumVerts, NumSections
//   FLOAT Min[3], Max[3]   the box the positions are quantized over
//   FLOAT Fit[4]           the card picture's screen box (left, right,
//                          bottom, top), so the view resets to its framing
//   DWORD Triangles[NumSections]   shown per section, in section order
//   _WORD Positions[3 * NumVerts]  (x - Min) / (Max - Min) * 65535, rounded;
//                                  padded to four bytes
//   _WORD Corners[3 * NumShown]    into Positions, section after section
//
// Indices of the package are 16-bit, so the vertices the faces use always
// fit 16-bit corners. Triangles with a vertex that is not finite are not
// shown (nothing can place them); of a mesh with more than
// GViewTriangleBudget faces the largest are kept, in the mesh's order.
// Only the C library's heap and exact IEEE arithmetic: any thread, both
// targets the same bytes.
#pragma once

#include "UnMeshFaces.h"

enum
{
	GViewTriangleBudget = 65536,
};

struct FMeshViewData
{
	BYTE* Bytes = nullptr; // malloc'd; null when there is nothing to show or no memory
	INT NumBytes = 0;
	INT NumShown = 0;
	INT NumTotal = 0; // the faces of its OBJ file
};

// Encodes the faces of the mesh whose facts were walked. Frees nothing of
// View's earlier contents.
void appEncodeMeshView(const FStaticMesh& Mesh, const FMeshFacts& Facts, FMeshViewData& View);
