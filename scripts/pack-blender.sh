#!/usr/bin/env bash
# Packs the Blender add-on blender/meshtool_import into
# build/win32/meshtool-blender-<version>.zip, beside the Windows zip: the
# add-on's Python files, its extension manifest, and in its bin/ folder the
# Windows tool of build/win32 (stripped already) and the Linux tool of
# build/native (stripped for the zip). Blender installs the zip as it is,
# through Edit > Preferences > Add-ons > Install (3.3 to 4.1) or as an
# extension from disk (4.2 and later).
#   pack-blender.sh     prints the zip's path
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
win32="${MESHTOOL_WIN32_BUILD:-$root/build/win32}"
native="${MESHTOOL_BUILD:-$root/build/native}"
[ -f "$win32/meshtool.exe" ] || { echo "no win32 build at $win32" >&2; exit 1; }
[ -x "$native/meshtool" ] || { echo "no native build at $native" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win32/CMakeCache.txt")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "no X.Y.Z project version in $win32" >&2; exit 1; }
native_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
[ "$native_version" = "$version" ] ||
  { echo "the native build is of version $native_version, the win32 build of $version" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strip --strip-all -o "$work/meshtool" "$native/meshtool"
zip="$win32/meshtool-blender-$version.zip"
/usr/bin/python3 - "$root/blender/meshtool_import" "$win32/meshtool.exe" "$work/meshtool" \
  "$version" "$zip" <<'PY'
import os
import re
import sys
import zipfile

addon, windows_tool, linux_tool, version, zip_path = sys.argv[1:]

# The add-on states its version twice, for the two ways Blender reads it;
# both must be the tool's.
init = open(os.path.join(addon, "__init__.py"), encoding="utf-8").read()
stated = re.search(r'"version": \((\d+), (\d+), (\d+)\)', init)
manifest = open(os.path.join(addon, "blender_manifest.toml"), encoding="utf-8").read()
listed = re.search(r'^version = "([^"]+)"', manifest, re.M)
if not stated or ".".join(stated.groups()) != version or not listed or listed.group(1) != version:
    sys.exit("the add-on's bl_info and blender_manifest.toml must both give version %s" % version)


def add(archive, source, name, mode):
    info = zipfile.ZipInfo.from_file(source, name)
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    with open(source, "rb") as data:
        archive.writestr(info, data.read())


with zipfile.ZipFile(zip_path + ".new", "w") as archive:
    for name in sorted(os.listdir(addon)):
        if name.endswith(".py") or name == "blender_manifest.toml":
            add(archive, os.path.join(addon, name), "meshtool_import/" + name, 0o644)
    add(archive, windows_tool, "meshtool_import/bin/meshtool.exe", 0o755)
    add(archive, linux_tool, "meshtool_import/bin/meshtool", 0o755)
os.replace(zip_path + ".new", zip_path)
PY
echo "$zip"
