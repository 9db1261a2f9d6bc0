#!/usr/bin/env bash
# The Windows zip as users get it: built by CPack from the win32 build, it
# holds the tool and the README. The tool is stripped, its debug information
# stays in the build folder, it carries the version resource of the version
# CMake builds, the README has CR LF line ends, and the unpacked tool exports
# the sample under Wine with nothing else beside it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${MESHTOOL_WIN32_BUILD:-$root/build/win32}"
[ -f "$build/meshtool.exe" ] || { echo "no win32 build at $build"; exit 1; }
objdump=i686-w64-mingw32-objdump

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "no X.Y.Z project version in $build"; exit 1; }

(cd "$build" && cpack -G ZIP >/dev/null)
zip="$build/meshtool-$version-win32.zip"
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listing" = "README.md meshtool.exe " ] || { echo "unexpected zip contents: $listing"; exit 1; }

work=$(mktemp -d)
trap '"$build/wine-run.sh" --stop; rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
exe="$work/meshtool.exe"

# Stripped: no debug sections and no symbol table. The debug information is
# in the build folder, and the executable's debug link names that file.
sections=$("$objdump" -h "$exe")
if grep -q ' \.debug_' <<<"$sections"; then
  echo "meshtool.exe in the zip has debug sections:"
  grep ' \.debug_' <<<"$sections"
  exit 1
fi
if grep -q HAS_SYMS <<<"$("$objdump" -f "$exe")"; then
  echo "meshtool.exe in the zip has a symbol table"
  exit 1
fi
# The tests ran this very file; objdump follows its debug link only to a file
# whose checksum matches.
cmp "$exe" "$build/meshtool.exe" ||
  { echo "meshtool.exe in the zip is not the build folder's"; exit 1; }
"$objdump" --dwarf=follow-links --dwarf=info "$build/meshtool.exe" 2>&1 |
  grep -F "Contents of the .debug_info section (loaded from $build/meshtool.exe.debug)" >/dev/null ||
  { echo "meshtool.exe does not link to its debug information in $build/meshtool.exe.debug"; exit 1; }

# The version resource, read from the file itself.
python3 - "$exe" "$version" <<'PY'
import struct
import sys

path, version = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()


def fail(message):
    sys.exit(f"meshtool.exe in the zip: {message}")


def u16(at):
    return struct.unpack_from("<H", data, at)[0]


def u32(at):
    return struct.unpack_from("<I", data, at)[0]


pe = u32(0x3C)
if data[pe : pe + 4] != b"PE\0\0":
    fail("not a PE file")
section_count = u16(pe + 6)
optional = pe + 24
if u16(optional) != 0x10B:
    fail("not a PE32 image")
# Data directory 2 is the resource table.
rsrc_rva = u32(optional + 96 + 2 * 8)
if rsrc_rva == 0:
    fail("no resource table")
sections = []
table = optional + u16(pe + 20)
for index in range(section_count):
    at = table + 40 * index
    size, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
    sections.append((rva, max(size, raw_size), raw))


def offset(rva):
    for start, size, raw in sections:
        if start <= rva < start + size:
            return raw + rva - start
    fail(f"RVA {rva:#x} is in no section")


rsrc = offset(rsrc_rva)


def entries(directory):
    named, numbered = u16(directory + 12), u16(directory + 14)
    for index in range(named + numbered):
        ident, target = struct.unpack_from("<II", data, directory + 16 + 8 * index)
        yield ident, target


def subdirectory(directory, wanted=None):
    for ident, target in entries(directory):
        if (wanted is None or ident == wanted) and target & 0x80000000:
            return rsrc + (target & 0x7FFFFFFF)
    return None


# Type RT_VERSION (16), name 1, the first language.
version_names = subdirectory(rsrc, 16)
languages = version_names and subdirectory(version_names, 1)
if not languages:
    fail("no version resource")
_, leaf = next(entries(languages))
data_rva, data_size = struct.unpack_from("<II", data, rsrc + leaf)
info = offset(data_rva)
info_end = info + data_size


def align(at):
    return (at + 3) & ~3


def block(at):
    """One version block: its key, its value bytes and its child blocks."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end : key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6 : key_end].decode("utf-16-le")
    value_at = align(key_end + 2)
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_at : value_at + value_size]
    children = []
    child = align(value_at + value_size)
    while child < end:
        children.append(block(child))
        child = align(child + u16(child))
    return key, value, children


key, fixed, children = block(info)
if key != "VS_VERSION_INFO" or len(fixed) < 52 or fixed[:4] != struct.pack("<I", 0xFEEF04BD):
    fail("malformed version resource")
file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", fixed, 8)
major, minor, patch = (int(part) for part in version.split("."))
quad = (major << 16 | minor, patch << 16)
if (file_ms, file_ls) != quad or (product_ms, product_ls) != quad:
    fail(f"fixed versions {file_ms:#x}.{file_ls:#x}/{product_ms:#x}.{product_ls:#x}, "
         f"not {version}.0")

strings = {}
for child_key, _, tables in children:
    if child_key == "StringFileInfo":
        for _, _, values in tables:
            for name, text, _ in values:
                strings[name] = text.decode("utf-16-le").rstrip("\0")
expected = {"FileVersion": version, "ProductVersion": version, "ProductName": "meshtool"}
for name, text in expected.items():
    if strings.get(name) != text:
        fail(f"version string {name} is {strings.get(name)!r}, not {text!r}")
if not strings.get("FileDescription"):
    fail("no FileDescription")
if not strings.get("LegalCopyright", "").startswith("Copyright (C) "):
    fail(f"LegalCopyright is {strings.get('LegalCopyright')!r}")
PY

# The README: the repository's text with every line ended by CR LF.
if grep -q $'\r' "$root/README.md"; then
  echo "README.md in the repository has CR line ends"
  exit 1
fi
cmp "$work/README.md" <(sed 's/$/\r/' "$root/README.md") ||
  { echo "README.md in the zip is not the repository's README with CR LF line ends"; exit 1; }

"$build/wine-run.sh" --start
"$build/wine-run.sh" "$exe" "$root/samples/Sample.pkg" >"$work/console.txt"
for obj in Cube Pillar Plate Wedge; do
  cmp "$work/Sample/$obj.obj" "$root/tests/golden/Sample/$obj.obj"
done
grep -q "Log file closed" "$work/meshtool.log"
echo "zip ok: $listing($(stat -c %s "$exe") byte meshtool.exe $version, stripped, CR LF README)"
