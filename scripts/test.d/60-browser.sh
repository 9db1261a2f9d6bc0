#!/usr/bin/env bash
# The gallery page in a real browser: headless Chromium (Debian's chromium,
# driven by puppeteer-core from tests/browser, both installed by
# scripts/setup-debian.sh) opens the page of the sample package, of the sample
# under a name of characters HTML does not allow, and of a generated package
# of a few hundred meshes with hostile names, and of the sample cut short in a
# mesh, and checks every card, picture,
# link, the filter and the page's security policy, the 3D view of every card
# (WebGL through SwiftShader; once more with WebGL turned off), and the
# catalogue of a run over several packages: its search across them and its
# links to the cards (tests/browser/gallery.test.js).
# Before that html5lib (Debian's python3-html5lib) reads each page, which must
# hold no parse error, and the policy's hashes are checked against the page's
# style and script (tests/browser/page-check.py).
#   60-browser.sh [--screenshots DIR]   also saves the pictures the README shows
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${MESHTOOL_BUILD:-$root/build/native}"
[ -x "$build/meshtool" ] && [ -x "$build/mkpackage" ] || { echo "no native build in $build"; exit 1; }
[ -d "$root/tests/browser/node_modules/puppeteer-core" ] || { echo "puppeteer-core missing: run scripts/setup-debian.sh"; exit 1; }
command -v chromium >/dev/null || { echo "chromium missing: run scripts/setup-debian.sh"; exit 1; }
python=/usr/bin/python3
"$python" -c 'import html5lib' 2>/dev/null || { echo "html5lib missing: run scripts/setup-debian.sh"; exit 1; }

shots=()
if [ "${1-}" = --screenshots ]; then
  mkdir -p "$2"
  shots=(--screenshot "$2/gallery-sample.png" --screenshot "$2/gallery-rocks.png=rock"
    --view-screenshot "" --view-screenshot "$2/gallery-view.png=SM_Rock_012" --catalogue-screenshot "$2/gallery-catalogue.png=rock")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/meshtool" "$work/"
cp "$root/samples/Sample.pkg" "$work/"
"$build/mkpackage" gallery "$work/Generated.pkg" 300 >/dev/null
"$work/meshtool" "$work/Sample.pkg" -gallery >/dev/null
# The generated package has a face left out on purpose: exit code 2.
status=0
"$work/meshtool" "$work/Generated.pkg" -gallery >/dev/null || status=$?
[ "$status" = 2 ] || { echo "meshtool on the generated package: exit code $status, expected 2"; exit 1; }
# A package name with a C1 control, a noncharacter and a C0 control (which the
# folder name makes "_"), in UTF-8 whatever the locale.
odd="$(printf 'Odd\xc2\x85\xef\xbf\xbe\x01 name')"
cp "$root/samples/Sample.pkg" "$work/$odd.pkg"
"$work/meshtool" "$work/$odd.pkg" -gallery >/dev/null
odd_pages=("$work"/Odd*/index.html)
[ -f "${odd_pages[0]}" ] || { echo "no page for the package $odd.pkg"; exit 1; }
odd_folder="$(dirname "${odd_pages[0]}")"
# The sample cut short in its last mesh's data: that mesh could not be read,
# and its card says so (still four cards).
head -c "$(( $(stat -c %s "$root/samples/Sample.pkg") - 64 ))" "$root/samples/Sample.pkg" >"$work/Cut.pkg"
status=0
"$work/meshtool" "$work/Cut.pkg" -gallery >/dev/null || status=$?
[ "$status" = 2 ] || { echo "meshtool on the cut package: exit code $status, expected 2"; exit 1; }

# The catalogue of one run over packages in two folders, one of them no package.
mkdir -p "$work/game/Maps"
cp "$root/samples/Sample.pkg" "$work/game/Maps/Rocks.pkg"
cp "$work/Generated.pkg" "$work/game/Props.pkg"
cp "$work/Generated.pkg" "$work/game/Maps/Props.pkg"
printf 'not a package' >"$work/game/Broken.pkg"
status=0
(cd "$work" && ./meshtool -gallery -out=all "game/**/*.pkg" >/dev/null) || status=$?
[ "$status" = 2 ] || { echo "meshtool on the game folder: exit code $status, expected 2"; exit 1; }

"$python" "$root/tests/browser/page-check.py" "$work/Sample/index.html" "$work/Generated/index.html" \
  "$odd_folder/index.html" "$work/Cut/index.html" "$work/all/index.html" "$work/all/Maps/Rocks/index.html"

# 300 shapes and the 13 meshes the generator adds for the page's edge cases.
node "$root/tests/browser/gallery.test.js" --chromium "$(command -v chromium)" "${shots[@]}" \
  --catalogue "$work/all" "$work/Sample:4" "$work/Generated:313" "$odd_folder:4" "$work/Cut:4"
