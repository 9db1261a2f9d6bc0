// The catalogue of a run with -gallery: index.html in the run's root folder
// (beside the executable, or -out=DIR), above the package folders. It lists
// every package of the run as named, with its folder, meshes, files per
// format, warnings and why it failed, linked to its gallery page, and a box
// that searches every mesh name of every package, showing each match with
// its card's picture and a link to its card (Maps/Rocks/index.html#Rock_3).
//
// One self-contained page under the gallery's policy: the style and the
// script are named by their hashes, the pictures are data URLs, and it holds
// no geometry. Plain ASCII, the same bytes on every target and thread count.
// Its text is made as the outcomes come, so the run keeps a picture's bytes
// per mesh and nothing else of it.
#pragma once

#include "UnRunOutput.h"

class FCatalogueOutput final : public FRunOutput
{
public:
	// Root ends in the system's separator; Formats are the run's, in order.
	FCatalogueOutput(const FString& Root, const FOutputFormat* const* Formats, INT NumFormats);
	void Warning(const FWarning& Warning) override;
	void MeshFinished(const FMeshOutcome& Outcome) override;
	void PackageFinished(const FPackageOutcome& Outcome) override;
	// Saves the page, once, when the run made a package's folder (a run that
	// read no package writes nothing); SaveFailed() then says it could not.
	// The run saves it before the other outputs finish, so that the report
	// knows whether it could.
	void RunFinished(const FRunOutcome& Outcome) override;
	UBOOL SaveFailed() const { return Failed; }

	// The page, as saved.
	FString PageText() const;
	// The href of the catalogue from the gallery page of a package whose
	// folder below the root is Folder ("Maps/Rocks" gives "../../index.html").
	static FString HrefFrom(const FString& Folder);

private:
	FString Relative(const FString& Path) const;

	FString Root;
	UBOOL Done = 0;
	const FOutputFormat* Formats[OUTPUT_FORMATS_MAX] = {};
	INT NumFormats = 0;
	FString Rows;   // the packages' table rows so far
	FString Meshes; // the search's entries so far
	// The package being finished, until its outcome.
	struct FPendingMesh
	{
		FString Name;
		FString Stem;
		TArray<BYTE> Png;
	};
	TArray<FPendingMesh> Pending;
	INT PackageFiles[OUTPUT_FORMATS_MAX] = {};
	INT PackageWarnings = 0;
	FString FirstProblem; // the text of its first warning of its own
	INT NumPackages = 0;
	INT NumMeshes = 0;
	UBOOL AnyFolder = 0;
	UBOOL Failed = 0;
};
