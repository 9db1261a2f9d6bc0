#!/usr/bin/env bash
# The Windows zip as users get it: built by CPack from the win32 build, it
# holds the tool and the README, and the unpacked tool exports the sample
# under Wine with nothing else beside it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${MESHTOOL_WIN32_BUILD:-$root/build/win32}"
[ -f "$build/meshtool.exe" ] || { echo "no win32 build at $build"; exit 1; }

(cd "$build" && cpack -G ZIP >/dev/null)
zip="$build/meshtool-1.0.0-win32.zip"
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listing" = "README.md meshtool.exe " ] || { echo "unexpected zip contents: $listing"; exit 1; }

work=$(mktemp -d)
trap '"$build/wine-run.sh" --stop; rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
"$build/wine-run.sh" --start
"$build/wine-run.sh" "$work/meshtool.exe" "$root/samples/Sample.pkg" >"$work/console.txt"
for obj in Cube Pillar Plate Wedge; do
  cmp "$work/Sample/$obj.obj" "$root/tests/golden/Sample/$obj.obj"
done
grep -q "Log file closed" "$work/meshtool.log"
echo "zip ok: $listing"
