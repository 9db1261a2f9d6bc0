// The command line, read once: its items, the switches with their values,
// and the packages it names. Everything after start-up takes what it needs
// from this reading; only the runtime's own switches (the log's command-line
// line, -warningsaserrors, -CPUSPEED=, -silent, -memstat) are still found by
// its search of appCmdLine.
//
// Items follow the C run time's convention: items are separated by blanks and
// tabs; a double-quoted text is part of one item, and inside it "" stands for
// one literal double quote; backslashes before a double quote follow the
// Windows rule (2n backslashes and a quote: n backslashes and the quote opens
// or closes; 2n+1: n backslashes and a literal quote); other backslashes are
// themselves. A line that the POSIX backend rebuilds from its arguments thus
// gives every argument back exactly.
//
// Which packages a line names depends on where it came from. A line rebuilt
// from the arguments the shell split (POSIX) names one package per item that
// is not a switch: the items are never joined again. A line as Windows hands
// it over may have been made by a drop or a shortcut with an unquoted path, so
// there, in this order of rules:
// - The separate items, when there are two or more that are not switches and
//   each names a file or is a pattern: the shell (or Explorer) split them, so
//   they are never merged back into one path.
// - The whole line, when it names a file (blanks and all, in double quotes or
//   not): folder names such as "UT - Maps" hold blanks and dashes. Then no
//   item of it is a switch.
// - The line without its switches, when that names a file: first without the
//   known switches (so that "C:\t\UT - Maps.pkg -gallery" keeps its dash),
//   then without every switch item. An unquoted path with blanks works before
//   and after switches.
// - Otherwise the list, as below.
// - A list in which no item names a file and no item is a pattern is read as
//   one path as it always was, without its known switches: up to the first
//   blank followed by '-' or '/' (appPackagePathFromCmdLine), beginning at
//   the first item that is not a switch when the line begins with an unknown
//   one; a quoted start with text glued to its closing quote is one item by
//   the C run time's rule. A run on one missing package thus reports what it
//   always did. A line of switches alone names no package.
//
// The list, on both systems: an item that begins with '-' (or, on Windows,
// with '/' and names no file) is a switch; an item whose last path component
// holds '*' or '?' stands for the files it matches, in name order (a pattern
// that matches nothing is reported and sets PatternFailed); every other item
// is a package, one that cannot be opened included. The first item "--" ends
// the switches: every item after it is a package (or a pattern), whatever it
// begins with, and the line is read as the list.
#pragma once

#include "Core.h"
#include "UnSwitches.h"

// Where a command line came from, which decides whether its text may be read
// as one path.
enum ECmdLineSource
{
	// The line as the system started the process with it (Windows).
	CMDLINE_AsGiven,
	// Rebuilt from the arguments a shell split (POSIX): one item each.
	CMDLINE_Arguments,
};

// The source of this system's process command line.
ECmdLineSource appCmdLineSource();

// Reads the command line after the program name (appCmdLineRest of the whole
// process command line: all of it, however long) into Out. Unknown switches,
// bad switch values and patterns that match nothing are reported on GWarn.
void appReadCmdLine(const TCHAR* CmdLine, FCmdLine& Out,
                    ECmdLineSource Source = appCmdLineSource());

// The items of a command line, quotes and escapes resolved; Starts and Ends,
// when given, receive where each item begins in CmdLine and where it ends.
void appCmdLineItems(const TCHAR* CmdLine, TArray<FString>& Items, TArray<INT>* Starts = nullptr,
                     TArray<INT>* Ends = nullptr);

// The whole line as one path: blanks and tabs at both ends dropped, then one
// pair of double quotes that encloses all of it.
FString appWholeCmdLinePath(const TCHAR* CmdLine);

// The package path within a command line as the tool has always read one: a
// path in double quotes is the text between them; otherwise the text up to
// the first blank directly followed by '-' or '/' (where switches begin), or
// the whole text. Blanks at its end are dropped.
FString appPackagePathFromCmdLine(const TCHAR* CmdLine);

// The folder that the line's last -out= names (empty: none, or an empty
// one), for placing the log before the line is read: items after "--" are
// packages.
FString appOutSwitchValue(const TCHAR* CmdLine, UBOOL& Given);

// Whether Path names a regular file that can be opened for reading.
UBOOL appIsFile(const TCHAR* Path);
// Whether an item of the list is a switch: it begins with '-', or on Windows
// with '/' and names no file.
UBOOL appIsSwitchItem(const FString& Item);
// Whether Name matches Pattern ('*' any run of characters, '?' exactly one),
// both folded as file names are.
UBOOL appMatchesWildcard(const FString& Pattern, const FString& Name);
