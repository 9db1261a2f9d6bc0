// Reading the static mesh record in every layout the two versions select.
#include "UnStaticMesh.h"
#include "UnJobPool.h"

#include <atomic>
#include <cstdlib>

// Streams are read as whole blocks straight into their arrays; that needs the
// file's byte order on the host, which both targets have.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "mesh streams are read as little-endian blocks");

FStaticMesh::FStaticMesh(FName InClassName, FName InName, DWORD InObjectFlags)
    : FSerObjectBase(InClassName, InName, InObjectFlags)
{
	memset(&BoundingBox, 0, sizeof(BoundingBox));
	memset(BoundingSphere, 0, sizeof(BoundingSphere));
	VertexStream.Trailer = 0;
	ColorStream.Trailer = 0;
	SecondColorStream.Trailer = 0;
	IndexBuffer.Trailer = 0;
}

/*-----------------------------------------------------------------------------
	Pieces shared by the layouts.
-----------------------------------------------------------------------------*/

// Material references make placeholders; every other reference is read with
// the switch clear, so it only resolves what already exists.
static FSerObjectBase* ReadMaterial(FArchive& Ar)
{
	GCreatePlaceholders = 1;
	FSerObjectBase* Material = Ar.ReadObject();
	GCreatePlaceholders = 0;
	return Material;
}

static void DropObject(FArchive& Ar)
{
	Ar.ReadObject();
}

static void DropBytes(FArchive& Ar, INT Count)
{
	BYTE Dropped[64];
	while (Count > 0 && !Ar.IsError)
	{
		const INT Chunk = Count < (INT)sizeof(Dropped) ? Count : (INT)sizeof(Dropped);
		Ar.Serialize(Dropped, Chunk);
		Count -= Chunk;
	}
}

// An array whose elements are dropped: the count, then Count * ElementBytes
// bytes passed over. The count check keeps the skip inside the data.
static INT SkipArray(FArchive& Ar, INT ElementBytes)
{
	INT Count = 0;
	if (appReadCount(Ar, Count, ElementBytes) && Count > 0)
		Ar.Skip(Count * ElementBytes);
	return Count;
}

static void ReadBox(FArchive& Ar, FMeshBox& Box)
{
	Ar << Box.Min.X << Box.Min.Y << Box.Min.Z << Box.Max.X << Box.Max.Y << Box.Max.Z << Box.Flag;
}

// Smallest file form of one UV stream: an empty coordinate array and two values.
static const INT GMinUVStreamBytes = 1 + 8;

static void ReadUVs(FArchive& Ar, TArray<FMeshUV>& UVs)
{
	INT Count = 0;
	UVs.Empty();
	if (!appReadCount(Ar, Count, sizeof(FMeshUV)) || Count == 0)
		return;
	UVs.Empty(Count);
	UVs.Add(Count);
	Ar.SerializeBulk(UVs.GetData(), Count * (INT)sizeof(FMeshUV));
}

static void ReadUVStreams(FArchive& Ar, TArray<FMeshUVStream>& Streams)
{
	INT Count = 0;
	// Empty destroys the old streams, releasing their coordinate arrays.
	Streams.Empty();
	if (!appReadCount(Ar, Count, GMinUVStreamBytes) || Count == 0)
		return;
	Streams.Empty(Count);
	Streams.Add(Count);
	for (INT i = 0; i < Count && !Ar.IsError; i++)
	{
		FMeshUVStream& Stream = Streams[i];
		Stream.ValueA = Stream.ValueB = 0;
		ReadUVs(Ar, Stream.UVs);
		Ar << Stream.ValueA << Stream.ValueB;
	}
}

static void SkipUVStreams(FArchive& Ar)
{
	INT Count = 0;
	if (!appReadCount(Ar, Count, GMinUVStreamBytes))
		return;
	for (INT i = 0; i < Count && !Ar.IsError; i++)
	{
		SkipArray(Ar, sizeof(FMeshUV));
		DropBytes(Ar, 8);
	}
}

static void ReadVertices(FArchive& Ar, FMeshVertexStream& Stream)
{
	INT Count = 0;
	Stream.Vertices.Empty();
	if (appReadCount(Ar, Count, sizeof(FMeshVertex)) && Count > 0)
	{
		Stream.Vertices.Empty(Count);
		Stream.Vertices.Add(Count);
		Ar.SerializeBulk(Stream.Vertices.GetData(), Count * (INT)sizeof(FMeshVertex));
	}
	Ar << Stream.Trailer;
}

