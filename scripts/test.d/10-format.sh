#!/usr/bin/env bash
# Every C++ file of the tree is in the shape .clang-format gives it. A file
# that is not fails the stage with the formatter's own report of the lines;
# `clang-format -i FILE` mends it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h')
[ "${#files[@]}" -gt 0 ] || { echo "no C++ files found"; exit 1; }
bad=()
for file in "${files[@]}"; do
  clang-format --dry-run -Werror "$file" 2>/dev/null || bad+=("$file")
done
if [ "${#bad[@]}" -ne 0 ]; then
  echo "not formatted (${#bad[@]} of ${#files[@]} files):"
  printf '  %s\n' "${bad[@]}"
  clang-format --dry-run "${bad[0]}" 2>&1 | head -20
  exit 1
fi
echo "ok: ${#files[@]} files formatted"
