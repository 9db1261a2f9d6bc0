#!/usr/bin/env bash
# The progress line through the native program, with standard error on a
# pseudo-terminal: it stands, fits the terminal's width, is erased at the
# end and never changes the console's other lines or the log; redirected, or
# with -noprogress, it never appears.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
native="${MESHTOOL_BUILD:-$root/build/native}"
[ -x "$native/meshtool" ] || { echo "no native build in $native"; exit 1; }
/usr/bin/python3 "$root/tests/progress/check-progress.py" --meshtool "$native/meshtool"