// The file holds R, G, B, A.
static void SwapRedBlue(FMeshColor* Colors, INT Count)
{
	for (INT i = 0; i < Count; i++)
	{
		const BYTE First = Colors[i].B;
		Colors[i].B = Colors[i].R;
		Colors[i].R = First;
	}
}

static void ReadColors(FArchive& Ar, FMeshColorStream& Stream, FStaticMesh& Mesh)
{
	INT Count = 0;
	Stream.Colors.Empty();
	if (appReadCount(Ar, Count, sizeof(FMeshColor)) && Count > 0)
	{
		Stream.Colors.Empty(Count);
		Stream.Colors.Add(Count);
		// A bulk read, as the other arrays: the two colour streams were a
		// fifth of what a loader of many packages read itself. Left in the
		// file, they change places when they are read.
		Ar.SerializeBulk(Stream.Colors.GetData(), Count * (INT)sizeof(FMeshColor));
		const INT Last = Mesh.DeferredReads.Num() - 1;
		if (Last >= 0 && Mesh.DeferredReads(Last).Data == Stream.Colors.GetData())
			Mesh.DeferredReads(Last).Colors = 1;
		else
			SwapRedBlue(Stream.Colors.GetTypedData(), Count);
	}
	Ar << Stream.Trailer;
}

static void ReadIndices(FArchive& Ar, FMeshIndexBuffer& Buffer)
{
	INT Count = 0;
	Buffer.Indices.Empty();
	if (appReadCount(Ar, Count, sizeof(_WORD)) && Count > 0)
	{
		Buffer.Indices.Empty(Count);
		Buffer.Indices.Add(Count);
		Ar.SerializeBulk(Buffer.Indices.GetData(), Count * (INT)sizeof(_WORD));
	}
	Ar << Buffer.Trailer;
}

/*-----------------------------------------------------------------------------
	Sections.
-----------------------------------------------------------------------------*/

// The smallest file form of one section, for the count check.
static INT MinSectionBytes(INT V, INT L)
{
	if (V >= 92 && L >= 13)
		return 14;
	if (V >= 92)
	{
		// Material, 4 bytes, empty vertex array, 4 bytes, two empty index
		// arrays with trailers, the UV stream count from V 111, then the fields.
		return 1 + 4 + 1 + 4 + 5 + 5 + (V >= 111 ? 1 : 0) + 14;
	}
	return (V >= 74 ? 4 : 0) + 1 + 4 + 10;
}

static void ReadSection(FArchive& Ar, FMeshSection& Section, INT V, INT L)
{
	if (V >= 92)
	{
		if (L < 13)
		{
			// The section's own streams: only the material is kept.
			Section.Material = ReadMaterial(Ar);
			DropBytes(Ar, 4);
			SkipArray(Ar, sizeof(FMeshVertex) + 8);
			DropBytes(Ar, 4);
			SkipArray(Ar, sizeof(_WORD));
			DropBytes(Ar, 4);
			SkipArray(Ar, sizeof(_WORD));
			DropBytes(Ar, 4);
			if (V >= 111)
				SkipUVStreams(Ar);
		}
		_WORD FirstIndex = 0;
		Ar << Section.Flags << FirstIndex << Section.AuxA << Section.AuxB << Section.NumTriangles
		   << Section.AuxC;
		Section.FirstIndex = FirstIndex;
	}
	else
	{
		if (V >= 74)
			Ar << Section.Flags;
		Section.Material = ReadMaterial(Ar);
		DropBytes(Ar, 4);
		Ar << Section.AuxD << Section.NumTriangles;
		DropBytes(Ar, 4);
		Ar << Section.AuxC;
	}
}

static void ReadSections(FArchive& Ar, TArray<FMeshSection>& Sections, INT V, INT L)
{
	INT Count = 0;
	Sections.Empty();
	if (!appReadCount(Ar, Count, MinSectionBytes(V, L)) || Count == 0)
		return;
	Sections.Empty(Count);
	Sections.AddZeroFilled(Count);
	for (INT i = 0; i < Count && !Ar.IsError; i++)
		ReadSection(Ar, Sections[i], V, L);

	if (V < 92)
	{
		// No first index is stored: each section follows the one before it.
		// Past 2^30 the sum stops growing: no index buffer reaches that far
		// (its count is held to the bytes left), and it cannot overflow.
		INT Next = 0;
		for (FMeshSection& Section : Sections)
		{
			Section.FirstIndex = Next;
			if (Next < 0x40000000)
				Next += 3 * Section.NumTriangles;
		}
	}
}

