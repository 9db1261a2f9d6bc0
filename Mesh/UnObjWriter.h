// What one export run shares between the meshes it writes: the file names
// already taken (so that two meshes never overwrite each other's file), the
// text storage passed on from one mesh to the next, and whether anything could
// not be written whole.
#pragma once

#include "Core.h"

class FObjText;

// While it lives, the run is GExportRun: a mesh's Export has a fixed
// signature, so this is how each call of the run finds it. The run that was in
// progress before is restored when it ends, and its text storage released.
class FExportRun
{
public:
	FExportRun();
	~FExportRun();
	FExportRun(const FExportRun&) = delete;
	FExportRun& operator=(const FExportRun&) = delete;

	// The file name for a mesh that wants Wanted + ".obj": Wanted itself when
	// no earlier file of the run has it, else the first free Wanted_2,
	// Wanted_3, ... Names compare without regard to case (ASCII and Latin-1
	// capitals), as the Windows file system does.
	FString ClaimFileName(const FString& Wanted);

	// Set when a face was left out or a file or folder could not be written.
	UBOOL Failed = 0;
	// OBJ files saved whole.
	INT FilesWritten = 0;
	// The meshes of a run pass one text buffer on from one to the next, so that
	// each large text is not allocated anew; null until the first mesh.
	FObjText* Text = nullptr;

private:
	FExportRun* Outer;
	// File names of the run, folded; and per folded wanted name the first
	// suffix not yet tried.
	TMap<FString, INT> Taken;
	TMap<FString, INT> NextSuffix;
};

// The run in progress, or null outside an export run (then names are not
// made unique and failures are only reported).
extern FExportRun* GExportRun;

// The part of a file name taken from a mesh name: characters below U+0020 and
// < > : " / \ | ? * become '_', and a Windows device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, also before a first '.') gets a '_' in front, so that
// no name can leave the output folder or open a device.
FString appSafeFileName(const TCHAR* Name);

// A file name as the Windows file system compares it (ASCII and Latin-1
// capitals folded), for telling names apart that would be one file.
FString appFoldFileName(const FString& Name);
