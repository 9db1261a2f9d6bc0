#!/usr/bin/env bash
# GLB files read by outside glTF readers: the Khronos glTF validator (0 errors
# and 0 warnings; only the infos tests/gltf/check.mjs lists are allowed) and
# three.js's GLTFLoader in node (tests/gltf, npm packages at the versions its
# lockfile fixes), and Blender's glTF importer in one headless run, each
# import holding the file's vertices, faces and materials.
#   70-gltf.sh              the GLB files of the samples and of a generated
#                           package with hostile names (build/native/glbwrite),
#                           and every file the GLB unit tests make: generated
#                           meshes, names, damaged packages, a mesh of 65536
#                           vertices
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
  [ -x "$build/glbwrite" ] && [ -x "$build/mkpackage" ] && [ -x "$build/tests/Glb_test" ] \
    || { echo "no native build in $build"; exit 1; }
  mkdir -p "$work/samples" "$work/generated" "$work/tests"
  "$build/glbwrite" "$root/samples/Sample.pkg" "$work/samples" >/dev/null
  "$build/glbwrite" "$root/samples/Legacy.pkg" "$work/samples" >/dev/null
  "$build/mkpackage" gallery "$work/Generated.pkg" 40 >/dev/null
  "$build/glbwrite" "$work/Generated.pkg" "$work/generated" >/dev/null
  MESHTOOL_GLB_DIR="$work/tests" "$build/tests/Glb_test" >/dev/null
  folders=("$work/samples" "$work/generated" "$work/tests")
fi

node "$gltf/check.mjs" "${folders[@]}"
blender -b --factory-startup --python "$gltf/blender_import.py" -- "${folders[@]}" 2>&1 \
  | grep -v -e '^Data are loaded' -e '^glTF import finished' -e '^$' -e '^Blender quit' \
  ; exit "${PIPESTATUS[0]}"