/*-----------------------------------------------------------------------------
	Records of older layouts, read and dropped.
-----------------------------------------------------------------------------*/

static void SkipLegacyChunks(FArchive& Ar)
{
	// Object reference, empty byte array, 32-bit value.
	INT Count = 0;
	if (!appReadCount(Ar, Count, 1 + 1 + 4))
		return;
	for (INT i = 0; i < Count && !Ar.IsError; i++)
	{
		DropObject(Ar);
		SkipArray(Ar, 1);
		DropBytes(Ar, 4);
	}
}

static void SkipLegacyNodes(FArchive& Ar, INT V)
{
	// An empty value array, then six values and a byte.
	INT Count = 0;
	if (!appReadCount(Ar, Count, 1 + 25))
		return;
	for (INT i = 0; i < Count && !Ar.IsError; i++)
	{
		const INT NumValues = SkipArray(Ar, 4);
		DropBytes(Ar, 25);
		if (NumValues == 0 && !Ar.IsError)
		{
			DropBytes(Ar, 16);
			if (V < 83)
				DropBytes(Ar, 48);
			if (V >= 80)
				DropBytes(Ar, 36);
			if (V >= 95)
				DropObject(Ar);
		}
	}
}

/*-----------------------------------------------------------------------------
	The record.
-----------------------------------------------------------------------------*/

INT FStaticMesh::SerializeProperty(const FTaggedPropertyHeader& Tag, FArchive& Ar)
{
	if (Tag.Name != FName(TEXT("Materials")))
		return 0;

	INT Count = 0;
	Materials.Empty();
	// Each entry is a flag byte and a reference of at least one byte.
	if (!appReadCount(Ar, Count, 2) || Count == 0)
		return 1;
	Materials.Empty(Count);
	Materials.AddZeroFilled(Count);
	for (INT i = 0; i < Count && !Ar.IsError; i++)
	{
		BYTE Flag = 0;
		Ar << Flag;
		Materials[i].Flag = Flag ? 1 : 0;
		Materials[i].Material = ReadMaterial(Ar);
	}
	return 1;
}

FStaticMesh::~FStaticMesh()
{
	// The arrays free their own storage, never a view.
	appReleaseMeshData(*this);
}

void FStaticMesh::Serialize(FArchive& Ar)
{
	const INT V = Ar.FileVersion;
	const INT L = Ar.LicenseeVersion;
	// Whatever an earlier read left in the file belongs to arrays read anew.
	appReleaseMeshData(*this);
	DeferredReads.Empty();
	DeferredFile = nullptr;

	FSerObjectBase::Serialize(Ar);
	if (Ar.IsError)
		return;

	if (V >= 85)
	{
		ReadBox(Ar, BoundingBox);
		Ar << BoundingSphere[0] << BoundingSphere[1] << BoundingSphere[2] << BoundingSphere[3];
	}
	if (V < 92)
	{
		DropObject(Ar);
		DropObject(Ar);
	}
	ReadSections(Ar, Sections, V, L);
	ReadBox(Ar, BoundingBox);
	if (V < 74)
		DropObject(Ar);
	if (V < 92)
	{
		SkipLegacyChunks(Ar);
		DropBytes(Ar, 48);
	}
	if (V >= 74)
	{
		if (L < 13)
			SkipLegacyNodes(Ar, V);
		if (V < 92)
			DropBytes(Ar, 4);
	}
	if (L < 13 || Ar.IsError)
		return;

	ReadVertices(Ar, VertexStream);
	ReadColors(Ar, ColorStream, *this);
	ReadColors(Ar, SecondColorStream, *this);
	ReadUVStreams(Ar, UVStreams);
	ReadIndices(Ar, IndexBuffer);
}

FMeshExporter* GMeshExporter = nullptr;

void FStaticMesh::Export(const FString& Folder, const TCHAR* PackageName)
{
	if (GMeshExporter)
		GMeshExporter->ExportMesh(*this, Folder, PackageName);
}

