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
