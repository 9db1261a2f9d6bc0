#!/usr/bin/env bash
# GLB files read by outside glTF readers: the Khronos glTF validator (0 errors
# and 0 warnings; only the infos tests/gltf/check.mjs lists are allowed) and
# three.js's GLTFLoader in node (tests/gltf, npm packages at the versions its
# lockfile fixes), and Blender's glTF importer in one headless run, each
# import holding the file's vertices, faces and materials.
#   70-gltf.sh              the GLB files meshtool writes with -format=glb
#                           (and -format=obj,glb) for the samples, a generated
#                           package with hostile names, meshes of 65535 and
#                           65536 vertices and the damaged packages of the
#                           damaged-run suite; and the files the GLB unit tests
#                           make through the format (non-finite corners,
#                           points, names)
#   70-gltf.sh FOLDER...    the .glb files of these folders instead
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${MESHTOOL_BUILD:-$root/build/native}"
gltf="$root/tests/gltf"
[ -d "$gltf/node_modules/gltf-validator" ] && [ -d "$gltf/node_modules/three" ] \
  || { echo "gltf-validator or three missing: run scripts/setup-debian.sh"; exit 1; }
command -v blender >/dev/null || { echo "blender missing: run scripts/setup-debian.sh"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$#" -gt 0 ]; then
  folders=("$@")
else
  for tool in meshtool mkpackage tests/Glb_test tests/DamagedRun_test; do
    [ -x "$build/$tool" ] || { echo "no native build in $build ($tool)"; exit 1; }
  done
  # The tool writes its folders beside itself.
  cp "$build/meshtool" "$work/meshtool"
  "$build/mkpackage" gallery "$work/Generated.pkg" 40 >/dev/null
  "$build/mkpackage" wide-indices "$work/Wide.pkg" >/dev/null
  "$work/meshtool" -format=glb "$root/samples/Sample.pkg" "$root/samples/Legacy.pkg" \
    -nopause >/dev/null
  # The generated package holds meshes that lose faces on purpose: exit 2.
  status=0
  "$work/meshtool" -format=obj,glb "$work/Generated.pkg" "$work/Wide.pkg" -nopause >/dev/null \
    || status=$?
  [ "$status" = 2 ] || { echo "meshtool on the generated packages: exit code $status, not 2"; exit 1; }
  mkdir -p "$work/damaged" "$work/tests"
  MESHTOOL_GLB_DIR="$work/damaged" "$build/tests/DamagedRun_test" >/dev/null
  MESHTOOL_GLB_DIR="$work/tests" "$build/tests/Glb_test" >/dev/null
  folders=("$work/Sample" "$work/Legacy" "$work/Generated" "$work/Wide" "$work/damaged" "$work/tests")
  for folder in "${folders[@]}"; do
    ls "$folder"/*.glb >/dev/null 2>&1 || { echo "no GLB file in $folder"; exit 1; }
  done
fi

node "$gltf/check.mjs" "${folders[@]}"
blender -b --factory-startup --python "$gltf/blender_import.py" -- "${folders[@]}" 2>&1 \
  | grep -v -e '^Data are loaded' -e '^glTF import finished' -e '^$' -e '^Blender quit' \
  ; exit "${PIPESTATUS[0]}"
