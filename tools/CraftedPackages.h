// Small packages crafted against the loader's own data structures, and
// same-sized controls, for the damaged-run suite and the benchmarks:
// - a name table whose names all fall into the first chain of the name hash
//   (the hash is linear over GF(2), so three characters appended to any text
//   can steer it into any chain);
// - an export table ordered so that the middle element of every range the
//   export sort partitions is the greatest one left, which makes each
//   partition split off a single entry;
// - mesh names whose file names all fall into one bucket chain of the maps
//   (the same hash) at every size up to 65536 buckets.
// All are built through the package writer; only the export table of the
// last two is written here, because their names are many and all distinct.
#pragma once

#include "PackageWriter.h"

// Count distinct names of one length ("N0000001" and three more
// characters). Crafted: every name is in chain 0 of the name table; control:
// the same texts with the suffix "AAA", spread as chance spreads them.
TArray<FString> MakeChainNames(INT Count, UBOOL Crafted);

// The position of every export name's rank: the export at position p is given
// the Order[p]-th name in sorted order. Crafted: the adversary of the export
// sort; control: a shuffle (fixed seed).
TArray<INT> MakeExportOrder(INT Count, UBOOL Crafted);

// A cube mesh (Cube) and Count further names from MakeChainNames.
FPackageImage BuildChainNamesPackage(INT Count, UBOOL Crafted);
// Count exports without data (no class, so nothing is exported) named
// "E0000000" ... in the order of MakeExportOrder, after a cube mesh (Cube).
FPackageImage BuildExportOrderPackage(INT Count, UBOOL Crafted);

// Count distinct mesh names of one length ("M0000001" and four more
// characters). Crafted: the low 16 bits of the hash of every name + ".obj"
// are equal; control: the suffix "AAAA".
TArray<FString> MakeFileNameChainNames(INT Count, UBOOL Crafted);
// Count meshes of one triangle each, named by MakeFileNameChainNames.
FPackageImage BuildFileNameChainPackage(INT Count, UBOOL Crafted);
