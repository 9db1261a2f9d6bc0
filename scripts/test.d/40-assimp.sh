#!/usr/bin/env bash
# A second, independent OBJ reader: assimp loads every OBJ file the native tool
# writes for the shipped samples. Any error, or a file it reads as empty, fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exe="${MESHTOOL_EXE:-$root/build/native/meshtool}"
[ -x "$exe" ] || { echo "no native build at $exe"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/"
status=0
for package in "$root"/samples/*.pkg; do
  "$work/meshtool" "$package" >/dev/null || { echo "meshtool failed on $package"; status=1; }
  name=$(basename "$package")
  name=${name%%.*}
  for obj in "$work/$name"/*.obj; do
    if ! out=$(assimp info "$obj" 2>&1); then
      echo "assimp could not read $obj:"; echo "$out"; status=1; continue
    fi
    if ! grep -Eq 'Faces: +[1-9]' <<<"$out" || ! grep -Eq 'Vertices: +[1-9]' <<<"$out"; then
      echo "assimp read no geometry from $obj:"; echo "$out"; status=1; continue
    fi
    echo "ok: $(basename "$obj") ($(grep -E 'Faces:' <<<"$out" | tr -s ' '))"
  done
done
exit $status
