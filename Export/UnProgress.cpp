/*
 * Keeps one status line on a terminal up to date while the run's outcomes come in. A package's
 * start or end and a finished mesh change the counters or the current path and then call Tick,
 * which decides by the clock whether Draw rewrites the line. Shown holds how many characters stand
 * there, so Draw and Erase know how much to blank.
 */
#include "UnProgress.h"

FProgressOutput::FProgressOutput(INT InNumPackages, INT InWidth, INT InAfterMs)
    : NumPackages(InNumPackages), Width(InWidth), AfterMs(InAfterMs),
      Start(std::chrono::steady_clock::now())
{
	GConsoleOverlay = this;
}

FProgressOutput::~FProgressOutput()
{
	Erase();
	if (GConsoleOverlay == this)
		GConsoleOverlay = nullptr;
}

void FProgressOutput::PackageStarted(const FString& Path)
{
	Current = Path;
	Tick();
}

void FProgressOutput::MeshFinished(const FMeshOutcome& Outcome)
{
	// A mesh counts once, and only if at least one file was saved: two saved files of three add 1.
	UBOOL Any = 0;
	for (const FFileOutcome& File : Outcome.Files)
		if (File.Saved)
		{
			BytesWritten += File.Bytes;
			Any = 1;
		}
	MeshesWritten += Any;
	Tick();
}

void FProgressOutput::PackageFinished(const FPackageOutcome&)
{
	PackagesDone++;
	Tick();
}

void FProgressOutput::RunFinished(const FRunOutcome&)
{
	Erase();
	if (GConsoleOverlay == this)
		GConsoleOverlay = nullptr;
}

FString FProgressOutput::Text() const
{
	const INT Seconds = INT(
	    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - Start)
	        .count());
	// 1572864 bytes give 1 and 524288 * 10 / 1048576 = 5, so 1.5 MB; 125 seconds give 2:05.
	return FString::Printf(TEXT("%i of %i packages, %i meshes, %i.%i MB, %i:%02i %ls"),
	                       PackagesDone, NumPackages, MeshesWritten,
	                       INT(BytesWritten / (1024 * 1024)),
	                       INT(BytesWritten % (1024 * 1024) * 10 / (1024 * 1024)), Seconds / 60,
	                       Seconds % 60, *Current);
}

void FProgressOutput::Tick()
{
	const auto Now = std::chrono::steady_clock::now();
	const auto Since = [&](std::chrono::steady_clock::time_point Then)
	{ return std::chrono::duration_cast<std::chrono::milliseconds>(Now - Then).count(); };
	if (Since(Start) < AfterMs || (Drawn && Since(LastDraw) < 100))
		return;
	LastDraw = Now;
	Drawn = 1;
	Draw();
}

void FProgressOutput::Draw()
{
	// One column short of the width: a terminal that wraps at the last column
	// would move to a line of its own.
	FString Line = Text();
	const INT Room = Width > 1 ? Width - 1 : 1;
	if (Line.Len() > Room)
		Line = Line.Left(Room);
	FString Out = TEXT("\r") + Line;
	for (INT i = Line.Len(); i < Shown; i++)
		Out += TEXT(" ");
	// The blanks leave the cursor past the new text. With 40 characters standing and 35 new ones,
	// 5 blanks go out and then the line again, so the cursor ends right behind it.
	if (Shown > Line.Len())
	{
		Out += TEXT("\r");
		Out += Line;
	}
	PlatWriteStderr(*Out, Out.Len());
	Shown = Line.Len();
}

void FProgressOutput::Erase()
{
	if (!Shown)
		return;
	FString Out = TEXT("\r");
	for (INT i = 0; i < Shown; i++)
		Out += TEXT(" ");
	Out += TEXT("\r");
	PlatWriteStderr(*Out, Out.Len());
	Shown = 0;
}
