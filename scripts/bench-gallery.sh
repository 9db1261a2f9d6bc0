#!/usr/bin/env bash
# The gallery page and its 3D view in headless Chromium: page bytes (and the
# geometry's share), the time to open the page (and a copy without its
# geometry), and the time to open a view, on the sample, the 313-mesh
# generated package and the large bench package (tests/browser/gallery.bench.js).
#   scripts/bench-gallery.sh [--build DIR] [--runs N]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/native"
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
[ -x "$build/meshtool" ] && [ -x "$build/mkpackage" ] || { echo "no native build in $build"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/meshtool" "$work/"
cp "$root/samples/Sample.pkg" "$work/"
"$build/mkpackage" gallery "$work/Generated.pkg" 300 >/dev/null
"$build/mkpackage" bench "$work/Large.pkg" >/dev/null
for pkg in Sample Generated Large; do
  "$work/meshtool" "$work/$pkg.pkg" -gallery >/dev/null || true
done
node "$root/tests/browser/gallery.bench.js" --chromium "$(command -v chromium)" --runs "$runs" \
  "$work/Sample/index.html" "$work/Generated/index.html" "$work/Large/index.html"
