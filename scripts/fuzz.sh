#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz program for a bounded time.
#
#   scripts/fuzz.sh [SECONDS]     seconds per program (default 60)
#
# Each program starts from its seed corpus (fuzz/corpus/<target>/) and the
# inputs kept in tests/fuzz-regressions/<target>/, copied into a scratch
# corpus so that the repository stays small. Any crash, leak, timeout (one
# input above 1 s), out-of-memory or sanitizer report fails the run, and the
# input that caused it is copied into tests/fuzz-regressions/<target>/, where
# the ordinary tests replay it from then on.
#
# Environment:
#   MESHTOOL_FUZZ_BUILD    build folder (default build/fuzz)
#   MESHTOOL_FUZZ_TARGETS  programs to run, e.g. "Package Ini" (default: all)
#   MESHTOOL_FUZZ_JOBS     programs run at once (default 4)
#   MESHTOOL_FUZZ_WORK     folder for corpora, logs and artifacts; kept when
#                          set, so that long runs can go on where they stopped
#                          (default: a temporary folder, removed at the end)
#   MESHTOOL_FUZZ_NO_BUILD set to skip the configure and build step
#   MESHTOOL_FUZZ_SKIP_KEPT set to start without the kept findings, so that a
#                          long run explores past findings that are still open
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS per program]" >&2
  exit 2
fi

build=${MESHTOOL_FUZZ_BUILD:-build/fuzz}
jobs=${MESHTOOL_FUZZ_JOBS:-4}
targets=(${MESHTOOL_FUZZ_TARGETS:-CompactIndex Ini Package Property})

# The longest input each program is given: a few meshes' worth of package,
# a handful of compact indexes, a record or an ini file of a few kilobytes.
declare -A max_len=([Package]=16384 [Property]=4096 [CompactIndex]=64 [Ini]=4096)

if [ -z "${MESHTOOL_FUZZ_NO_BUILD-}" ]; then
  cmake --preset fuzz -B "$build" >/dev/null
  cmake --build "$build" --parallel "$jobs"
fi

if [ -n "${MESHTOOL_FUZZ_WORK-}" ]; then
  work=$MESHTOOL_FUZZ_WORK
  mkdir -p "$work"
else
  # Scratch files of the programs (packages, OBJ files, ini files) are
  # written and removed for every input: memory-backed storage keeps that cheap.
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    work=$(mktemp -d /dev/shm/meshtool-fuzz.XXXXXX)
  else
    work=$(mktemp -d)
  fi
  trap 'rm -rf "$work"' EXIT
fi

# Leaks are checked after every input; a failed check aborts at once.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_target() {
  local target=$1
  local exe="$build/fuzz/${target}_fuzz"
  local corpus="$work/corpus/$target"
  local artifacts="$work/artifacts/$target/"
  local tmp="$work/tmp/$target"
  local seeds=()
  # Findings of an earlier run in a kept work folder are already in the
  # repository; only this run's count.
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts" "$tmp"
  [ -d "fuzz/corpus/$target" ] && seeds+=("fuzz/corpus/$target")
  if [ -z "${MESHTOOL_FUZZ_SKIP_KEPT-}" ] && [ -d "tests/fuzz-regressions/$target" ]; then
    seeds+=("tests/fuzz-regressions/$target")
  fi
  local dict=()
  [ -f "fuzz/dict/$target.dict" ] && dict=("-dict=fuzz/dict/$target.dict")
  # New units go into the first folder; the seeds are only read.
  TMPDIR="$tmp" "$exe" "$corpus" "${seeds[@]}" \
    "${dict[@]}" \
    -max_total_time="$seconds" \
    -max_len="${max_len[$target]:-4096}" \
    -timeout=1 \
    -rss_limit_mb=2048 \
    -malloc_limit_mb=256 \
    -detect_leaks=1 \
    -use_value_profile=1 \
    -print_final_stats=1 \
    -artifact_prefix="$artifacts" \
    >"$work/$target.log" 2>&1
}

status=0
pids=()
names=()
for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/${target}_fuzz" ]; then
    echo "fuzz.sh: no program $build/fuzz/${target}_fuzz" >&2
    status=1
    continue
  fi
  # At most $jobs programs at once.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    sleep 1
  done
  echo "fuzz.sh: $target for ${seconds}s"
  run_target "$target" &
  pids+=($!)
  names+=("$target")
done

results=()
for i in "${!pids[@]}"; do
  target=${names[$i]}
  code=0
  wait "${pids[$i]}" || code=$?
  log="$work/$target.log"
  # The last status line carries the coverage; the final stats the counts.
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -1)
  speed=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -1)
  rss=$(sed -nE 's/^stat::peak_rss_mb: *([0-9]+).*/\1/p' "$log" | tail -1)
  found=()
  shopt -s nullglob
  for artifact in "$work/artifacts/$target/"*; do
    mkdir -p "tests/fuzz-regressions/$target"
    cp "$artifact" "tests/fuzz-regressions/$target/"
    found+=("$(basename "$artifact")")
  done
  shopt -u nullglob
  verdict=ok
  if [ "$code" -ne 0 ] || [ "${#found[@]}" -ne 0 ]; then
    verdict="FAILED (exit $code)"
    status=1
    echo
    echo "== $target failed; the end of its log:"
    tail -60 "$log"
    for artifact in "${found[@]}"; do
      echo "kept: tests/fuzz-regressions/$target/$artifact"
    done
  fi
  results+=("$(printf '%-13s runs %-10s exec/s %-7s cov %-6s ft %-7s peak rss %s MB  %s' \
    "$target" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${rss:-?}" "$verdict")")
done

echo
echo "== fuzz summary (${seconds}s per program)"
for line in "${results[@]}"; do
  echo "  $line"
done
exit "$status"
