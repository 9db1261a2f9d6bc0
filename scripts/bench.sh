#!/usr/bin/env bash
# Whole-process benchmark of the native tool.
#
# Makes three benchmark packages (the large one: 2,000 meshes of 100 to 60,000
# vertices; one of about 1 MB and one of about 64 MB of the same kind), runs
# meshtool on each and, in the same run, the baselines it is measured against:
#   (a) the package's bytes read with plain read calls (into one reused 1 MB
#       buffer; (a2) also shown: into one fresh buffer of the file's size),
#   (b) the same OBJ lines made with the C library's snprintf into one
#       preallocated buffer and written with plain write calls,
#   (c) the same lines made with std::to_chars on every hardware thread, the
#       meshes handed out in turn, each thread with its own buffer and files.
# meshtool runs with its default threads and, beside that, with -threads=1
# (the sequential export).
# It also times loading alone (the package through the loader, nothing
# exported), a run on a package without meshes, the fixed cost of every run,
# and on the large package the export with -gallery (the same runs, taken in
# turn with the plain ones) and the size of its page. Every figure is the best of several runs; peak memory is the child's
# largest resident set.
#
# Then several packages per run: one run over N copies of a 16 MB package
# against one run over one copy. Packages are loaded, exported and released in
# turn, overlapping on several threads (the next ones read while the workers
# write), so the time should be at most N times one run and the peak memory
# within that of a few packages. --several runs only this part.
#
# Then three shapes of work against the machine's I/O floor (--shapes runs
# only this part): one large package (the large package above), 100 small
# packages of 20 meshes in one run (named by a wildcard), and one package of
# one mesh of 6 million vertices. Each shape is exported once, untimed, and
# its OBJ files are the floor's bytes: held in memory, then only written, one
# file per mesh into a fresh folder, on every hardware thread (the huge mesh:
# its one file on one thread; written in pieces of 1 MB, its fastest way).
# Before every timed run of this part the dirty pages are written back
# (sync, untimed), so that no run pays for the write-back of the one before.
# Beside the floor, the same files are also made by a plain writer that
# formats: std::to_chars on the floor's threads, the packages loaded before,
# untimed, each package's meshes into a folder of its own, all meshes handed
# out largest first.
# Each figure is the median of the runs; meshtool runs with its default
# threads and with -threads=1, and its peak memory stands beside the bound it
# must keep.
#
# Last, the GLB format against the OBJ format on the large package: runs with
# -format=obj and -format=glb taken in turn, with the default threads and
# with -threads=1, their times and the bytes of their files (targets, as
# medians: on the default threads at most 0.7 x the OBJ run's time, on one
# thread at most 0.5 x, and at most 0.5 x its bytes). --glb runs only this part.
#
#   scripts/bench.sh [--build DIR] [--tool EXE] [--runs N] [--keep] [--drop-caches] [--cold]
#                    [--profile] [--several | --shapes | --glb]
#
# --cold: after the shapes' table, the large package and the 100 packages
# again from a cold cache (as root: the page cache dropped before every timed
# run; without root it says so and skips them), against their cold floor: the
# packages read on every thread from a cold cache (Baselines readeach), plus
# the shape's write floor from the table above.
# --tool: measure EXE instead of the build's meshtool (an earlier build, to
# compare before and after in one run; the baselines stay the build's).
# --drop-caches: as root, the page cache is also dropped before each of the
# shapes' timed runs, so that the tool reads its packages from the disk (the
# floor reads nothing).
# --profile: after the shapes' table, one more run of each shape under
# `perf record` (processor-clock samples of every thread), and where its time
# went: how long the main thread ran alone before the first worker and after
# the last, how many threads were busy millisecond by millisecond, and the
# functions the main thread and the workers spent it in.
# DIR defaults to build/perf-native (configured with the native preset and
# built as needed). --keep leaves the scratch folder with the packages and the
# OBJ files in place.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/perf-native"
runs=3
keep=0
several_only=0
shapes_only=0
drop_wanted=0
profile=0
glb_only=0
cold=0
tool=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" 2>/dev/null && pwd || echo "$2")"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --several) several_only=1; shift ;;
    --shapes) shapes_only=1; shift ;;
    --drop-caches) drop_wanted=1; shift ;;
    --profile) profile=1; shift ;;
    --glb) glb_only=1; shift ;;
    --cold) cold=1; shift ;;
    --tool) tool="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--tool EXE] [--runs N] [--keep] [--drop-caches] [--cold] [--profile] [--several | --shapes | --glb]" >&2; exit 1 ;;
  esac
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset native -B "$build" >/dev/null
fi
cmake --build "$build" -j4 --target meshtool mkpackage Baselines >/dev/null

scratch="$(mktemp -d "${TMPDIR:-/tmp}/meshtool-bench.XXXXXX")"
if [ "$keep" = 0 ]; then
  trap 'rm -rf "$scratch"' EXIT
