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
# Last, several packages per run: one run over N copies of a 16 MB package
# against one run over one copy. Packages are loaded, exported and released in
# turn, so the time should be N times one run and the peak memory that of one
# package. --several runs only this part.
#
# Then the GLB format against the OBJ format on the large package: runs with
# -format=obj and -format=glb taken in turn, with the default threads and
# with -threads=1, their times and the bytes of their files (targets: at most
# 0.5 x the OBJ run's time and bytes). --glb runs only this part.
#
#   scripts/bench.sh [--build DIR] [--runs N] [--keep] [--several] [--glb]
#
# DIR defaults to build/perf-native (configured with the native preset and
# built as needed). --keep leaves the scratch folder with the packages and the
# OBJ files in place.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/perf-native"
runs=3
keep=0
several_only=0
glb_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" 2>/dev/null && pwd || echo "$2")"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --several) several_only=1; shift ;;
    --glb) glb_only=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--keep] [--several] [--glb]" >&2; exit 1 ;;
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
cp "$build/meshtool" "$scratch/meshtool"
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
  awk -v to="$(printf '%s\n' ${times[obj-default]} | best)" -v tg="$(printf '%s\n' ${times[glb-default]} | best)" \
      -v so="$(printf '%s\n' ${times[obj-1]} | best)" -v sg="$(printf '%s\n' ${times[glb-1]} | best)" \
      -v bo="$obj_bytes" -v bg="$glb_bytes" 'BEGIN {
    printf "GLB against OBJ on the large package (best of the runs taken in turn):\n";
    printf "  time %.3f s against %.3f s: %.2f x (target at most 0.5)  %s\n", tg, to, tg / to, (tg <= 0.5 * to ? "met" : "NOT MET");
    printf "  with -threads=1: %.3f s against %.3f s: %.2f x  %s\n", sg, so, sg / so, (sg <= 0.5 * so ? "met" : "NOT MET");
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
glb_format
