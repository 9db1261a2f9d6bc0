#!/usr/bin/env bash
# The file-name case table in Core/UnFileNameTable.cpp is what the character
# database gives: tools/upcase-table.py regenerates it in memory and compares.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
data=/usr/share/unicode/UnicodeData.txt
[ -f "$data" ] || { echo "$data missing: run scripts/setup-debian.sh"; exit 1; }
python3 "$root/tools/upcase-table.py" --data "$data" --check
