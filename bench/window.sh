#!/usr/bin/env bash
# Window benchmark: Trellan's window against trellan-report on the same tree, under Xvfb.
#
#   bench/window.sh [--dir PATH] [--runs N] [--build DIR] [--display N]
#
# Uses the grid tree of bench/scan.sh under PATH (default /tmp/trellan-bench; made by
# running bench/scan.sh when it is missing) and a folder of 100,000 empty files beside it.
# Prints:
#   - start to caption: the real program started on the tree until its caption names
#     the tree, polled from the X server; minus the same on an empty folder (start-up and
#     the 500 ms start timer), that is the scan in the window, status bar, pump and final
#     view included. Against trellan-report's time on the tree minus its time on the
#     empty folder. Medians of N alternating runs.
#   - Refresh in the window (trellan-window-bench: the same windows, timed inside), and
#     the resident memory after each of ten Refreshes.
#   - ShowDirectory of the 100,000-entry folder, the call alone and with its paint.
# Targets: window scan <= 1.15 x trellan-report; ShowDirectory < 150 ms; memory across
# the Refreshes within 5 %.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
dir=/tmp/trellan-bench
runs=5
build=$top/build

usage() {
  sed -n '4p' "$0" | sed 's/^# *//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --display) display=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done

# --- tools -------------------------------------------------------------------------------
need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xwininfo >/dev/null || need+=(x11-utils)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}" >&2
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# --- build, optimised --------------------------------------------------------------------
if [ -f "$build/CMakeCache.txt" ]; then
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  sanitize=$(sed -n 's/^TRELLAN_SANITIZE:BOOL=//p' "$build/CMakeCache.txt")
  case "$type" in
    Release|RelWithDebInfo|"") ;;
    *) echo "bench: $build is a '$type' build; use a Release or RelWithDebInfo one (--build)" >&2; exit 2 ;;
  esac
  [ "${sanitize:-OFF}" = ON ] && { echo "bench: $build is a sanitizer build" >&2; exit 2; }
else
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target trellan trellan-window-bench trellan-report >/dev/null
program=$build/app/trellan
harness=$build/app/trellan-window-bench
report=$build/tools/report/trellan-report

# --- folders -----------------------------------------------------------------------------
tree=$dir/grid
empty=$dir/empty
wide=$dir/wide
[ -d "$tree" ] || "$top/bench/scan.sh" --trees grid --dir "$dir" --runs 1 --build "$build" >&2
mkdir -p "$empty" "$wide"
if [ "$(find "$wide" -maxdepth 1 -type f | wc -l)" -ne 100000 ]; then
  echo "Building $wide: 100,000 empty files ..." >&2
  rm -rf "$wide" && mkdir -p "$wide"
  (cd "$wide" && seq -f "entry%06g.dat" 1 100000 | xargs touch)
fi

# --- a display, and a home that nothing real is written to --------------------------------
. "$top/bench/xvfb.sh"
bench_display "${display:-}"

du -s "$tree" >/dev/null  # warm the caches
report_ms "$tree" >/dev/null
win_tree=() win_empty=() rep_tree=() rep_empty=()
for k in $(seq "$runs"); do
  win_tree+=("$(start_to_caption "$tree" 0.002)")
  rep_tree+=("$(report_ms "$tree")")
  win_empty+=("$(start_to_caption "$empty" 0.002)")
  rep_empty+=("$(report_ms "$empty")")
  echo "  run $k: window ${win_tree[-1]} ms (empty ${win_empty[-1]}), report ${rep_tree[-1]} ms (empty ${rep_empty[-1]})" >&2
done
wt=$(printf '%s\n' "${win_tree[@]}" | median)
we=$(printf '%s\n' "${win_empty[@]}" | median)
rt=$(printf '%s\n' "${rep_tree[@]}" | median)
re=$(printf '%s\n' "${rep_empty[@]}" | median)
echo "Tree: $tree ($(LC_ALL=C "$report" "$tree" | sed -n '1s/.* contains //p'))"
echo
echo "Start to caption (median of $runs):"
echo "  window on the tree    $wt ms   on an empty folder $we ms   scan in the window $((wt - we)) ms"
echo "  trellan-report        $rt ms   on an empty folder $re ms   scan $((rt - re)) ms"
awk -v w=$((wt - we)) -v r=$((rt - re)) 'BEGIN { printf "  ratio                 %.3f x trellan-report (target <= 1.15)\n", w / r }'

echo
echo "Refreshes and ShowDirectory (trellan-window-bench):"
out=$("$harness" "$tree" --refreshes 10 --show "$wide" 2>/dev/null)
echo "$out" | sed -n 's/^refresh \([0-9]*\) ms \([0-9.]*\) rss_kb \([0-9]*\)/  refresh \1: \2 ms, \3 KiB resident/p'
echo "$out" | awk -v r=$((rt - re)) '
  /^refresh_median_ms/ { printf "  median Refresh        %.1f ms = %.3f x trellan-report'"'"'s scan\n", $2, $2 / r }
  /^refresh [0-9]/ { rss[++n] = $6 }
  /^show_entries/ { entries = $2 }
  /^show_directory_ms/ { call = $2 }
  /^show_directory_painted_ms/ { painted = $2 }
  END {
    lo = hi = rss[1]; for (i = 2; i <= n; i++) { if (rss[i] < lo) lo = rss[i]; if (rss[i] > hi) hi = rss[i] }
    printf "  memory over %d Refreshes: %d..%d KiB, spread %.1f %% (target <= 5 %%)\n", n, lo, hi, (hi - lo) * 100 / lo
    printf "  ShowDirectory of %d entries: %.1f ms, with its paint %.1f ms (target < 150 ms)\n", entries, call, painted
  }'
