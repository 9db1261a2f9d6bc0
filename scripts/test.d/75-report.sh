#!/usr/bin/env bash
# The run report (-report=FILE) and the output folder (-out=DIR) through the
# real program, native and the Windows build under Wine: every report checked
# against docs/report.schema.json with Debian's python3-jsonschema, against
# the files on disk, 1 against 8 threads, and the two builds against each other.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
native="${MESHTOOL_BUILD:-$root/build/native}"
win32="${MESHTOOL_WIN32_BUILD:-$root/build/win32}"
[ -x "$native/meshtool" ] && [ -x "$native/mkpackage" ] || { echo "no native build in $native"; exit 1; }
python=/usr/bin/python3
"$python" -c 'import jsonschema' 2>/dev/null || { echo "python3-jsonschema missing: run scripts/setup-debian.sh"; exit 1; }

args=(--meshtool "$native/meshtool" --mkpackage "$native/mkpackage")
if [ -f "$win32/meshtool.exe" ] && [ -x "$win32/wine-run.sh" ]; then
  "$win32/wine-run.sh" --start
  trap '"$win32/wine-run.sh" --stop' EXIT
  args+=(--wine "$win32/wine-run.sh" --exe "$win32/meshtool.exe")
fi
"$python" "$root/tests/report/check-reports.py" "${args[@]}"
