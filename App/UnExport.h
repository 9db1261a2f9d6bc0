// The export run: the package's folder beside the executable, the export table
// in order of object name, and every object asked to write itself.
#pragma once

#include "UnLinker.h"

// Set by the last ExportAll when a face was left out, or the folder or an OBJ
// file could not be written.
extern UBOOL GExportFailed;

// Orders entries by the text of their object names, letters A to Z folded to
// lower case. Not stable: equal names end in the order this particular
// quicksort leaves them, which decides whose file a duplicate name overwrites
// or renames, so it must not be replaced by another sort.
void appSortExportTable(TArray<FExportEntry>& Table);
