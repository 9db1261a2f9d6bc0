// What one export run shares between the meshes it writes: the formats it
// writes, the file names already taken (so that two meshes never overwrite
// each other's files), the gallery page when one is made, and the tallies.
#pragma once

#include "UnOutputFormat.h"
#include "UnFileName.h"

#include <map>
#include <set>
#include <string>

class FGallery;
class FSerObjectBase;

// The line after a warning that a file or folder could not be written: the
// system's own words for Code ("  Reason: There is not enough space on the
// disk."), shown and logged as the warning is, but no warning of its own.
// Nothing for 0, a failure that no system call gave.
void appLogFailureReason(DWORD Code);

// Why a mesh's files have another stem than its name: its name was too long
// for a file name and was shortened (Shortened), the stem was taken by an
// earlier mesh's files and got a number (Taken), or both.
const TCHAR* appRenamedReason(UBOOL Shortened, UBOOL Taken);
// The rename warning, naming every file of the mesh (FileNames, NumFiles of them).
void appWarnRenamed(const FStaticMesh& Mesh, const FString* FileNames, INT NumFiles,
                    UBOOL Shortened, UBOOL Taken);

// While it lives, the run is the mesh writer that meshes' exports forward to
// (GMeshExporter); the one that was in place before is put back when it ends.
class FExportRun final : public FMeshExporter
{
public:
	// Formats: those to write, in order; none: OBJ alone. Gallery: the page
	// the run's meshes get cards on, or null.
	explicit FExportRun(const FOutputFormat* const* Formats = nullptr, INT NumFormats = 0,
	                    FGallery* InGallery = nullptr);
	~FExportRun();
	FExportRun(const FExportRun&) = delete;
	FExportRun& operator=(const FExportRun&) = delete;

	// One mesh, decided, written and finished in a row.
	void ExportMesh(const FStaticMesh& Mesh, const FString& Folder,
	                const TCHAR* PackageName) override;

	// Before the first mesh is written, every mesh of the run that writes
	// files reserves its own stem, so that a mesh renamed for a taken name
	// never takes the name of a later mesh: with Rock, Rock and Rock_2 the
	// second Rock becomes Rock_3 and Rock_2 keeps Rock_2. Entries is anything
	// whose elements have an Object (the export table); other objects and
	// meshes without vertices or faces reserve nothing.
	template <class TEntries>
	void ReserveFileNames(const TEntries& Entries)
	{
		for (const auto& Entry : Entries)
			if (Entry.Object)
				ReserveFileNameOf(Entry.Object);
	}
	void ReserveFileNameOf(const FSerObjectBase* Object);

	// Whether ClaimStem would give Wanted its own (fitted) stem: whatever
	// any mesh reserves, as that only moves the suffixes of others.
	UBOOL OwnStemIsFree(const FString& Wanted) const;
	// The stem ClaimStem gives Wanted where that is free.
	FString OwnStem(const FString& Wanted) const { return appFitStem(Wanted, LongestExtension); }

	// The stem for a mesh that wants Wanted: shortened until its longest
	// file name fits (appFitStem), then itself when no earlier file of the
	// run has it with any of the run's extensions, else the first _2, _3,
	// ... that no mesh reserved and no earlier file took. The stem is taken
	// with every extension at once, so all of a mesh's files share it. Names
	// compare without regard to case (appFoldFileName), as the
	// Windows file system does.
	FString ClaimStem(const FString& Wanted);

	INT NumFormats() const { return FormatCount; }
	const FOutputFormat& Format(INT i) const { return *Formats[i]; }
	FGallery* Gallery() const { return TheGallery; }

	// Set when a face was left out or a file or folder could not be written.
	UBOOL Failed = 0;
	// Set when the folder could not be had (a link stands in its place that
	// cannot be removed): the meshes write no file at all.
	UBOOL NoFolder = 0;
	// The meshes whose arrays could not be read from their package after all.
	INT ReadFailed = 0;
	// Files saved whole, per format (in the run's order).
	INT FilesWritten[OUTPUT_FORMATS_MAX] = {};
	// All files saved whole.
	INT TotalFilesWritten() const;

private:
	// Whether Stem is free with every extension, and if so takes it.
	UBOOL TakeStem(const FString& Stem);
	// Whether an earlier file of the run has Stem with one of its extensions.
	UBOOL IsTaken(const FString& Stem) const;
	UBOOL IsReserved(const FString& Stem) const;

	FMeshExporter* Outer;
	const FOutputFormat* Formats[OUTPUT_FORMATS_MAX];
	INT FormatCount = 0;
	INT LongestExtension = 0; // in UTF-8 bytes
	FGallery* TheGallery;
	// Working memory of the thread that runs the sequential export.
	struct FMeshRoom* Room = nullptr;

	// File names of the run, folded: those written, those the meshes reserved
	// for themselves; and per folded wanted name the first suffix not yet tried.
	// Search trees and not hash maps: the names come from the package, and a
	// package can steer any number of them into one chain of the runtime's
	// string hash (it is linear), which would make every claim walk them all.
	// The folded texts compare exactly, as the maps' own comparison did.
	typedef std::u16string FFoldedName;
	std::set<FFoldedName> Taken;
	std::set<FFoldedName> Reserved;
	std::map<FFoldedName, INT> NextSuffix;
};

// Makes Exporter the mesh writer that meshes' exports forward to while it
// lives: a run over several packages has two export runs at once, and each
// is current while its own objects export.
class FCurrentMeshExporter
{
public:
	explicit FCurrentMeshExporter(FMeshExporter* Exporter) : Before(GMeshExporter)
	{
		GMeshExporter = Exporter;
	}
	~FCurrentMeshExporter() { GMeshExporter = Before; }
	FCurrentMeshExporter(const FCurrentMeshExporter&) = delete;
	FCurrentMeshExporter& operator=(const FCurrentMeshExporter&) = delete;

private:
	FMeshExporter* const Before;
};
