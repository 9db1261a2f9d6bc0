#!/usr/bin/env bash
# The whole check: installs what is missing, then configures, builds and tests
# every preset (native, asan, tsan, and win32 under Wine) and finally runs the extra
# checks in scripts/test.d. Exits non-zero when anything failed; a failed
# stage does not stop the presets after it, so one run shows every failure.
#
# MESHTOOL_JOBS sets the build parallelism (default: the build tool's own).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# tsan builds and runs only the tests of the export's threads, the file save and the platform layer.
presets=(native asan tsan win32)
failed=()
timings=()

stop_wine() {
  if [ -x build/win32/wine-run.sh ]; then
    build/win32/wine-run.sh --stop || true
  fi
}

summary() {
  local status=$?
  stop_wine
  echo
  echo "== test-all summary"
  local line
  for line in "${timings[@]}"; do
    echo "  $line"
  done
  if [ "${#failed[@]}" -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    [ "$status" -ne 0 ] || status=1
  elif [ "$status" -ne 0 ]; then
    echo "FAILED (exit code $status)"
  else
    echo "all stages passed"
  fi
  exit "$status"
}
trap summary EXIT

# stage NAME COMMAND...: runs one step, records its duration and outcome.
stage() {
  local name=$1
  shift
  echo
  echo "== $name: $*"
  local start=$SECONDS
  local status=0
  "$@" || status=$?
  local took=$((SECONDS - start))
  if [ "$status" -eq 0 ]; then
    timings+=("$(printf '%-16s %5ds  ok' "$name" "$took")")
  else
    timings+=("$(printf '%-16s %5ds  FAILED (exit %d)' "$name" "$took" "$status")")
    failed+=("$name")
  fi
  return "$status"
}

build_args=()
if [ -n "${MESHTOOL_JOBS-}" ]; then
  build_args=(--parallel "$MESHTOOL_JOBS")
fi

# Without the toolchains nothing else can run.
stage setup scripts/setup-debian.sh || exit 1

test_preset() {
  local preset=$1
  if [ "$preset" = win32 ]; then
    # One Wine prefix and one wineserver for the whole run (the CTest fixture
    # does the same when ctest is run by hand); the exit trap stops it.
    build/win32/wine-run.sh --start || return 1
  fi
  ctest --preset "$preset"
}

for preset in "${presets[@]}"; do
  stage "$preset-configure" cmake --preset "$preset" || continue
  stage "$preset-build" cmake --build --preset "$preset" "${build_args[@]}" || continue
  stage "$preset-test" test_preset "$preset" || true
done

# Further checks (fuzzing, valgrind, reading the OBJ files back with an
# independent loader, ...) are scripts/test.d/*.sh, run in name order from the
# repository root after the presets, each as its own stage. Name them with a
# number first (20-fuzz.sh, 30-valgrind.sh, 40-assimp.sh) to fix the order.
shopt -s nullglob
for hook in scripts/test.d/*.sh; do
  hook_name=$(basename "$hook" .sh)
  stage "$hook_name" bash "$hook" || true
done
