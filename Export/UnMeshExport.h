// The export of one mesh, in three steps, so that the middle one can run on
// any thread while the order of everything the run shows stays that of the
// export table:
// - decide (the runtime's thread, in export order): the stem claimed, the
//   files to write and where each one's save lands;
// - write (any thread): the facts walked, each format written into its save,
//   a new file put in place, the gallery's picture drawn;
// - finish (the runtime's thread, in export order): the log and console
//   lines, the saves that replace a file put in place, the tallies, the card.
// The sequential run calls the three in a row; the threaded run calls the
// same three, the middle one on its workers.
#pragma once

#include "UnExportRun.h"
#include "UnGallery.h"
#include "UnFileSave.h"
#include "UnMeshView.h"

#include <cstdlib>
#include <optional>

// One file of a mesh's export.
struct FMeshFile
{
	FString FileName; // stem and extension
	FString Path;     // as reports name it

	// The write step's part. The save is made there (it takes only the C
	// library heap) and committed in the finish where it could not be put in
	// place at once.
	std::optional<FFileSave> Save;
	// Nothing may be saved at Path (a folder, device or pipe stands there):
	// the save fails as any other does.
	UBOOL Refused = 0;
	UBOOL Failed = 0; // the file could not be written whole
	// The finish's part: whether it was saved whole, and its bytes then.
	UBOOL Saved = 0;
	SQWORD Bytes = 0;
	// Faces of the mesh that the format could not hold (FFormatRoom).
	INT TrianglesLeftOut = 0;
	// The system's code for what failed the save or refused it, 0 for none.
	DWORD Error = 0;
	// The file is in place already: its target did not exist, so taking it
	// away again gives the folder back as it was.
	UBOOL InPlace = 0;
};

// Working memory of one thread that writes meshes: the C library heap only.
struct FMeshRoom
{
	FMeshRoom() = default;
	~FMeshRoom();
	FMeshRoom(const FMeshRoom&) = delete;
	FMeshRoom& operator=(const FMeshRoom&) = delete;
	FFormatRoom Formats[OUTPUT_FORMATS_MAX];
	// The run's threads, of which a huge mesh's reads may take helpers.
	INT Threads = 1;
	FGalleryPicture* Picture = nullptr;
	// Where the gallery's picture and its PNG file come from; tests make it
	// fail.
	void* (*Malloc)(size_t) = malloc;
};

struct FMeshExport
{
	FMeshExport() = default;
	~FMeshExport();
	FMeshExport(const FMeshExport&) = delete;
	FMeshExport& operator=(const FMeshExport&) = delete;

	const FStaticMesh* Mesh = nullptr;
	// No vertices or no faces: no file, only a warning.
	UBOOL HasFaces = 0;
	FMeshFacts Facts;
	FString Stem;
	UBOOL Shortened = 0; // its name was too long for a file name: the stem is cut
	UBOOL Renamed = 0;   // the stem its name fits to was taken: it got a number
	// The arrays the loader left in the file could not be read: no files.
	UBOOL ReadFailed = 0;
	INT NumFiles = 0; // one per format of the run, in its order
	FMeshFile Files[OUTPUT_FORMATS_MAX];
	// The card's picture for the gallery, drawn by the write step: Png on
	// the C library's heap, null when none was drawn.
	UBOOL Drawn = 0;
	BYTE* Png = nullptr;
	// The geometry of the card's 3D view, encoded with the picture.
	FMeshViewData View;
	FGalleryDrawn Picture;
};

// Folder ends in a separator.
void appDecideMeshExport(FExportRun& Run, const FStaticMesh& Mesh, const FString& Folder,
                         FMeshExport& Job);
// Asks the file system whether the job's file names stand free, before it
// is written: threads that write many files into one folder then find the
// answers cached instead of waiting for the folder. Only warms: the save
// asks again and takes its own answer. Leaves the last error as it was; any
// thread.
void appProbeMeshFiles(const FMeshExport& Job);
// The same for one path.
void appProbeFile(const TCHAR* Path);
// Reads the run, touches nothing of the runtime's state: any thread.
void appWriteMeshExport(const FExportRun& Run, FMeshExport& Job, FMeshRoom& Room);
void appFinishMeshExport(FExportRun& Run, FMeshExport& Job);
// The finish of a mesh that could not be read when its package loaded (Reason,
// as the load's warning gave it): the gallery's card. The runtime's thread.
void appFinishUnreadMesh(FExportRun& Run, const TCHAR* Name, const TCHAR* Reason);
// Takes back what the write step left of a job that will not be finished:
// its temporary files, and the files it put in place early (no file was
// there before them).
void appAbandonMeshExport(FMeshExport& Job);
