// The static mesh record: material list, sections, bounds, vertex, colour and
// texture coordinate streams and the 16-bit index buffer, in the layout that
// the package's file version (V) and licensee version (L) select.
//
// Packages with L below 13 store their streams per section; those are read
// past, so such a mesh keeps no vertices. Packages below V 92 store no first
// index per section: each section starts where the one before it ended.
#pragma once

#include "UnPlatform.h"

#include "UnSerObject.h"

struct FMeshVector
{
	FLOAT X, Y, Z;
};

struct FMeshMaterialSlot
{
	FSerObjectBase* Material; // as a rule a placeholder; may be null
	INT Flag;                 // 0 or 1
};

struct FMeshSection
{
	FSerObjectBase* Material; // only the layouts of L below 13 and V below 92 carry one
	DWORD Flags;              // 0 below V 74
	// 16 bits in the file. Below V 92 it is the sum of the sections before,
	// which passes 65535 in large meshes, so memory holds it whole.
	INT FirstIndex;
	_WORD AuxA;
	_WORD AuxB;
	_WORD NumTriangles; // the section covers 3 * NumTriangles indices from FirstIndex
	_WORD AuxC;
	_WORD AuxD; // only the layout below V 92 fills it
};

struct FMeshBox
{
	FMeshVector Min;
	FMeshVector Max;
	BYTE Flag;
};

// Read in one piece: the file form and the memory form are the same 24 bytes.
// Packed, so that the array may also be a view of the file itself, wherever
// in it the array starts (x86 reads a float at any address at full speed).
struct __attribute__((packed)) FMeshVertex
{
	FMeshVector Position;
	DWORD Attribute[3];
};
static_assert(sizeof(FMeshVertex) == 24, "FMeshVertex must match its file form");

struct FMeshVertexStream
{
	TArray<FMeshVertex> Vertices;
	DWORD Trailer;
};

// The file stores the first and third byte the other way round.
struct FMeshColor
{
	BYTE B, G, R, A;
};
static_assert(sizeof(FMeshColor) == 4, "FMeshColor must match its file form");

struct FMeshColorStream
{
	TArray<FMeshColor> Colors;
	DWORD Trailer;
};

// Packed as FMeshVertex is.
struct __attribute__((packed)) FMeshUV
{
	FLOAT U, V;
};
static_assert(sizeof(FMeshUV) == 8, "FMeshUV must match its file form");

struct FMeshUVStream
{
	TArray<FMeshUV> UVs;
	DWORD ValueA;
	DWORD ValueB;
};

struct FMeshIndexBuffer
{
	TArray<_WORD> Indices;
	DWORD Trailer;
};

class FStaticMesh : public FSerObjectBase
{
public:
	FStaticMesh(FName InClassName, FName InName, DWORD InObjectFlags);

	void Serialize(FArchive& Ar) override;
	// Consumes the Materials property; every other property is skipped.
	INT SerializeProperty(const FTaggedPropertyHeader& Tag, FArchive& Ar) override;
	// Writes the mesh's files, named after it, into Folder: through the
	// writer installed in GMeshExporter.
	void Export(const FString& Folder, const TCHAR* PackageName) override;

	TArray<FMeshMaterialSlot> Materials; // entry i belongs to section i
	TArray<FMeshSection> Sections;
	FMeshBox BoundingBox;
	FLOAT BoundingSphere[4];
	FMeshVertexStream VertexStream;
	FMeshColorStream ColorStream;
	FMeshColorStream SecondColorStream;
	TArray<FMeshUVStream> UVStreams; // only the first is exported
	FMeshIndexBuffer IndexBuffer;

	// Arrays whose bytes the loader left in the file (see appFetchMeshData):
	// where each goes, and where in File it lies. Empty: all are read.
	struct FDeferredRead
	{
		void* Data;
		INT Offset;
		INT Length;
		UBOOL Colors = 0; // red and blue change places once read
	};
	PlatFile DeferredFile = nullptr;
	TArray<FDeferredRead> DeferredReads;

	// While a huge mesh's vertex and coordinate arrays are a view of the
	// file (see appFetchMeshData): the arrays that read it, with their own
	// storage, and the view.
	struct FLentArray
	{
		FArray* Array;
		void* Own;
	};
	static constexpr INT MaxLentArrays = 8;
	mutable FLentArray LentArrays[MaxLentArrays] = {};
	mutable INT NumLentArrays = 0;
	mutable PlatView View;

	~FStaticMesh() override;
	// A copy would share the view and give it back twice.
	FStaticMesh(const FStaticMesh&) = delete;
	FStaticMesh& operator=(const FStaticMesh&) = delete;
};

// Reads the arrays the loader left in the file into their places, on any
// thread (it takes nothing of the runtime), while the file is open and no
// other thread reads the mesh; again, should it be called again. False when
// the file could not be read (the arrays then hold zeros where it failed).
// With Helpers (2 or more), a mesh with at least FETCH_SPLIT_LEAST bytes in
// the file is read in pieces on that many threads of a pool of its own.
// A mesh with that many bytes in the file reads its vertex and coordinate
// arrays as a view of the file where the system gives one, as long as they
// lie within the file: no copy, no fresh memory. appReleaseMeshData ends
// that (the mesh's destruction and another fetch do too); on Helpers, a
// large view goes faster.
constexpr SQWORD FETCH_SPLIT_LEAST = 16 << 20;
UBOOL appFetchMeshData(const FStaticMesh& Mesh, INT Helpers = 0);
void appReleaseMeshData(const FStaticMesh& Mesh, INT Helpers = 0);
// Whether the view's bytes read so far were the file's: false once the file
// was cut short under it (what was lost reads as zeros). A mesh read without
// a view is intact.
UBOOL appMeshDataIntact(const FStaticMesh& Mesh);
// The bytes appFetchMeshData reads.
SQWORD appFetchBytes(const FStaticMesh& Mesh);

// Writing files is the business of the layer above the loader, which reads
// packages into meshes: it installs the writer here, and a mesh's Export
// (whose signature is fixed) forwards to it. Null: meshes write nothing.
class FMeshExporter
{
public:
	virtual void ExportMesh(const FStaticMesh& Mesh, const FString& Folder,
	                        const TCHAR* PackageName) = 0;

protected:
	~FMeshExporter() = default;
};
extern FMeshExporter* GMeshExporter;
