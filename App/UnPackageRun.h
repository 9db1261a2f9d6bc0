// A run over the packages of one command line. Each package is loaded,
// exported into its own folder and released before the next, so that memory
// stays that of the largest package, not the sum. A run on one package does
// exactly what the tool always did for it.
#pragma once

#include "Core.h"
#include "UnPlatform.h"
#include "UnExport.h"

class FPackageRun
{
public:
	// Folders go under Root (the executable's folder in the tool).
	explicit FPackageRun(const FString& InRoot) : Root(InRoot) {}

	// Loads, exports and releases the package at Path. With Several set the
	// console names the package first. Only a file that opens as a package
	// gets a folder. A package whose folder name another package of the run
	// took goes into Name_2 (Name_3, ...), with a warning naming both.
	void Export(const FString& Path, UBOOL Several);

	const FString Root;
	// What each package's export run is asked for (threads, gallery, formats).
	FExportOptions Options;
	INT PackagesRead = 0; // loaded whole
	INT FilesWritten = 0;
	// The same per format, in the order of the format table.
	INT FilesPerFormat[OUTPUT_FORMATS_MAX] = {};
	// What the summary line says of the files: "5 meshes written" where one
	// format wrote files, else "5 OBJ, 5 GLB files written".
	FString WrittenText() const;
	// A package, a mesh, a folder or a file failed.
	UBOOL Failed = 0;

private:
	FString ClaimFolder(const FString& Wanted, const FString& Path);

	// Folder names of the run, folded as file names are, and the package that
	// took each.
	TMap<FString, FString> Taken;
};

// Whether the program should wait for a key before it ends: only when its
// console is a window of its own (Explorer opened it for a double-click or a
// drop, so it closes when the program ends) and standard input and output are
// both that console, and never with -nopause.
UBOOL appShouldPause(const FPlatConsoleFacts& Facts, UBOOL NoPause);
