// The switches of the command line: the one table of every switch that is
// read from it, the requests that stand alone (help, version), what the tool
// says about a switch nobody reads, and the texts that explain the tool.
//
// A switch is an item of the command line that begins with '-' (or, on
// Windows, with '/' and names no file). It is known when the switch rule
// finds one of the table's names in it, right after a '-' or '/' and without
// regard to case. A switch that is not known is reported and never becomes a
// package path.
#pragma once

#include "Core.h"
#include "UnExport.h"

// What a command line asks for before any package is looked for: help or
// the version, each only as the only item of the line.
enum ECmdLineRequest
{
	REQUEST_Run,
	REQUEST_Help,
	REQUEST_Version,
};

// The one reading of a command line.
struct FCmdLine
{
	ECmdLineRequest Request = REQUEST_Run;
	// The packages, in run order.
	TArray<FString> Packages;
	// Per package, when a "**" pattern found any: the folders between the
	// pattern's root and the package, made safe and each followed by a
	// separator (empty for a package found otherwise). The package's own
	// folder goes there, below the executable's. Empty without "**".
	TArray<FString> Subfolders;
	// A pattern matched nothing.
	UBOOL PatternFailed = 0;
	// A switch's value cannot be followed (an unknown format, a thread count
	// out of range): the run ends with exit code 2 before anything is written.
	UBOOL BadSwitch = 0;
	// -nopause.
	UBOOL NoPause = 0;
	// What every export run is asked for: -threads=N (else the machine's
	// default), -gallery, -format=LIST (empty: OBJ alone).
	FExportOptions Export;
	// -threads= was read (given twice, the last one counts).
	UBOOL ThreadsGiven = 0;
	// -noprogress, and the hidden -progressafter=MS that tests start the
	// progress line with at once.
	UBOOL NoProgress = 0;
	INT ProgressAfterMs = 500;
	// -out=DIR and -report=FILE as given; empty: not asked for.
	FString Out;
	FString Report;
};

// Who reads a switch of the table.
enum ESwitchKind
{
	// The one reading of the command line (appReadCmdLine) takes it from its
	// switch item into FCmdLine.
	SWITCH_CmdLine,
	// The runtime finds it with its own search of the whole of appCmdLine
	// (appParseSwitch and its kin); the table only knows it, so that it is
	// not reported.
	SWITCH_Runtime,
	// Its value is a path: it is read only where the item begins with it,
	// and nothing else is looked for in that item, as a path may hold
	// "/out=" or "-gallery" of its own.
	SWITCH_PathValue,
};

// One switch: Name as the switch rule looks for it; Shown and Meaning are its
// line in the help text (Shown null: read, but of no use to a user; Meaning
// null: MeaningOf makes it from the tool's tables); Read takes its value
// (the text after the name) into the line read (null: the runtime's).
struct FKnownSwitch
{
	const TCHAR* Name;
	ESwitchKind Kind;
	const TCHAR* Shown;
	const TCHAR* Meaning;
	void (*Read)(const TCHAR* Value, FCmdLine& Line);
	FString (*MeaningOf)() = nullptr;
};

// Whether Item, taken as a switch, is one that something reads.
UBOOL appIsKnownSwitch(const FString& Item);

// Reads Item, a switch item, into Line: every command-line switch of the table
// that the rule finds in it sets its part of Line (a value switch given twice
// counts the last time; each value is checked). A switch that is not known is
// reported (appReportUnknownSwitch); a format name that is not known, or a
// thread count that is not a whole number from 1 to EXPORT_THREADS_MAX, as
// well, and that one sets Line.BadSwitch.
void appReadSwitch(const FString& Item, FCmdLine& Line);

// Reports Item, a switch that is not known, on GWarn: a help or version form
// among other items, or a switch nobody reads. Nothing else is done with it.
void appReportUnknownSwitch(const FString& Item);

// Whether Item, as the only item of a line, asks for the help text or the
// version.
UBOOL appIsHelpForm(const FString& Item);
UBOOL appIsVersionForm(const FString& Item);

// Whether the table of output formats holds one of that name (lower case).
UBOOL appIsKnownFormat(const FString& Name);

// The help text, the short hint for a line that names no package, and the
// version line, on GWarn (the console and the log).
void appShowHelp();
void appShowUsage();
void appShowVersion();