fi
# The tool writes its folder and log beside its executable.
cp "${tool:-$build/meshtool}" "$scratch/meshtool"
[ -z "$tool" ] || echo "Measuring $tool"
baselines="$build/bench/Baselines"

echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores," \
     "$(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Scratch: $scratch ($(df -h --output=fstype "$scratch" | tail -1 | tr -d ' '))"
echo

# One run over N copies of one package against a run over one copy.
several() {
  local copies=4 pkg="$scratch/Several/Copy1.pkg" args=() one=() all=() onepeak=0 allpeak=0
  mkdir -p "$scratch/Several"
  "$build/mkpackage" bench "$pkg" --size-mb 16 | tail -1
  for ((i = 1; i <= copies; i++)); do
    if [ "$i" -gt 1 ]; then cp "$pkg" "$scratch/Several/Copy$i.pkg"; fi
    args+=("$scratch/Several/Copy$i.pkg")
  done
  for ((r = 0; r < runs; r++)); do
    rm -rf "$scratch"/Copy?
    sync
    read -r seconds kb rc _ < <("$baselines" run "$scratch/meshtool" "$pkg")
    one+=("$seconds"); if [ "$kb" -gt "$onepeak" ]; then onepeak=$kb; fi
    [ "$rc" = 0 ] || echo "  one copy: exit code $rc"
    rm -rf "$scratch"/Copy?
    sync
    read -r seconds kb rc _ < <("$baselines" run "$scratch/meshtool" "${args[@]}" -nopause)
    all+=("$seconds"); if [ "$kb" -gt "$allpeak" ]; then allpeak=$kb; fi
    [ "$rc" = 0 ] || echo "  $copies copies: exit code $rc"
  done
  local t1 tn
  t1=$(printf '%s\n' "${one[@]}" | best)
  tn=$(printf '%s\n' "${all[@]}" | best)
  echo "  one copy (s): ${one[*]}; $copies copies (s): ${all[*]}"
  awk -v n="$copies" -v t1="$t1" -v tn="$tn" -v p1="$onepeak" -v pn="$allpeak" 'BEGIN {
    printf "Several packages: %d copies take %.3f s, %.2f x one copy (%.3f s; ideal %d x);\n", n, tn, tn / t1, t1, n;
    printf "  peak memory %.1f MB against %.1f MB for one copy (%.2f x)\n", pn / 1024, p1 / 1024, pn / p1;
  }'
}

