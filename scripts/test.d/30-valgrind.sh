#!/usr/bin/env bash
# One end-to-end run under valgrind's memcheck, on a copy of the tool and of
# the sample package in a scratch folder: no invalid access, no use of an
# uninitialised value, no leak, and the run itself succeeds.
#
# Two builds are checked. The shipped one (build/native) keeps its pooled
# allocator, so memcheck sees the pools but not the blocks inside them; a
# second build of the same sources sends every block to the C library's heap
# (MESHTOOL_SYSTEM_MALLOC), where memcheck sees each one with its exact size.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
native="${MESHTOOL_EXE:-build/native/meshtool}"
heap_build="${MESHTOOL_VALGRIND_BUILD:-build/valgrind}"
[ -x "$native" ] || { echo "no native build at $native"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! { cmake --preset native -B "$heap_build" \
         -DMESHTOOL_SYSTEM_MALLOC=ON -DMESHTOOL_BUILD_TESTS=OFF -DMESHTOOL_BUILD_BENCH=OFF \
       && cmake --build "$heap_build" --target meshtool ${MESHTOOL_JOBS:+--parallel "$MESHTOOL_JOBS"}; } \
     >"$work/build.log" 2>&1; then
  echo "valgrind: the build with every block on the C heap failed:"
  tail -40 "$work/build.log"
  exit 1
fi
status=0
for exe in "$native" "$heap_build/meshtool"; do
  rm -rf "$work/run"
  mkdir "$work/run"
  cp "$exe" "$work/run/meshtool"
  cp samples/Sample.pkg "$work/run/"
  code=0
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes --quiet \
    "$work/run/meshtool" "$work/run/Sample.pkg" >"$work/run/console.txt" 2>"$work/run/valgrind.txt" || code=$?
  if [ "$code" -ne 0 ]; then
    echo "valgrind: $exe exited with $code"
    cat "$work/run/valgrind.txt" "$work/run/console.txt"
    status=1
    continue
  fi
  count=$(find "$work/run/Sample" -name '*.obj' | wc -l)
  if [ "$count" -eq 0 ]; then
    echo "valgrind: $exe wrote no OBJ file"
    status=1
    continue
  fi
  echo "ok: $exe, clean under memcheck, $count OBJ files"
done
exit $status
