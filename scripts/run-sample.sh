#!/usr/bin/env bash
# Builds the native tool and runs it on the sample package shipped in the
# repository (without a package while there is none). Exits with the tool's
# exit code.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup-debian.sh --native
cmake --preset native
cmake --build --preset native --target meshtool

sample=samples/Sample.pkg
status=0
if [ -f "$sample" ]; then
  build/native/meshtool "$sample" || status=$?
  # The OBJ files go into a folder beside the executable named after the
  # package, that is the file name up to its first dot.
  package=$(basename "$sample")
  package=${package%%.*}
  echo
  echo "OBJ files: $root/build/native/$package/"
  ls "build/native/$package" 2>/dev/null || true
else
  echo "No sample package ($sample) yet: running meshtool without one."
  build/native/meshtool || status=$?
fi
echo "Log file: $root/build/native/meshtool.log"
exit "$status"
