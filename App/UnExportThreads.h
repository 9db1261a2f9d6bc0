// The export run on several threads. The runtime (its allocator, log, names
// and configuration) stays on the thread that runs main, and so does every
// decision with an order or shared state: the export order, file names and
// their collisions, which meshes have no text, every console and log line.
// Worker threads only take the middle step of each mesh's export
// (UnMeshExport.h): they walk its faces, write its files into temporary files
// beside their targets, in memory of their own, and put a file in place where
// none was before; the main thread finishes each mesh in export order and
// replaces existing files then, so the console, the log, the files and
// the exit code are those of the run on one thread. When the run ends early
// (a fatal error) or a worker's save fails, the files the workers put in
// place ahead of the reports are taken away again, so the folder is then too
// what the sequential run leaves.
#pragma once

#include "Core.h"

class FExportRun;
struct FExportEntry;

// The most threads an export run starts by default.
constexpr INT EXPORT_THREADS_DEFAULT_MAX = 16;
// The most that -threads=N sets.
constexpr INT EXPORT_THREADS_MAX = 64;

// The export's thread count for -threads=N, Asked being the text after the
// '=' (1 is the sequential run as it always was); with Asked null, the
// machine's hardware threads, at most EXPORT_THREADS_DEFAULT_MAX. A value
// below 1 or not a number is taken as 1; above EXPORT_THREADS_MAX, as that.
INT appExportThreads(const TCHAR* Asked);

// Exports Exports (sorted, their file names reserved in Run) into Inside
// (which ends in a separator) on Threads threads, the main one included in
// the count only as the one that reports.
void appExportOnThreads(TArray<FExportEntry>& Exports, const FString& Inside,
                        const TCHAR* PackageName, FExportRun& Run, INT Threads);
