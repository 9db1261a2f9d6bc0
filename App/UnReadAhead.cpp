#include "UnReadAhead.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// Where the system reads a piece into the helper's buffer, it does so a
// megabyte at a time: the cost of a call is lost in it, and the buffer stays
// small beside the package being loaded.
constexpr int32_t ReadBytes = 1024 * 1024;
} // namespace

struct FReadAhead::FShared
{
	std::atomic<bool> Stopping{ false };
	std::atomic<int64_t> BytesRead{ 0 };
};

FReadAhead::FReadAhead(const TArray<FString>& InPaths, const TArray<SQWORD>& Sizes,
                       SQWORD WindowBytes)
{
	NumFiles = InPaths.Num();
	Shared = new (std::nothrow) FShared;
	Paths = (char16_t**)calloc((size_t)NumFiles + 1, sizeof(char16_t*));
	FirstPiece = (INT*)calloc((size_t)NumFiles + 1, sizeof(INT));
	if (!Shared || !Paths || !FirstPiece)
	{
		NumFiles = 0;
		return;
	}
	SQWORD Total = 0;
	for (INT i = 0; i < NumFiles; i++)
		if (Sizes(i) > 0)
			Total += (Sizes(i) + PieceBytes - 1) / PieceBytes;
	// A run of more pieces than a pool numbers (2^30, 4 PB) is read as it
	// always was.
	if (Total <= 0 || Total > 0x3FFFFFFF)
		return;
	Pieces = (FPiece*)calloc((size_t)Total, sizeof(FPiece));
	if (!Pieces)
		return;
	for (INT i = 0; i < NumFiles; i++)
	{
		FirstPiece[i] = NumPieces;
		if (Sizes(i) <= 0)
			continue;
		const FString& Path = InPaths(i);
		Paths[i] = (char16_t*)malloc(sizeof(char16_t) * ((size_t)Path.Len() + 1));
		if (!Paths[i])
			continue;
		memcpy(Paths[i], *Path, sizeof(char16_t) * (size_t)Path.Len());
		Paths[i][Path.Len()] = 0;
		for (SQWORD Offset = 0; Offset < Sizes(i); Offset += PieceBytes)
		{
			FPiece& Piece = Pieces[NumPieces++];
			Piece.File = i;
			Piece.Offset = Offset;
			Piece.Bytes = (INT)(Sizes(i) - Offset < PieceBytes ? Sizes(i) - Offset : PieceBytes);
		}
	}
	FirstPiece[NumFiles] = NumPieces;
	const SQWORD InWindow = WindowBytes / PieceBytes;
	Window = InWindow < 1 ? 1 : InWindow > NumPieces ? NumPieces : (INT)InWindow;
}

FReadAhead::~FReadAhead()
{
	Stop();
	if (Paths)
		for (INT i = 0; i < NumFiles; i++)
			free(Paths[i]);
	free(Paths);
	free(FirstPiece);
	free(Pieces);
	delete Shared;
}

UBOOL FReadAhead::Start(INT Readers)
{
	if (Pool || NumPieces <= 0 || Readers < 1)
		return 0;
	Readers = Readers < NumPieces ? Readers : NumPieces;
	Buffers = (void**)calloc((size_t)Readers, sizeof(void*));
	if (!Buffers)
		return 0;
	NumReaders = Readers;
	for (INT k = 0; k < Readers; k++)
		if (!(Buffers[k] = malloc(ReadBytes)))
			Readers = k;
	Pool = Readers > 0 ? new (std::nothrow) FJobPool(*this, NumPieces, Window) : nullptr;
	if (Pool && Pool->Start(Readers) > 0)
		return 1;
	Stop();
	return 0;
}

void FReadAhead::Passed(INT Index)
{
	Index = Index < NumFiles ? Index : NumFiles;
	if (!Pool || Index <= PassedFiles)
		return;
	PassedFiles = Index;
	// The window moves by halves: a report wakes the helpers, and on a warm
	// cache one per package was a cost of the main thread's, for nothing.
	const INT Passed = FirstPiece[Index];
	if (Passed - ReportedPieces < (Window + 1) / 2 && Index < NumFiles)
		return;
	if (Passed > ReportedPieces)
		Pool->MarkReported(Passed - 1);
	ReportedPieces = Passed;
}

void FReadAhead::Stop()
{
	if (Shared)
		Shared->Stopping.store(true, std::memory_order_relaxed);
	delete Pool;
	Pool = nullptr;
	if (Buffers)
		for (INT k = 0; k < NumReaders; k++)
			free(Buffers[k]);
	free(Buffers);
	Buffers = nullptr;
	NumReaders = 0;
}

void FReadAhead::WaitForAll()
{
	if (Pool)
		for (INT k = 0; k < NumPieces; k++)
			Pool->Wait(k);
}

SQWORD FReadAhead::BytesRead() const
{
	return Shared ? Shared->BytesRead.load(std::memory_order_relaxed) : 0;
}

void FReadAhead::RunJob(INT Index, INT Worker)
{
	const FPiece& Piece = Pieces[Index];
	if (!Paths[Piece.File] || Shared->Stopping.load(std::memory_order_relaxed))
		return;
	// Whatever fails here is the loader's to find, and to report, in turn:
	// this thread's last error is its own.
	const PlatFile File = PlatOpenRead(Paths[Piece.File]);
	if (!File)
		return;
	const SQWORD Asked = PlatReadAhead(File, Piece.Offset, Piece.Bytes, Buffers[Worker], ReadBytes);
	Shared->BytesRead.fetch_add(Asked, std::memory_order_relaxed);
	PlatClose(File);
}
