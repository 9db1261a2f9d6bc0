// Which packages a command line names.
//
// A line that names one file as a whole (blanks and all, in double quotes or
// not) is that one package: folder names such as "UT - Maps" hold blanks and
// dashes. Otherwise the line is a list of items, as Explorer passes several
// dropped files: a double-quoted text is one item, other items end at a blank,
// and backslashes before a double quote follow the Windows convention (2n
// backslashes and a quote: n backslashes and the quote opens or closes; 2n+1:
// n backslashes and a literal quote), so that a line the POSIX backend
// rebuilds from its arguments gives every argument back exactly.
#pragma once

#include "Core.h"

// The items of a command line, quotes and escapes resolved; Starts, when
// given, receives where each item begins in CmdLine.
void appCmdLineItems(const TCHAR* CmdLine, TArray<FString>& Items, TArray<INT>* Starts = nullptr);

// The whole line as one path: blanks at both ends dropped, then one pair of
// double quotes that encloses all of it.
FString appWholeCmdLinePath(const TCHAR* CmdLine);

// Whether Path names a regular file that can be opened for reading.
UBOOL appIsFile(const TCHAR* Path);
// Whether an item of the list is a switch: it begins with '-', or on Windows
// with '/' and names no file.
UBOOL appIsSwitchItem(const FString& Item);
// Whether a switch item of the line is Name (as appParseSwitch matches it). A
// path never is, whatever its folders are called, nor a line that names one
// file as a whole.
UBOOL appCmdLineHasSwitch(const TCHAR* CmdLine, const TCHAR* Name);

// The packages of a command line, in run order. The whole line when it names a
// file. Otherwise the list: an item that begins with '-' (or, on Windows, with
// '/' and names no file) is a switch, and one that nothing reads is reported
// on GWarn (see UnSwitches.h); an item whose last path component holds
// '*' or '?' stands for the files it matches, in name order (a pattern that
// matches nothing is reported on GWarn and sets PatternFailed); every other
// item is a package, one that cannot be opened included. A list in which no
// item names a file and no item is a pattern is read as one path as it always
// was (up to the first blank followed by '-' or '/', as the loader's rule
// says), so that a run on one missing package reports what it did before;
// when that path would begin with an unknown switch, the reading begins at the
// first item that is not a switch. A line of switches alone names no package.
void appPackagesFromCmdLine(const TCHAR* CmdLine, TArray<FString>& Packages, UBOOL& PatternFailed);
