// The run's packages read into the system's file cache on helper threads,
// ahead of the loader, so that it seldom waits on the disk: from a cold cache
// one process read its packages one at a time, at a third of the speed the
// disk gives several readers at once.
//
// - The helpers only read, or ask the system to (PlatReadAhead): into a
//   buffer of their own, reused, that nobody looks at. The loader reads the
//   files itself, as ever, and finds their pages in the cache; so a file that changes, shrinks, goes away or cannot
//   be read meanwhile is loaded (or not) exactly as it would be without them.
// - Bounded in bytes: at most WindowBytes of the files from the first piece
//   of the package being loaded on (or half the window before it, as the
//   window moves by halves); pieces of large files are read side by
//   side. The process's own memory is the helpers' buffers, whatever the run
//   names.
// - Nothing of the runtime on the helpers: the paths are copied for them, and
//   their memory is the C library heap.
#pragma once

#include "Core.h"
#include "UnJobPool.h"

class FReadAhead final : public FJobRunner
{
public:
	// A piece of a file is the most a helper reads in one job.
	static constexpr INT PieceBytes = 4 * 1024 * 1024;

	// Sizes(i) is the file's at Paths(i) as the run found it; one of 0 (none
	// found, or a file the run must not hold open) is not read ahead.
	FReadAhead(const TArray<FString>& Paths, const TArray<SQWORD>& Sizes, SQWORD WindowBytes);
	~FReadAhead();
	FReadAhead(const FReadAhead&) = delete;
	FReadAhead& operator=(const FReadAhead&) = delete;

	// Starts up to Readers helpers; false where none could be had (the run
	// then reads as it always did).
	UBOOL Start(INT Readers);
	// The loader is done with the files before Index: the window moves on.
	void Passed(INT Index);
	// Each helper ends the piece it is on and takes no further one; joined.
	void Stop();
	// For tests: waits until every piece is read, once the loader has
	// passed every file; and the bytes the helpers read or asked the system
	// for, at most the files'.
	void WaitForAll();
	SQWORD BytesRead() const;

	void RunJob(INT Index, INT Worker) override;

private:
	struct FPiece
	{
		INT File = 0;
		SQWORD Offset = 0;
		INT Bytes = 0;
	};
	INT NumFiles = 0;
	char16_t** Paths = nullptr;
	INT* FirstPiece = nullptr; // per file, and one past the last piece at the end
	FPiece* Pieces = nullptr;
	INT NumPieces = 0;
	INT Window = 1;
	INT PassedFiles = 0;
	INT ReportedPieces = 0; // the pieces the pool was told are passed
	INT NumReaders = 0;
	void** Buffers = nullptr;
	FJobPool* Pool = nullptr;
	struct FShared;
	FShared* Shared = nullptr;
};
