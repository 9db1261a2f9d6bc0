#!/usr/bin/env bash
# Installs everything meshtool's builds and tests need on Debian 12 (bookworm):
# the native and clang toolchains, GoogleTest, Google Benchmark, the i686
# mingw-w64 cross compiler, 32-bit Wine, for the browser test of the gallery
# page Chromium, html5lib, Node.js and puppeteer-core (from the npm registry,
# at the version tests/browser/package-lock.json fixes, into
# tests/browser/node_modules), the character database that the file-name
# case table is checked against; for the GLB readers' test Blender with numpy
# for its glTF importer, and the glTF validator and three.js (from npm, at the
# versions tests/gltf/package-lock.json fixes); for the Blender add-on's test
# pyflakes. Safe to run again: when everything is present
# it only checks and returns.
#   setup-debian.sh            everything (what scripts/test-all.sh needs)
#   setup-debian.sh --native   only what the native preset needs
set -euo pipefail

native_packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev)
packages=(
  "${native_packages[@]}"
  clang libclang-rt-14-dev llvm
  googletest
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev
  wine wine32:i386
  valgrind libtinyobjloader-dev assimp-utils zip python3 python3-jsonschema clang-format
  chromium python3-html5lib
  pyflakes3
  unicode-data
)
# Node.js may come from elsewhere than Debian; then its own npm stays.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
browser=1
case "${1-}" in
  --native) packages=("${native_packages[@]}"); browser=0 ;;
  "") ;;
  *) echo "usage: setup-debian.sh [--native]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup-debian.sh: needs root or sudo to install packages" >&2
  exit 1
fi

missing=()
for package in "${packages[@]}"; do
  # dpkg -s reports "Status: install ok installed" only for a complete install.
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$package")
  fi
done

# The npm packages of the browser test and of the GLB readers' test, exactly
# as locked, each into its own folder; a copy of the lockfile there tells that
# the installed packages are those.
install_npm_folder() {
  local dir
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/$1"
  if cmp -s "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json"; then
    return 0
  fi
  echo "setup-debian.sh: installing the npm packages of tests/$1"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json"
}
install_browser_driver() {
  [ "$browser" = 1 ] || return 0
  install_npm_folder browser
  install_npm_folder gltf
}

# Blender's glTF importer needs numpy. Other sessions may hold the package
# lock, hence the wait.
install_gltf_readers() {
  [ "$browser" = 1 ] || return 0
  if dpkg-query -W -f='${Status}' blender 2>/dev/null | grep -q 'ok installed' \
    && dpkg-query -W -f='${Status}' python3-numpy 2>/dev/null | grep -q 'ok installed'; then
    return 0
  fi
  echo "setup-debian.sh: installing blender python3-numpy"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends blender python3-numpy
}

if [ "${#missing[@]}" -eq 0 ]; then
  install_gltf_readers
  install_browser_driver
  echo "setup-debian.sh: all packages present"
  exit 0
fi
echo "setup-debian.sh: installing ${missing[*]}"

export DEBIAN_FRONTEND=noninteractive
apt_options=(-o DPkg::Lock::Timeout=600 -y -q --no-install-recommends
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)

# wine32 comes from the i386 architecture.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install "${apt_options[@]}" "${missing[@]}"
install_gltf_readers
install_browser_driver
echo "setup-debian.sh: done"
