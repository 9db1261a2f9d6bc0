// The damage table both damaged-package suites read: one fixture, and rows of
// {field patched, value, what the loader makes of it with its reason, exit
// code of the tool}. DamagedPackage_test loads every row's package in process
// and checks the outcome and the reason; DamagedRun_test gives the same
// package to the built tool and checks its exit code, so that a patch and
// what it must lead to are written down once.
#pragma once

#include "PackageWriter.h"

#include <functional>
#include <string>
#include <vector>

// What the loader makes of a damaged fixture.
enum EDamageOutcome
{
	OUT_Invalid,    // "Invalid file", no tables
	OUT_AlphaFails, // Alpha not read, with the row's reason; Beta fine
	OUT_Fine,       // both meshes read
	OUT_NoAlpha,    // Alpha is not a mesh at all; Beta fine
	OUT_NoMeshes,   // tables read, nothing of class StaticMesh
	OUT_Fatal,      // the fatal error whose text is the row's reason
	// What becomes of Alpha depends on what the bytes a patch shifts happen to
	// hold; Beta is read all the same.
	OUT_BetaFine,
	// Depends on the shifted bytes as a whole: only the promises every damaged
	// package keeps (a defined end, bounded memory, output only in its folder).
	OUT_Any,
};

// One change to the fixture, and the text that names it in a failure.
struct FDamageEdit
{
	std::string What;
	std::function<void(FMeshDesc& Alpha)> EditMesh;
	std::function<void(FPackageWriter& Writer)> EditTables; // after every export was added
	std::function<void(FPackageImage& Image)> Patch;
};

struct FDamageRow
{
	FDamageEdit Edit;
	EDamageOutcome Outcome;
	// OUT_AlphaFails: the reason Alpha's warning gives; OUT_Fatal: the text the
	// fatal error starts with.
	const char* Reason;
	// Of the tool; -1 when it depends on the bytes a patch shifts.
	int ExitCode;
	INT V = 128;
	INT L = 29;

	// The edit, with the versions when they are not the usual ones.
	std::string Name() const;
};

// Alpha (a cube, whose last property has a 4-byte size field, with legacy
// chunks, nodes and section streams for the older layouts), Beta (a wedge),
// Gamma (another class, no data) and Delta (another class, data), in that
// export order, the tables before the data.
FPackageImage BuildDamageFixture(const FDamageEdit& Edit, INT V = 128, INT L = 29);
inline FPackageImage BuildDamageFixture(const FDamageRow& Row)
{
	return BuildDamageFixture(Row.Edit, Row.V, Row.L);
}

// Every row: the undamaged fixture in each version pair the rows use, then the
// summary, the name entries, references in the tables, the export records,
// property sizes and the counts in Alpha's data.
const std::vector<FDamageRow>& DamageTable();
