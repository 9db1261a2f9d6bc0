// The switches of the command line: the one table of every switch that is
// read from it, the requests that stand alone (help, version), and what the
// tool says about a switch nobody reads.
//
// A switch is an item of the command line that begins with '-' (or, on
// Windows, with '/' and names no file). It is known when the switch rule
// finds one of the table's names in it, right after a '-' or '/' and without
// regard to case, which is how the code that reads it will find it in the
// whole command line. A switch that is not known is reported and never
// becomes a package path.
#pragma once

#include "Core.h"

// One switch: Name as the switch rule looks for it; Shown and Meaning are its
// line in the help text (Shown null: read, but of no use to a user).
struct FKnownSwitch
{
	const TCHAR* Name;
	const TCHAR* Shown;
	const TCHAR* Meaning;
};

// What a command line asks for before any package is looked for: help or
// the version, each only as the only item of the line.
enum ECmdLineRequest
{
	REQUEST_Run,
	REQUEST_Help,
	REQUEST_Version,
};
ECmdLineRequest appCmdLineRequest(const TCHAR* CmdLine);

// Whether Item, taken as a switch, is one that something reads.
UBOOL appIsKnownSwitch(const FString& Item);

// Reports Item, a switch that is not known, on GWarn: a help or version form
// among other items, or a switch nobody reads. Nothing else is done with it.
void appReportUnknownSwitch(const FString& Item);

// The help text and the version line, on GWarn (the console and the log).
void appShowHelp();
void appShowVersion();
