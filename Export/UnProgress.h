// The progress line: while a run goes on for more than about half a second,
// one line on standard error, when that is a terminal, says how far it is:
// packages done of all, meshes written, megabytes written, the time so far
// and the package being read. It is redrawn at most ten times a second,
// erased before any other console line and at the end, cut to the
// terminal's width, and never reaches the log.
#pragma once

#include "UnRunOutput.h"
#include "UnOutputDevice.h"

#include <chrono>

class FProgressOutput final : public FRunOutput, public FConsoleOverlay
{
public:
	// NumPackages: the run's; Width: the terminal's columns; AfterMs: how
	// long the run goes before the line first stands.
	FProgressOutput(INT NumPackages, INT Width, INT AfterMs = 500);
	~FProgressOutput();
	FProgressOutput(const FProgressOutput&) = delete;
	FProgressOutput& operator=(const FProgressOutput&) = delete;

	void PackageStarted(const FString& Path) override;
	void MeshFinished(const FMeshOutcome& Outcome) override;
	void PackageFinished(const FPackageOutcome& Outcome) override;
	void RunFinished(const FRunOutcome& Outcome) override;

	void Erase() override;
	// Stands again once it has stood: the first drawing waits for the stream.
	void AfterLine() override
	{
		if (Drawn)
			Tick();
	}

	// The line as it would be drawn now, before it is cut to the width.
	FString Text() const;

private:
	void Tick();
	void Draw();

	const INT NumPackages;
	const INT Width;
	const INT AfterMs;
	INT PackagesDone = 0;
	INT MeshesWritten = 0;
	SQWORD BytesWritten = 0;
	FString Current;
	INT Shown = 0; // characters standing on the line now
	std::chrono::steady_clock::time_point Start;
	std::chrono::steady_clock::time_point LastDraw;
	UBOOL Drawn = 0;
};