best() { sort -g | head -1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Dirty pages of an earlier run are written back (with --drop-caches, as
# root, the page cache is also dropped) before every timed run of the
# shapes; neither is timed.
drop_caches=0
if [ "$drop_wanted" = 1 ] && [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ] && (echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
  drop_caches=1
fi
flush() {
  sync
  if [ "$drop_caches" = 1 ]; then echo 3 > /proc/sys/vm/drop_caches; fi
}

# The folders a run of the tool in DIR made beside it.
clear_run() { find "$1" -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +; }

# A run that did not end with exit code 0: its log is copied into the
# scratch folder (which --keep keeps), and its warnings and errors are shown.
keep_log() {
  local from="$1/meshtool.log" to="$2"
  cp "$from" "$to" 2>/dev/null || { echo "    a run in $1 failed and left no log"; return 0; }
  echo "    a run failed; its log, copied to $to, says:"
  grep -v '^Found StaticMesh' "$to" | grep -i -m 8 'warning\|error\|critical\|fatal\|couldn' | sed 's/^/      /' || true
}

# The large package and the 100 packages from a cold cache, against the
# packages read on every thread from a cold cache plus the write floor of the
# shapes' table (run by shapes(), whose variables it reads).
cold_shapes() {
  if [ "$(id -u)" != 0 ] || ! (sync && echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
    echo "Cold shapes: skipped, dropping the page cache (echo 3 > /proc/sys/vm/drop_caches) needs root"
    return 0
  fi
  local cold_names=(Large Many) shape seconds kb rc
  declare -A cold_tool cold_read cold_codes
  for shape in "${cold_names[@]}"; do cold_tool[$shape]=""; cold_read[$shape]=""; cold_codes[$shape]=""; done
  for ((r = 0; r < runs; r++)); do
    for shape in "${cold_names[@]}"; do
      local -a packages
      if [ "$shape" = Many ]; then packages=("$dir"/Many/*.pkg); else packages=("${args[$shape]}"); fi
      clear_run "$dir/run-$shape"; sync; echo 3 > /proc/sys/vm/drop_caches
      read -r seconds kb rc _ < <("$baselines" run "$dir/run-$shape/meshtool" "${args[$shape]}" -nopause)
      cold_tool[$shape]+=" $seconds"; cold_codes[$shape]+=" $rc"
      [ "$rc" = 0 ] || keep_log "$dir/run-$shape" "$dir/failed-cold-$shape-$r.log"
      if [ "$kb" -gt "${peak[$shape]}" ]; then peak[$shape]=$kb; fi
      clear_run "$dir/run-$shape"
      sync; echo 3 > /proc/sys/vm/drop_caches
      read -r seconds _ _ < <("$baselines" readeach 0 "${packages[@]}")
      cold_read[$shape]+=" $seconds"
    done
  done
  for shape in "${cold_names[@]}"; do
    echo "  $shape cold runs (s): meshtool${cold_tool[$shape]}; packages read on every thread${cold_read[$shape]}; exit codes${cold_codes[$shape]}"
  done
  printf '%-20s %9s %9s %9s %9s %7s %8s %8s\n' "cold shape" "meshtool" "read" "write" "floor" "ratio" "peak MB" "bound MB"
  for shape in "${cold_names[@]}"; do
    local t rd f
    t=$(printf '%s\n' ${cold_tool[$shape]} | median)
    rd=$(printf '%s\n' ${cold_read[$shape]} | median)
    f=$(printf '%s\n' ${floor[$shape]} | median)
    awk -v name="${what[$shape]}" -v t="$t" -v rd="$rd" -v f="$f" -v pk="${peak[$shape]}" -v bd="${bound[$shape]}" 'BEGIN {
      printf "%-20s %8.3fs %8.3fs %8.3fs %8.3fs %6.2fx %8.1f %8.1f  %s\n", name, t, rd, f, rd + f, t / (rd + f), pk / 1024, bd,
             (t <= 1.2 * (rd + f) ? "" : "ratio above 1.2x") (pk / 1024 <= bd ? "" : ((t <= 1.2 * (rd + f) ? "" : "; ") "peak above bound"));
    }'
  done
  echo "Median of $runs runs, the page cache dropped before each. read: the packages read from a cold cache on" \
       "$(nproc) threads, in pieces of 4 MB; write: the shape's floor above; ratio: meshtool / (read + write)" \
       "(target at most 1.2x). peak MB: the largest resident set of the warm and cold runs."
}

shapes() {
  local dir="$scratch/Shapes" shape
  local names=(Large Many Huge)
  declare -A what args floor_threads pkg_bytes largest obj_bytes bound
  mkdir -p "$dir/Many"
  "$build/mkpackage" bench "$dir/Large.pkg" | tail -1
  # Skew 2.85 makes the 100 packages 288 MB in all (2.9 MB each, but from
  # 0.3 to 8 MB): meshes of about two and a half times the data of the large
  # package's on average, so that a package's largest mesh is its long job.
  for ((i = 1; i <= 100; i++)); do
    "$build/mkpackage" bench "$(printf '%s/Many/Pkg%03d.pkg' "$dir" "$i")" --meshes 20 --skew 2.85 --seed "$i" >/dev/null
  done
  echo "Wrote $dir/Many/Pkg001.pkg to Pkg100.pkg: 20 exports each"
  "$build/mkpackage" bench "$dir/Huge.pkg" --meshes 1 --min-vertices 6000000 --max-vertices 6000000 | tail -1

  what[Large]="one large package"; args[Large]="$dir/Large.pkg"; floor_threads[Large]=0
  what[Many]="100 small packages"; args[Many]="$dir/Many/*.pkg"; floor_threads[Many]=0
  what[Huge]="one huge mesh"; args[Huge]="$dir/Huge.pkg"; floor_threads[Huge]=1
  pkg_bytes[Large]=$(stat -c %s "$dir/Large.pkg"); largest[Large]=${pkg_bytes[Large]}
  pkg_bytes[Huge]=$(stat -c %s "$dir/Huge.pkg"); largest[Huge]=${pkg_bytes[Huge]}
  pkg_bytes[Many]=$(cat "$dir"/Many/*.pkg | wc -c)
  largest[Many]=$(stat -c %s "$dir"/Many/*.pkg | sort -g | tail -1)
  # One package: 1.5 x the package + 64 MB; many: that of the largest, at
  # least 256 MB.
  for shape in "${names[@]}"; do
    bound[$shape]=$(awk -v b="${largest[$shape]}" -v many="$([ "$shape" = Many ] && echo 1 || echo 0)" \
      'BEGIN { x = 1.5 * b / 1048576 + 64; if (many && x < 256) x = 256; printf "%.1f", x }')
  done

  # The floor's bytes: what the tool writes, from one untimed run.
  for shape in "${names[@]}"; do
    mkdir -p "$dir/run-$shape" "$dir/src-$shape"
    cp "$scratch/meshtool" "$dir/run-$shape/meshtool"
    read -r _ _ rc _ < <("$baselines" run "$dir/run-$shape/meshtool" "${args[$shape]}" -nopause)
    [ "$rc" = 0 ] || echo "  $shape: the untimed run ended with exit code $rc"
    find "$dir/run-$shape" -mindepth 1 -maxdepth 1 -type d -exec mv -t "$dir/src-$shape" {} +
    obj_bytes[$shape]=$(find "$dir/src-$shape" -type f -printf '%s\n' | awk '{ t += $1 } END { print t + 0 }')
  done

  local flushed="sync"; [ "$drop_caches" = 1 ] && flushed="sync and the page cache dropped (echo 3 > /proc/sys/vm/drop_caches)"
  echo "Shapes: $flushed before every timed run, none of it timed; load before $(cut -d' ' -f1-3 /proc/loadavg)"
  declare -A tool single floor floor_files peak peak1 codes
  declare -A writer
  for shape in "${names[@]}"; do tool[$shape]=""; single[$shape]=""; floor[$shape]=""; writer[$shape]=""; peak[$shape]=0; peak1[$shape]=0; codes[$shape]=""; done
  local seconds kb rc files threads
  for ((r = 0; r < runs; r++)); do
    for shape in "${names[@]}"; do
      clear_run "$dir/run-$shape"; flush
      read -r seconds kb rc _ < <("$baselines" run "$dir/run-$shape/meshtool" "${args[$shape]}" -nopause)
      tool[$shape]+=" $seconds"; codes[$shape]+=" $rc"
      [ "$rc" = 0 ] || keep_log "$dir/run-$shape" "$dir/failed-$shape-$r.log"
      if [ "$kb" -gt "${peak[$shape]}" ]; then peak[$shape]=$kb; fi
      # The timed run wrote what the untimed one did.
      local got
      got=$(find "$dir/run-$shape" -mindepth 2 -type f -printf '%s\n' | awk '{ t += $1 } END { print t + 0 }')
      [ "$got" = "${obj_bytes[$shape]}" ] || echo "  $shape: a timed run wrote $got bytes, the untimed one ${obj_bytes[$shape]}"

      clear_run "$dir/run-$shape"; flush
      read -r seconds kb rc _ < <("$baselines" run "$dir/run-$shape/meshtool" "${args[$shape]}" -nopause -threads=1)
      single[$shape]+=" $seconds"; codes[$shape]+=" $rc"
      [ "$rc" = 0 ] || keep_log "$dir/run-$shape" "$dir/failed-$shape-$r-threads1.log"
      if [ "$kb" -gt "${peak1[$shape]}" ]; then peak1[$shape]=$kb; fi
      clear_run "$dir/run-$shape"

      rm -rf "$dir/floor"; flush
      read -r seconds _ files threads < <("$baselines" iofloor "$dir/src-$shape" "$dir/floor" "${floor_threads[$shape]}")
      floor[$shape]+=" $seconds"; floor_files[$shape]="$files files on $threads threads"
      rm -rf "$dir/floor"

      # The same files formatted with std::to_chars and written, the packages
      # loaded before: a writer that formats, with nothing else to do.
      local -a packages
      if [ "$shape" = Many ]; then packages=("$dir"/Many/*.pkg); else packages=("${args[$shape]}"); fi
      rm -rf "$dir/writer"; mkdir -p "$dir/writer"; flush
      read -r seconds _ _ < <("$baselines" tocharsall "$dir/writer" "${floor_threads[$shape]}" "${packages[@]}")
      writer[$shape]+=" $seconds"
      rm -rf "$dir/writer"
    done
  done
  echo "Shapes: load after $(cut -d' ' -f1-3 /proc/loadavg)"
  for shape in "${names[@]}"; do
    echo "  $shape runs (s): meshtool${tool[$shape]}; -threads=1${single[$shape]}; floor (${floor_files[$shape]})${floor[$shape]}; to_chars writer${writer[$shape]}; exit codes${codes[$shape]}"
  done
  echo

  local hw; hw=$(nproc)
  printf '%-20s %8s %8s %9s %8s %7s %7s %9s %8s %8s %8s %9s %8s %7s\n' "shape" "pkg MB" "OBJ MB" "meshtool" "floor" "ratio" \
    "best" "-threads=1" "1/floor" "peak MB" "bound MB" "peak 1 MB" "writer" "/writer"
  for shape in "${names[@]}"; do
    local t t1 f tb fb w
    w=$(printf '%s\n' ${writer[$shape]} | median)
    t=$(printf '%s\n' ${tool[$shape]} | median)
    t1=$(printf '%s\n' ${single[$shape]} | median)
    f=$(printf '%s\n' ${floor[$shape]} | median)
    tb=$(printf '%s\n' ${tool[$shape]} | best)
    fb=$(printf '%s\n' ${floor[$shape]} | best)
    awk -v name="${what[$shape]}" -v pb="${pkg_bytes[$shape]}" -v ob="${obj_bytes[$shape]}" -v t="$t" -v t1="$t1" \
        -v f="$f" -v tb="$tb" -v fb="$fb" -v pk="${peak[$shape]}" -v pk1="${peak1[$shape]}" -v bd="${bound[$shape]}" \
        -v w="$w" 'BEGIN {
      printf "%-20s %8.1f %8.1f %8.3fs %7.3fs %6.2fx %6.2fx %9.3fs %7.2fx %8.1f %8.1f %9.1f %7.3fs %6.2fx  %s\n", name, pb / 1048576, ob / 1048576,
             t, f, t / f, tb / fb, t1, t1 / f, pk / 1024, bd, pk1 / 1024, w, t / w,
             (t <= 2 * f ? "" : "ratio above 2x") (pk / 1024 <= bd ? "" : ((t <= 2 * f ? "" : "; ") "peak above bound"));
    }'
  done
  echo
  echo "Median of $runs runs. floor: the same OBJ files, held in memory, only written: on $hw threads," \
       "the huge mesh's one file on one thread. ratio: meshtool (default threads) / floor (target at most 2x);" \
       "best: the best run of each, as this machine's floor varies from run to run." \
       "writer: the same files formatted with std::to_chars and written, on the floor's threads, the meshes" \
       "handed out largest first, the packages loaded before, untimed; /writer: meshtool / writer."
  echo "bound: 1.5 x the package + 64 MB; for the 100 packages 1.5 x the largest ($(awk -v b="${largest[Many]}" \
       'BEGIN { printf "%.1f", b / 1048576 }') MB) + 64 MB, at least 256 MB. peak MB: meshtool's largest resident set" \
       "(default threads; peak 1 MB: -threads=1)."

  if [ "$cold" = 1 ]; then
    echo
    cold_shapes
  fi

  if [ "$profile" = 1 ]; then
    echo
    if ! perf record -q -e cpu-clock -o "$dir/probe.data" true >/dev/null 2>&1; then
      echo "Profile: perf record -e cpu-clock does not work here; no profile"
      return 0
    fi
    echo "Profile: one run of each shape under perf record -e cpu-clock -F 4000 (default threads)"
    for shape in "${names[@]}"; do
      clear_run "$dir/run-$shape"; flush
      perf record -q -e cpu-clock -F 4000 -o "$dir/$shape.data" -- \
        "$dir/run-$shape/meshtool" "${args[$shape]}" -nopause >/dev/null 2>&1 || true
      clear_run "$dir/run-$shape"
      # The memory backend's helper threads (named "memory") are counted on
      # their own, not as workers.
      local helpers
      helpers=$(perf script -i "$dir/$shape.data" -F comm,tid 2>/dev/null | awk '$1 == "memory" { print $2 }' | sort -u | tr '\n' ' ')
      perf script -i "$dir/$shape.data" --show-task-events -F tid,time,ip,sym 2>/dev/null | awk -v name="${what[$shape]}" -v helpers="$helpers" '
        # Samples: thread, time, address, function; and the threads started
        # and ended. The first thread seen (after the ones perf itself
        # reports as thread 0) is the main one. Every package has its own
        # pool of workers, started one after another. A worker started while
        # none is alive opens the next pool, unless it comes straight after
        # the last one ended: a worker started once the others have taken
        # every job and ended still belongs to their pool, while between two
        # packages the main thread releases one and loads the next.
        BEGIN { nh = split(helpers, h, " "); for (i = 1; i <= nh; i++) helper[h[i]] = 1; }
        {
          tid = $1; t = $2; sub(":", "", t); t += 0;
          if (tid == 0) next;
          if (main == "") main = tid;
          if ($3 ~ /^PERF_RECORD_FORK/ || $3 ~ /^PERF_RECORD_EXIT/) {
            split($3, part, /[(:)]/); id = part[3];
            if (id == main || id in helper) next;
            if ($3 ~ /FORK/) {
              if (alive == 0 && (pools == 0 || t - upto[pools] > 0.0005)) { pools++; since[pools] = t; }
              alive++; pool[id] = pools;
            } else if (id in pool) { alive--; upto[pool[id]] = t; }
            next;
          }
          if ($3 ~ /^PERF_RECORD/) next;
          if (tid in helper) { helped++; next; }
          sym = ($4 == "" ? "[unknown]" : $4); for (i = 5; i <= NF; i++) sym = sym " " $i;
          if (n == 0) t0 = t;
          n++; T[n] = t; D[n] = tid; S[n] = sym; t1 = t;
          if (tid != main) { if (first == "") first = t; last = t; to[tid] = t; }
        }
        END {
          if (n == 0) { printf "%s: no samples\n", name; exit; }
          if (first == "") { first = t1; last = t1; }
          for (i = 1; i <= n; i++) {
            k = int((T[i] - t0) / 0.001); if (k > top) top = k;
            if (!((k, D[i]) in seen)) { seen[k, D[i]] = 1; busy[k]++; }
            if (D[i] == main) mainbusy[k] = 1;
            phase = T[i] < first ? "start" : (T[i] > last ? "end" : "");
            who = D[i] == main ? "main" : "workers";
            if (phase == "start") { c1[S[i]]++; n1++; }
            else if (who == "workers") { c2[S[i]]++; n2++; }
            else if (phase == "") { c3[S[i]]++; n3++; }
          }
          for (k = 0; k <= top; k++) {
            b = busy[k] + 0; if (b <= 1) one++; else if (b < 8) few++; else many++;
            if (b == 1 && (k in mainbusy)) alone++;
          }
          printf "%s: %.3f s from the first sample to the last; the main thread alone %.3f s before the first worker, %.3f s after the last\n",
                 name, t1 - t0, first - t0, t1 - last;
          printf "  milliseconds with at most one thread busy %d (the main thread alone %d), 2 to 7 threads %d, 8 or more %d; %.1f threads busy on average\n",
                 one, alone + 0, few, many, n / 4000 / (t1 - t0 > 0 ? t1 - t0 : 1);
          # A pool runs from its first worker started to its last ended; its
          # tail is how long its last busy worker ran on after the one before.
          for (id in to) {
            g = pool[id];
            if (to[id] > top1[g]) { top2[g] = top1[g]; top1[g] = to[id]; }
            else if (to[id] > top2[g]) top2[g] = to[id];
          }
          between = 0; inside = 0; tail = 0;
          for (g = 1; g <= pools; g++) {
            between += since[g] - (g == 1 ? t0 : upto[g - 1]);
            inside += upto[g] - since[g];
            if (g in top1) tail += top1[g] - (top2[g] > 0 ? top2[g] : since[g]);
          }
          if (pools > 0)
            printf "  %d pools of workers: before each the main thread alone %.1f ms (%.3f s in all), each pool %.1f ms (%.3f s in all), of it its last busy worker alone %.1f ms (%.3f s in all)\n",
                   pools, 1000 * between / pools, between, 1000 * inside / pools, inside, 1000 * tail / pools, tail;
          if (nh > 0)
            printf "  %d memory helpers (faulting the loader'"'"'s fresh memory in ahead of it): %.3f s of samples\n", nh, helped / 4000;
          list("main thread before the first worker", c1, n1);
          list("main thread among the workers", c3, n3);
          list("workers", c2, n2);
        }
        function list(title, c, total,   k, best, bestk, j, out) {
          if (total == 0) return;
          out = "";
          for (j = 0; j < 6; j++) {
            best = 0; bestk = "";
            for (k in c) if (c[k] > best) { best = c[k]; bestk = k; }
            if (best == 0 || best < total / 50) break;
            out = out sprintf("%s%s %.0f%%", (out == "" ? "" : ", "), bestk, 100 * best / total);
            delete c[bestk];
          }
          printf "  %s (%.3f s of samples): %s\n", title, total / 4000, out;
        }'
      rm -f "$dir/$shape.data"
    done
  fi
}

if [ "$shapes_only" = 1 ]; then
  shapes
  exit 0
fi
# The large package written as OBJ and as GLB, the runs taken in turn, with
# the default threads and with -threads=1.
glb_format() {
  local pkg="$scratch/Large.pkg" obj_bytes=0 glb_bytes=0 seconds kb rc format threads
  local -A times
  [ -f "$pkg" ] || "$build/mkpackage" bench "$pkg" | tail -1
  folder_bytes() { find "$scratch/Large" -name "*.$1" -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
  for ((r = 0; r < runs; r++)); do
    for threads in default 1; do
      for format in obj glb; do
        local extra=()
        [ "$threads" = 1 ] && extra=(-threads=1)
        rm -rf "${scratch:?}/Large"
        sync
        read -r seconds kb rc _ < <("$baselines" run "$scratch/meshtool" "$pkg" -format=$format "${extra[@]}")
        times[$format-$threads]="${times[$format-$threads]:-} $seconds"
        [ "$rc" = 0 ] || echo "  -format=$format ${extra[*]}: exit code $rc"
        if [ "$format" = obj ]; then obj_bytes=$(folder_bytes obj); else glb_bytes=$(folder_bytes glb); fi
      done
    done
  done
  echo "  Large runs (s): -format=obj${times[obj-default]}; -format=glb${times[glb-default]};" \
       "with -threads=1: obj${times[obj-1]}; glb${times[glb-1]}"
  # Medians: the machine is shared, and one quiet run says little of the rest.
  awk -v to="$(printf '%s\n' ${times[obj-default]} | median)" -v tg="$(printf '%s\n' ${times[glb-default]} | median)" \
      -v so="$(printf '%s\n' ${times[obj-1]} | median)" -v sg="$(printf '%s\n' ${times[glb-1]} | median)" \
      -v bo="$obj_bytes" -v bg="$glb_bytes" 'BEGIN {
    printf "GLB against OBJ on the large package (medians of the runs taken in turn):\n";
    printf "  time %.3f s against %.3f s: %.2f x (target at most 0.7)  %s\n", tg, to, tg / to, (tg <= 0.7 * to ? "met" : "NOT MET");
    printf "  with -threads=1: %.3f s against %.3f s: %.2f x (target at most 0.5)  %s\n", sg, so, sg / so, (sg <= 0.5 * so ? "met" : "NOT MET");
    printf "  bytes %.1f MB against %.1f MB: %.2f x (target at most 0.5)  %s\n", bg / 1048576, bo / 1048576, bg / bo, (bg <= 0.5 * bo ? "met" : "NOT MET");
  }'
}

if [ "$several_only" = 1 ]; then
  several
  exit 0
fi
if [ "$glb_only" = 1 ]; then
  glb_format
  exit 0
fi

# Name, then mkpackage options. The seed of the small package is the one whose
# meshes stop closest above 1 MB.
packages=(
  "Small --size-mb 1 --seed 4"
  "Mid --size-mb 64"
  "Large"
)

# What a run costs without any mesh: start-up, the log file, shut-down.
"$build/mkpackage" bench "$scratch/Empty.pkg" --meshes 0 | tail -1
empties=()
for ((r = 0; r < 2 * runs; r++)); do
  empties+=("$("$baselines" run "$scratch/meshtool" "$scratch/Empty.pkg" | cut -d' ' -f1)")
done
fixed=$(printf '%s\n' "${empties[@]}" | best)
echo "  Empty runs (s): meshtool ${empties[*]}"

declare -A size rd ra ld pf ex peak code tc ts tcn
galleries=(); gallery_peak=0; page_bytes=0
for entry in "${packages[@]}"; do
  set -- $entry
  name="$1"; shift
  pkg="$scratch/$name.pkg"
  "$build/mkpackage" bench "$pkg" "$@" | tail -1
  size[$name]=$(stat -c %s "$pkg")

  reads=(); readalls=(); loads=(); printfs=(); exports=(); cpus=(); tochars=(); singles=(); peak[$name]=0; code[$name]=0
  for ((r = 0; r < runs; r++)); do
    reads+=("$("$baselines" read "$pkg" | cut -d' ' -f1)")
    readalls+=("$("$baselines" readall "$pkg" | cut -d' ' -f1)")
    loads+=("$("$baselines" load "$pkg" | cut -d' ' -f1)")
    rm -rf "$scratch/baseline-$name"; mkdir -p "$scratch/baseline-$name"
    printfs+=("$("$baselines" printf "$pkg" "$scratch/baseline-$name" | cut -d' ' -f1)")
    rm -rf "$scratch/tochars-$name"; mkdir -p "$scratch/tochars-$name"
    read -r seconds _ tcn[$name] < <("$baselines" tochars "$pkg" "$scratch/tochars-$name")
    tochars+=("$seconds")
    rm -rf "$scratch/tochars-$name"
    rm -rf "${scratch:?}/$name"
    sync
    read -r seconds _ _ _ _ < <("$baselines" run "$scratch/meshtool" "$pkg" -threads=1)
    singles+=("$seconds")
    rm -rf "${scratch:?}/$name"
    sync
    read -r seconds kb rc user sys < <("$baselines" run "$scratch/meshtool" "$pkg")
    exports+=("$seconds")
    cpus+=("$user+$sys")
    if [ "$kb" -gt "${peak[$name]}" ]; then peak[$name]=$kb; fi
    if [ "$rc" != 0 ]; then code[$name]=$rc; fi
    if [ "$name" = Large ]; then
      rm -rf "${scratch:?}/$name"
      sync
      read -r seconds kb rc user sys < <("$baselines" run "$scratch/meshtool" "$pkg" -gallery)
      galleries+=("$seconds")
      if [ "$kb" -gt "$gallery_peak" ]; then gallery_peak=$kb; fi
      if [ "$rc" != 0 ]; then code[$name]=$rc; fi
      page_bytes=$(stat -c %s "$scratch/$name/index.html" 2>/dev/null || echo 0)
    fi
  done
  rd[$name]=$(printf '%s\n' "${reads[@]}" | best)
  ra[$name]=$(printf '%s\n' "${readalls[@]}" | best)
  ld[$name]=$(printf '%s\n' "${loads[@]}" | best)
  pf[$name]=$(printf '%s\n' "${printfs[@]}" | best)
  ex[$name]=$(printf '%s\n' "${exports[@]}" | best)
  tc[$name]=$(printf '%s\n' "${tochars[@]}" | best)
  ts[$name]=$(printf '%s\n' "${singles[@]}" | best)

  # The baseline writes the same lines: its files must be the tool's, byte for byte.
  files=("$scratch/baseline-$name"/*.obj)
  first=$(basename "${files[0]}")
  if cmp -s "$scratch/baseline-$name/$first" "$scratch/$name/$first"; then same="identical"; else same="DIFFERENT"; fi
  echo "  $name runs (s): read ${reads[*]}; readall ${readalls[*]}; load ${loads[*]}; printf ${printfs[*]}; to_chars on ${tcn[$name]} threads ${tochars[*]}; meshtool ${exports[*]} (user+system ${cpus[*]}); meshtool -threads=1 ${singles[*]}"
  echo "  $name: meshtool exit code ${code[$name]}; $first from the baseline and from meshtool: $same"
done
gallery=$(printf '%s\n' "${galleries[@]}" | best)
echo "  Large runs with -gallery (s): ${galleries[*]}; page $page_bytes bytes; peak $gallery_peak kB"
echo

threads=$(nproc); if [ "$threads" -gt 16 ]; then threads=16; fi
awk -v runs="$runs" -v fixed="$fixed" -v threads="$threads" -v gallery="$gallery" -v page="$page_bytes" -v gpeak="$gallery_peak" '
  BEGIN { printf "%-6s %8s %9s %9s %9s %8s %9s %9s %9s %8s %8s %8s %8s %9s\n",
            "", "size MB", "read (a)", "read (a2)", "load", "load/(a)", "load/(a2)", "printf(b)", "export",
            "exp/(b)", "peak MB", "bound MB", "ms/MB", "net ms/MB"; }
  {
    name = $1; mb = $2 / 1048576; a = $3; l = $4; b = $5; e = $6; peak = $7 / 1024; aa = $8;
    bound = 1.5 * mb + 64; permb = 1000 * e / mb; net = 1000 * (e - fixed) / mb;
    printf "%-6s %8.1f %8.3fs %8.3fs %8.3fs %7.0f%% %8.0f%% %8.3fs %8.3fs %9.2f %8.1f %8.1f %8.2f %9.2f\n",
           name, mb, a, aa, l, 100 * a / l, 100 * aa / l, b, e, e / b, peak, bound, permb, net;
    if (name == "Large") { b_large = b; t1 = e / b; t2 = a / l; t2a = aa / l; tcb = $9; tsb = $10; tcn = $11; large = e; lbound = bound; }
    if (peak > bound) t3fail = t3fail " " name;
    if (min == "" || permb < min) min = permb;
    if (permb > max) max = permb;
    if (netmin == "" || net < netmin) netmin = net;
    if (net > netmax) netmax = net;
  }
  END {
    print "";
    printf "Best of %d runs. load/(a): loading speed as a share of plain reading. A run on a package\n", runs;
    printf "without meshes takes %.1f ms (start-up, log, shut-down); net ms/MB leaves it out.\n", 1000 * fixed;
    printf "1. export of the large package / (b): %.2f (target at most 0.40)  %s\n", t1, (t1 <= 0.4 ? "met" : "NOT MET");
    printf "   on %s threads / (b): %.3f (target at most 0.10)  %s\n", threads, t1, (t1 <= 0.1 ? "met" : "NOT MET");
    printf "   / (c) std::to_chars on %d threads (%.3f s): %.2f (target at most 2)  %s\n", tcn, tcb, t1 * b_large / tcb, (t1 * b_large <= 2 * tcb ? "met" : "NOT MET");
    printf "   with -threads=1: %.3f s, / (b): %.2f\n", tsb, tsb / b_large;
    printf "2. loading speed / (a) speed: %.0f%% (target at least 25%%)  %s\n", 100 * t2, (t2 >= 0.25 ? "met" : "NOT MET");
    printf "   loading speed / (a2) speed: %.0f%%  %s\n", 100 * t2a, (t2a >= 0.25 ? "met" : "NOT MET");
    printf "3. peak memory within 1.5 x size + 64 MB: %s\n", (t3fail == "" ? "met for all three" : ("NOT MET for" t3fail));
    printf "4. time per MB from %.2f to %.2f ms: spread %.0f%% (target within 25%%)  %s\n",
           min, max, 100 * (max / min - 1), (max <= 1.25 * min ? "met" : "NOT MET");
    printf "   net of the run without meshes: from %.2f to %.2f ms, spread %.0f%%\n",
           netmin, netmax, 100 * (netmax / netmin - 1);
    t5 = gallery / large - 1;
    printf "5. export of the large package with -gallery: %.3fs, %+.0f%% (target at most +20%%)  %s\n",
           gallery, 100 * t5, (t5 <= 0.2 ? "met" : "NOT MET");
    printf "   its page: %.1f MB; peak memory %.1f MB (bound %.1f MB)  %s\n",
           page / 1048576, gpeak / 1024, lbound, (gpeak / 1024 <= lbound ? "met" : "NOT MET");
  }' < <(for name in Small Mid Large; do
           echo "$name ${size[$name]} ${rd[$name]} ${ld[$name]} ${pf[$name]} ${ex[$name]} ${peak[$name]} ${ra[$name]} ${tc[$name]} ${ts[$name]} ${tcn[$name]}"
         done)
echo
several
echo
shapes
echo
glb_format
