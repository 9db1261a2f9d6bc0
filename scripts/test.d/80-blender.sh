#!/usr/bin/env bash
# The Blender add-on: its Python passes pyflakes (Debian's pyflakes3), its zip
# (scripts/pack-blender.sh, from the native and the win32 build) holds what
# it must, and Blender in background mode installs that zip, enables it and
# imports packages through it (tests/blender/addon_test.py): the samples, a
# package of hostile names and one of a hostile file name, damaged packages
# beside a good one, the options, a missing executable and a cancelled run.
# Blender's user folders and the temporary folders are fresh ones of the run,
# so nothing is written into the tree or the user's Blender setup.
#   80-blender.sh [--screenshot FILE]   also renders the README's picture of
#                                       an import (workbench engine) into FILE
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${MESHTOOL_BUILD:-$root/build/native}"
command -v blender >/dev/null || { echo "blender missing: run scripts/setup-debian.sh"; exit 1; }
python=/usr/bin/python3
"$python" -m pyflakes --version >/dev/null 2>&1 || { echo "pyflakes missing: run scripts/setup-debian.sh"; exit 1; }
"$python" -c 'import jsonschema' 2>/dev/null || { echo "jsonschema missing: run scripts/setup-debian.sh"; exit 1; }
[ -x "$build/mkpackage" ] || { echo "no native build in $build"; exit 1; }
screenshot=
if [ "${1-}" = --screenshot ]; then
  screenshot="$(realpath -m "$2")"
fi

"$python" -m pyflakes "$root/blender/meshtool_import" "$root/tests/blender"

zip=$("$root/scripts/pack-blender.sh")
listing=$("$python" -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())), end=" ")' "$zip")
expected="meshtool_import/__init__.py meshtool_import/bin/meshtool meshtool_import/bin/meshtool.exe \
meshtool_import/blender_manifest.toml meshtool_import/run.py meshtool_import/scene.py meshtool_import/ui.py "
[ "$listing" = "$expected" ] || { echo "unexpected zip contents: $listing"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/packages" "$work/tmp" "$work/scripts" "$work/config"
packages="$work/packages"
cp "$root/samples/Sample.pkg" "$root/samples/Legacy.pkg" "$packages/"
# Damaged: the sample cut short (its first two meshes still whole), and a
# file that is no package at all.
head -c 1500 "$root/samples/Sample.pkg" >"$packages/Cut.pkg"
printf 'not a package\n' >"$packages/Bad.pkg"
# Mesh names with controls, non-ASCII letters, markup and twins in other
# capitals; and a package name with a C1 control, a noncharacter and a C0
# control, in UTF-8 whatever the locale.
"$build/mkpackage" gallery "$packages/Hostile.pkg" 3 >/dev/null
cp "$root/samples/Sample.pkg" "$packages/$(printf 'Odd\xc2\x85\xef\xbf\xbe\x01 name').pkg"
# Large enough that a run over the three is still going when it is cancelled.
for i in 0 1 2; do
  "$build/mkpackage" bench "$packages/Big$i.pkg" --size-mb 100 --seed "$i" >/dev/null
done

status=0
TMPDIR="$work/tmp" BLENDER_USER_SCRIPTS="$work/scripts" BLENDER_USER_CONFIG="$work/config" \
  blender -b --factory-startup --python-exit-code 1 --python "$root/tests/blender/addon_test.py" -- \
  "$zip" "$packages" "$root/tests/golden" "$root/docs/report.schema.json" >"$work/blender.txt" 2>&1 \
  || status=$?
grep -v -e '^Data are loaded' -e '^glTF import finished' -e '^$' -e '^Blender quit' \
  -e '^OBJ import of ' -e '^Blender 3\.' -e '^Read prefs' -e '^addon_utils.disable: ' "$work/blender.txt" || true
[ "$status" = 0 ] || { echo "the add-on's tests in Blender failed (exit code $status)"; exit 1; }
grep -q '^[0-9]* passed, 0 failed' "$work/blender.txt" || { echo "the add-on's tests did not finish"; exit 1; }

if [ -n "$screenshot" ]; then
  "$build/mkpackage" gallery "$packages/Rocks.pkg" 12 >/dev/null
  TMPDIR="$work/tmp" BLENDER_USER_SCRIPTS="$work/scripts" BLENDER_USER_CONFIG="$work/config" \
    blender -b --factory-startup --python-exit-code 1 --python "$root/tests/blender/screenshot.py" -- \
    "$screenshot" "$packages/Sample.pkg" "$packages/Legacy.pkg" "$packages/Rocks.pkg" >"$work/shot.txt" 2>&1 \
    || { cat "$work/shot.txt"; exit 1; }
  grep '^rendered ' "$work/shot.txt"
fi
