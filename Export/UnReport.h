// The run's report (-report=FILE): one JSON document of everything the run
// did, its packages, meshes, files and warnings, saved whole with the safe
// save when the run ends, also when a fatal error ends it. Its schema is
// docs/report.schema.json. Paths of the files written are relative to the
// output folder, with '/' between their parts on every system.
#pragma once

#include "UnRunOutput.h"
#include "UnText.h"

#include <chrono>

struct FReportSetup
{
	FString Path;                                          // where the report goes
	TArray<FString> CommandLine;                           // the items after the program name
	const FOutputFormat* Formats[OUTPUT_FORMATS_MAX] = {}; // the run's, in order
	INT NumFormats = 0;
	INT Threads = 1;
	UBOOL Gallery = 0;
	FString Out;          // -out= as given; empty: none
	FString OutputFolder; // ends in the system's separator
};

class FReportOutput final : public FRunOutput
{
public:
	explicit FReportOutput(const FReportSetup& Setup);
	~FReportOutput();
	FReportOutput(const FReportOutput&) = delete;
	FReportOutput& operator=(const FReportOutput&) = delete;

	void Warning(const FWarning& Warning) override;
	void MeshFinished(const FMeshOutcome& Outcome) override;
	void PackageFinished(const FPackageOutcome& Outcome) override;
	// Saves the report; Saved() then says whether it is in place.
	void RunFinished(const FRunOutcome& Outcome) override;
	UBOOL Saved() const { return IsSaved; }
	// The run wrote a file where the report was to go: it is not saved.
	UBOOL Collides() const { return Collision; }

private:
	void WriteWarning(FJsonWriter& Json, const FWarning& Warning) const;
	// Path made relative to the output folder, '/' between its parts.
	FString Relative(const FString& Path) const;
	void Save(const FRunOutcome& Outcome);

	FReportSetup Setup;
	FJsonWriter Json; // the document up to the packages written
	// The package being finished: its meshes, and the warnings that are its own.
	FJsonWriter Meshes;
	FJsonWriter PackageWarnings;
	FJsonWriter RunWarnings;
	// A mesh's warnings, until its outcome.
	TArray<FWarning> MeshWarnings;
	FString FirstPackageProblem;
	// The totals of the packages finished, and the package being finished's
	// (a fatal error takes its files back).
	INT NumPackages = 0;
	INT NumPackagesRead = 0;
	INT NumMeshes = 0;
	INT FilesPerFormat[OUTPUT_FORMATS_MAX] = {};
	INT PackageMeshes = 0;
	INT PackageFiles[OUTPUT_FORMATS_MAX] = {};
	UBOOL IsSaved = 0;
	UBOOL Collision = 0;
	FString TargetName; // the report's file name and whole path, folded
	FString TargetPath;
	UBOOL Done = 0;
	std::chrono::steady_clock::time_point Start;
};