namespace
{
// Reads one deferred array's bytes, zeros where they did not come; colours
// then change places as a loaded array's do.
UBOOL ReadDeferred(PlatFile File, INT Offset, BYTE* Data, INT Length, UBOOL Colors)
{
	int32_t Got = 0;
	UBOOL Whole = PlatReadAt(File, Offset, Data, Length, &Got) && Got == Length;
	if (!Whole)
	{
		if (Got < 0 || Got > Length)
			Got = 0;
		memset(Data + Got, 0, (size_t)(Length - Got));
	}
	if (Colors)
		SwapRedBlue((FMeshColor*)Data, Length / (INT)sizeof(FMeshColor));
	return Whole;
}

// A mesh's arrays in pieces, read side by side: 190 MB of a mesh of 6 M
// vertices took one thread 60-80 ms, most of a run.
class FFetchPieces final : public FJobRunner
{
public:
	static constexpr INT PieceBytes = 4 << 20;

	// The arithmetic is 64-bit: an array may come within a piece of 2 GiB,
	// where its length rounded up to a piece, or the start of the piece after
	// its last, no longer fits 32 bits.
	explicit FFetchPieces(const FStaticMesh& Mesh) : File(Mesh.DeferredFile)
	{
		SQWORD Count = 0;
		for (const FStaticMesh::FDeferredRead& Read : Mesh.DeferredReads)
			if (!IsLent(Mesh, Read))
				Count += ((SQWORD)Read.Length + PieceBytes - 1) / PieceBytes;
		if (Count > 0x7FFFFFFF)
			return;
		NumPieces = (INT)Count;
		// Not through the global new, which is the runtime's allocator.
		Pieces = (FPiece*)malloc(sizeof(FPiece) * (size_t)(NumPieces > 0 ? NumPieces : 1));
		if (!Pieces)
			return;
		INT k = 0;
		for (const FStaticMesh::FDeferredRead& Read : Mesh.DeferredReads)
			if (!IsLent(Mesh, Read))
				for (SQWORD At = 0; At < Read.Length; At += PieceBytes)
					Pieces[k++] = { (BYTE*)Read.Data + At, (INT)(Read.Offset + At),
						            (INT)(Read.Length - At < PieceBytes ? Read.Length - At
						                                                : PieceBytes),
						            Read.Colors };
	}
	~FFetchPieces() { free(Pieces); }
	FFetchPieces(const FFetchPieces&) = delete;
	FFetchPieces& operator=(const FFetchPieces&) = delete;

	// -1 when the pieces could not go side by side; else whether all came.
	INT Fetch(INT Helpers)
	{
		if (!Pieces || !appRunJobs(*this, NumPieces, Helpers))
			return -1;
		return !Failed.load();
	}

	// Whether the read's array is a view of the file instead.
	static UBOOL IsLent(const FStaticMesh& Mesh, const FStaticMesh::FDeferredRead& Read)
	{
		for (INT i = 0; i < Mesh.NumLentArrays; i++)
			if (Mesh.LentArrays[i].Own == Read.Data)
				return 1;
		return 0;
	}

private:
	// A piece of colours starts on a colour: the pieces are a multiple of
	// four bytes.
	struct FPiece
	{
		BYTE* Data;
		INT Offset;
		INT Length;
		UBOOL Colors;
	};
	void RunJob(INT Index, INT) override
	{
		const FPiece& Piece = Pieces[Index];
		if (!ReadDeferred(File, Piece.Offset, Piece.Data, Piece.Length, Piece.Colors))
			Failed = 1;
	}

