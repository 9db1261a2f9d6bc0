#!/usr/bin/env bash
# Every fuzz program for a short fixed time (60 s each, four at a time). A
# crash, leak, timeout, out-of-memory or sanitizer report fails the stage, and
# the failing input is kept in tests/fuzz-regressions/ for the ordinary tests.
# MESHTOOL_FUZZ_SECONDS changes the time per program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exec "$root/scripts/fuzz.sh" "${MESHTOOL_FUZZ_SECONDS:-60}"
