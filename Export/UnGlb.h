// The GLB encoder: one mesh's facts become one glTF 2.0 binary file.
//
// A pure function of its input: it touches no runtime state (no GMalloc, so
// no FString or TArray, no name table, no log, no GWarn) and takes its few
// tables from the C library heap, so it may run on any thread, and the same
// facts give the same bytes on every platform and thread.
//
// What the file holds: one scene with one node named after the mesh; the node
// holds one mesh of that name, whose primitives are the facts' primitives
// with triangles, in order, over the vertices their kept triangles use,
// renumbered in the order of first use. POSITION is float32 in the axes of the
// OBJ file (X, Z, Y) with its bounds, TEXCOORD_0 the package's U and V as they
// are, no normals. One material per distinct material object (its path), shared
// by the primitives that name it, its path in extras; two objects may share a
// name. Triangles with a non-finite corner are left out, and counted for the
// caller to tell; when no triangle is left, the mesh is one POINTS primitive
// of the finite vertices, and when no finite vertex is left either, the node
// holds no mesh. A file past GLB_MAX_BYTES, which its 32-bit lengths cannot
// say, is not written at all.
//
// Use: plan, then ask the size, then write (the facts must outlive the plan):
//   FGlbFile File;
//   if (File.Plan(Facts)) { const SQWORD Bytes = File.Size(); File.Write(Sink); }
#pragma once

#include "Core.h"
#include "UnMeshFaces.h"
#include "UnOutputFormat.h"

struct FGlbMaterial
{
	// As the OBJ's usemtl line names it: "None" for a missing material.
	const TCHAR* Name = nullptr;
	// The object path as the log shows it; null or empty when there is none.
	// Materials of one path (and name) are one material of the file.
	const TCHAR* Path = nullptr;
};

// The faces of one section that has faces.
struct FGlbPrimitive
{
	INT Material = 0; // into FGlbMeshFacts::Materials
	// 3 * NumTriangles 0-based vertex numbers, in the order of the face lines.
	const INT* Corners = nullptr;
	INT NumTriangles = 0;
};

struct FGlbMeshFacts
{
	const TCHAR* Name = nullptr;
	// As the package holds them; the encoder swaps the axes itself.
	const FMeshVertex* Vertices = nullptr;
	INT NumVertices = 0;
	// One per vertex, or null when the faces name no texture coordinate.
	const FMeshUV* UVs = nullptr;
	const FGlbMaterial* Materials = nullptr;
	INT NumMaterials = 0;
	const FGlbPrimitive* Primitives = nullptr;
	INT NumPrimitives = 0;
};

// The largest file a GLB header can give the length of.
constexpr QWORD GLB_MAX_BYTES = 0xFFFFFFFFull;

class FGlbFile
{
public:
	FGlbFile() = default;
	~FGlbFile();
	FGlbFile(const FGlbFile&) = delete;
	FGlbFile& operator=(const FGlbFile&) = delete;

	// Decides what the file keeps and builds its JSON; memory is two numbers
	// per vertex, a few per primitive and the JSON text.
	// False when the C library heap could not give that, or when the JSON
	// alone would pass GLB_MAX_BYTES. A corner past the vertices counts as a
	// non-finite one.
	UBOOL Plan(const FGlbMeshFacts& Facts);
	// The whole file's bytes, as Write will write them (after a Plan that
	// succeeded).
	SQWORD Size() const;
	// Whether the planned file is within GLB_MAX_BYTES.
	UBOOL Fits() const;
	// Writes the planned file: the JSON, then the binary chunk in pieces,
	// made in the sink's own room where it offers some (FOutputSink::OwnRoom),
	// else in pieces of at most 64 KiB of its own. False when the sink refused
	// a piece or the piece's room could not be had, and, before any byte,
	// when the file does not fit.
	UBOOL Write(FOutputSink& Sink) const;

	// What the plan kept, for callers that tell the user.
	INT VerticesWritten() const { return NumUsed; }
	SQWORD TrianglesWritten() const { return NumKept; }
	// The primitives' triangles that a corner past the vertices or not a
	// finite point keeps out of the file.
	SQWORD TrianglesLeftOut() const { return NumLeftOut; }
	UBOOL HasMesh() const { return NumUsed > 0; }

private:
	void Release();
	bool KeepsTriangle(const INT* Corners) const;
	// The plan's steps: what is kept and how it is numbered, then the JSON.
	bool Renumber();
	bool BuildJson();

	FGlbMeshFacts Facts;
	// Per vertex of the facts: its number in the file, else whether it is finite.
	INT* Remap = nullptr;
	INT* Order = nullptr;  // per vertex of the file: its number in the facts
	INT* Kept = nullptr;   // per primitive: the triangles kept
	char* Json = nullptr;  // padded with blanks to a multiple of 4
	SQWORD JsonBytes = 0;  // with the padding
	SQWORD BinBytes = 0;   // the buffer's length without the padding
	INT NumUsed = 0;       // vertices written
	SQWORD NumKept = 0;    // triangles written
	SQWORD NumLeftOut = 0; // triangles of the primitives not written
	UBOOL Points = 0;      // no triangle kept: one POINTS primitive
	UBOOL WideIndices = 0; // UNSIGNED_INT
};

// Plan and write in one go; false when either failed.
UBOOL appWriteGlb(const FGlbMeshFacts& Facts, FOutputSink& Sink);
