// File names as Windows' file systems tell them apart: two names are one file
// when they are equal after each UTF-16 code unit is replaced by its upper-case
// form from the volume's upcase table. That table is the Unicode simple
// uppercase mapping of the units (no unit becomes two, nothing depends on the
// language), so the fold is the same on every target and a name that would
// clash on Windows clashes everywhere.
//
// Upper case, not lower: the two differ for a few letters, and only upper case
// gives Windows' answer. U+03C2 (final sigma) is one file with U+03A3 and
// U+03C3; U+0130, U+1E9E and the Kelvin sign U+212A are files of their own,
// apart from "i", U+00DF and "k".
//
// The mapping is a table of runs generated from the character database by
// tools/upcase-table.py (Core/UnFileNameTable.cpp); where a Windows version's
// table lacks a pair the database has, the fold still joins the two names:
// a name that Windows would keep apart then takes Name_2, which costs nothing,
// where the other way round one file would replace another.
#pragma once

#include "Core.h"
#include "UnTemplate.h"

// The unit that C stands for when file names are compared: its simple upper
// case, or C itself for a capital, a letter without case, a digit or either
// half of a surrogate pair.
TCHAR appFoldFileChar(TCHAR C);

// Every Step-th unit from First to Last (Step 1 or 2) becomes itself plus
// Delta (modulo 0x10000); the units a run of step 2 passes over stay
// themselves. Runs are sorted and do not overlap.
struct FUpcaseRun
{
	_WORD First, Last, Delta;
	BYTE Step;
};
extern const FUpcaseRun GUpcaseRuns[];
extern const INT GNumUpcaseRuns;

/*-----------------------------------------------------------------------------
	The rules every file and folder name of the run follows.
-----------------------------------------------------------------------------*/

// The part of a file name taken from a mesh name: characters below U+0020 and
// < > : " / \ | ? * become '_', and a Windows device name (CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9 and COM/LPT with the superscript digits
// 1 to 3; also before a first '.' and with blanks after the name) gets a '_'
// in front, so that no name can leave the output folder or open a device, and
// the names are the same on every platform.
FString appSafeFileName(const TCHAR* Name);

// A file name as the Windows file system compares it (every unit in upper
// case), for telling names apart that would be one file.
FString appFoldFileName(const FString& Name);

// The longest file name: 255 UTF-8 bytes, the limit of Linux file systems.
// Windows allows 255 UTF-16 units, which a name within this limit never
// exceeds, so the one rule gives the same names on both targets.
constexpr INT FILE_NAME_MAX_BYTES = 255;
// A file name's length in UTF-8 bytes (a lone surrogate as the three of U+FFFD).
INT appFileNameBytes(const TCHAR* Name, INT Len);
// The longest start of Stem (never half a surrogate pair) that leaves room
// for Rest within FILE_NAME_MAX_BYTES.
FString appFitStem(const FString& Stem, INT RestBytes);

// The name of a package's output folder: the package name made safe as file
// names are (characters, device names) and without the blanks and dots at its
// end, which Windows drops from a name it creates, so that the folder created
// is the folder written into. Empty when nothing is left ("", "..", ". .").
FString appPackageFolderName(const FString& PackageName);

// Path as a whole path: one that is relative goes under the current folder,
// and "." parts and doubled separators go, so that two names of one file
// compare equal once folded.
FString appAbsolutePath(const FString& Path);
