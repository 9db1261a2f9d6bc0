// One ordered stream of what a run did, and the outputs that read it. The
// outcome of each mesh, each package and the run is handed, in export order
// and on the runtime's thread, to every output of the run, together with
// every warning as a record (UnWarning.h) in the order the console shows it.
// An output only reads the outcomes: it never goes back to the mesh, and
// says nothing the records do not hold.
//
// A new per-run output is a class of its own implementing FRunOutput, one
// switch that asks for it, and the line that adds it to the run's outputs.
#pragma once

#include "UnWarning.h"
#include "UnOutputFormat.h"

// One file of a mesh.
struct FFileOutcome
{
	const FOutputFormat* Format = nullptr;
	FString Path; // as the run names it (its folder and the file name)
	UBOOL Saved = 0;
	SQWORD Bytes = 0; // when saved
};

struct FSectionOutcome
{
	FString Material; // its shown name, as the files name it
	FString Path;     // the material's object path as the log shows it; empty: none
	INT Triangles = 0;
	INT LeftOut = 0; // faces left out for pointing outside the buffers
	UBOOL CutShort = 0;
};

enum class EMeshResult : BYTE
{
	Written,    // every file saved whole
	NoGeometry, // no vertices or faces: no file
	Unreadable, // its data could not be read
	Failed,     // a file could not be saved, or faces were left out
};

struct FMeshOutcome
{
	FString Name;
	FString Stem; // empty without files
	EMeshResult Result = EMeshResult::Written;
	INT Vertices = 0;
	INT Triangles = 0; // in its files
	TArray<FFileOutcome> Files;
	TArray<FSectionOutcome> Sections;
	// The gallery card's picture, a PNG file, for the length of the call: the
	// write step's own bytes, so a run without -gallery pays nothing.
	const BYTE* Png = nullptr;
	INT PngBytes = 0;
};

enum class EPackageResult : BYTE
{
	Exported,
	CannotOpen,
	NotAPackage,
	Damaged,
};

struct FPackageOutcome
{
	FString Path;   // as the command line named it
	FString File;   // the file opened; empty: none
	FString Folder; // its folder as the run names it; empty: none
	EPackageResult Result = EPackageResult::Exported;
	FString Reason; // why it was not exported whole
};

struct FRunOutcome
{
	INT ExitCode = 0;
	UBOOL Fatal = 0;
	FString FatalReason; // as the log gives it
};

class FRunOutput
{
public:
	virtual void Warning(const FWarning&) {}
	// A package is read; its outcome follows once its meshes' have (on
	// several threads the next may be read before that).
	virtual void PackageStarted(const FString& /*Path*/) {}
	virtual void MeshFinished(const FMeshOutcome&) {}
	virtual void PackageFinished(const FPackageOutcome&) {}
	// The last call: also after a fatal error, from inside its exit.
	virtual void RunFinished(const FRunOutcome&) {}

protected:
	~FRunOutput() = default;
};

// The run's outputs, in the order they were added; while there is one, it
// is also the warning sink. An output lives until the run has finished.
void appAddRunOutput(FRunOutput* Output);
void appRemoveRunOutputs();
UBOOL appHasRunOutputs();
void appPackageStarted(const FString& Path);
void appMeshFinished(const FMeshOutcome& Outcome);
void appPackageFinished(const FPackageOutcome& Outcome);
void appRunFinished(const FRunOutcome& Outcome);