	const PlatFile File;
	FPiece* Pieces = nullptr;
	INT NumPieces = 0;
	std::atomic<UBOOL> Failed{ 0 };
};

// The array whose storage the loader meant the read for, when a format
// reads it element by element and its elements have no alignment, so that
// it may read a view of the file wherever the bytes start: the vertices
// and the coordinates. The index buffer and the colours stay copies.
FArray* ViewableArray(const FStaticMesh& Mesh, const void* Data)
{
	// The storage is the mesh's to fill (the loader handed it over as
	// such); whose storage it is, is the same kind of change.
	FStaticMesh& Arrays = const_cast<FStaticMesh&>(Mesh);
	if (Data == Arrays.VertexStream.Vertices.GetData())
		return &Arrays.VertexStream.Vertices;
	for (FMeshUVStream& Stream : Arrays.UVStreams)
		if (Data == Stream.UVs.GetData())
			return &Stream.UVs;
	return nullptr;
}

// A huge mesh's vertex and coordinate arrays as a view of the file: one view
// from the first of them to the end of the last. A mesh of 6 M vertices read
// 190 MB into fresh memory, which on a virtual machine that hands its free
// memory back to the host is memory the host must give again, page by page:
// most of the run's processor time. Nothing happens when the system gives no
// view; the arrays are then read.
void LendViews(const FStaticMesh& Mesh)
{
	SQWORD First = -1, End = -1;
	for (const FStaticMesh::FDeferredRead& Read : Mesh.DeferredReads)
		if (ViewableArray(Mesh, Read.Data))
		{
			if (First < 0 || Read.Offset < First)
				First = Read.Offset;
			if ((SQWORD)Read.Offset + Read.Length > End)
				End = (SQWORD)Read.Offset + Read.Length;
		}
	if (First < 0 || !PlatMapView(Mesh.DeferredFile, First, End - First, &Mesh.View))
		return;
	const BYTE* const Bytes = (const BYTE*)Mesh.View.Data;
	for (const FStaticMesh::FDeferredRead& Read : Mesh.DeferredReads)
		if (FArray* const Array = ViewableArray(Mesh, Read.Data))
		{
			if (Mesh.NumLentArrays == FStaticMesh::MaxLentArrays)
				break;
			// Read-only memory: nothing writes these arrays once loaded.
			void* const Own = Array->ExchangeData((void*)(Bytes + (Read.Offset - First)));
			Mesh.LentArrays[Mesh.NumLentArrays++] = { Array, Own };
		}
}

// A view's pages given back in pieces side by side: unmapped on one thread,
// the 47,000 pages of a mesh of 6 M vertices took 20 ms at the end of a run.
class FDropPieces final : public FJobRunner
{
public:
	static constexpr INT PieceBytes = 8 << 20;
	explicit FDropPieces(const PlatView& InView) : View(InView) {}
	INT NumPieces() const { return (INT)((View.Bytes + PieceBytes - 1) / PieceBytes); }
	void RunJob(INT Index, INT) override
	{
		PlatDropViewPages(View, (SQWORD)Index * PieceBytes, PieceBytes);
	}

private:
	const PlatView& View;
};
} // namespace

SQWORD appFetchBytes(const FStaticMesh& Mesh)
{
	SQWORD Bytes = 0;
	for (const FStaticMesh::FDeferredRead& Read : Mesh.DeferredReads)
		Bytes += Read.Length;
	return Bytes;
}

UBOOL appFetchMeshData(const FStaticMesh& Mesh, INT Helpers)
{
	appReleaseMeshData(Mesh);
	const SQWORD Bytes = appFetchBytes(Mesh);
	if (Bytes >= FETCH_SPLIT_LEAST)
		LendViews(Mesh);
	if (Helpers >= 2 && Bytes >= FETCH_SPLIT_LEAST)
	{
		FFetchPieces Pieces(Mesh);
		const INT Whole = Pieces.Fetch(Helpers);
		if (Whole >= 0)
			return Whole;
	}
	UBOOL Whole = 1;
	for (const FStaticMesh::FDeferredRead& Read : Mesh.DeferredReads)
		if (!FFetchPieces::IsLent(Mesh, Read))
			Whole &= ReadDeferred(Mesh.DeferredFile, Read.Offset, (BYTE*)Read.Data, Read.Length,
			                      Read.Colors);
	return Whole;
}

UBOOL appMeshDataIntact(const FStaticMesh& Mesh)
{
	if (!Mesh.View.Base)
		return 1;
	if (!PlatViewIntact(Mesh.View))
		return 0;
	// A cut inside a page leaves that page in the view, zeros after the cut
	// and no fault: the file's size tells.
	SQWORD End = 0;
	for (const FStaticMesh::FDeferredRead& Read : Mesh.DeferredReads)
		if (FFetchPieces::IsLent(Mesh, Read) && (SQWORD)Read.Offset + Read.Length > End)
			End = (SQWORD)Read.Offset + Read.Length;
	return PlatFileSize(Mesh.DeferredFile) >= End;
}

void appReleaseMeshData(const FStaticMesh& Mesh, INT Helpers)
{
	for (INT i = 0; i < Mesh.NumLentArrays; i++)
		Mesh.LentArrays[i].Array->ExchangeData(Mesh.LentArrays[i].Own);
	Mesh.NumLentArrays = 0;
	if (!Mesh.View.Base)
		return;
	FDropPieces Drops(Mesh.View);
	if (Helpers >= 2 && Drops.NumPieces() >= 2)
		appRunJobs(Drops, Drops.NumPieces(), Helpers);
	PlatUnmapView(&Mesh.View);
}
