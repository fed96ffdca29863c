#!/usr/bin/env bash
# Deep-tree benchmark: the window's scan of a chain of folders N levels deep (default
# 100,000) against trellan-report's, under Xvfb.
#
#   bench/deep.sh [--depth N] [--dir PATH] [--runs N] [--build DIR] [--display NUM]
#
# The chain is PATH/chain/d/d/.../d (made once, kept for later runs). Prints, as medians of
# N alternating runs, the time from start until the window's caption names the chain
# (polled from the X server) and trellan-report's time on it, each minus the same on an
# empty folder (start-up and the 500 ms start timer), and their ratio.
# Target: the window within 1.5 x trellan-report.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
depth=100000
dir=/tmp/trellan-deep
runs=3
build=$top/build
display=

usage() {
  sed -n '5p' "$0" | sed 's/^# *//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --depth) depth=${2:?}; shift 2 ;;
    --dir) dir=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --display) display=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done

for tool in Xvfb xwininfo python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (./dev test installs it)" >&2; exit 2; }
done
[ -f "$build/CMakeCache.txt" ] || cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target trellan trellan-report >/dev/null
program=$build/app/trellan
report=$build/tools/report/trellan-report

# --- the chain -----------------------------------------------------------------------------
chain=$dir/chain
empty=$dir/empty
mkdir -p "$dir" "$empty"
if [ "$(cat "$dir/depth" 2>/dev/null)" != "$depth" ]; then
  echo "Building a chain of $depth folders in $chain ..." >&2
  rm -rf "$chain" "$dir/depth"
  python3 - "$chain" "$depth" <<'PY'
import os, sys
os.mkdir(sys.argv[1])
os.chdir(sys.argv[1])
for _ in range(int(sys.argv[2])):
    os.mkdir("d")
    os.chdir("d")
PY
  echo "$depth" > "$dir/depth"
fi

# --- a display, and a home that nothing real is written to ------------------------------------
. "$top/bench/xvfb.sh"
bench_display "$display"
export HOME=$scratch/home
mkdir -p "$HOME"

report_ms "$chain" >/dev/null  # warm the caches
win=() win0=() rep=() rep0=()
for k in $(seq "$runs"); do
  win+=("$(start_to_caption "$chain" 0.005)")
  rep+=("$(report_ms "$chain")")
  win0+=("$(start_to_caption "$empty" 0.005)")
  rep0+=("$(report_ms "$empty")")
  echo "  run $k: window ${win[-1]} ms (empty ${win0[-1]}), report ${rep[-1]} ms (empty ${rep0[-1]})" >&2
done
w=$(printf '%s\n' "${win[@]}" | median)
w0=$(printf '%s\n' "${win0[@]}" | median)
r=$(printf '%s\n' "${rep[@]}" | median)
r0=$(printf '%s\n' "${rep0[@]}" | median)
echo "Chain of $depth folders, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  window          $w ms   on an empty folder $w0 ms   scan $((w - w0)) ms"
echo "  trellan-report  $r ms   on an empty folder $r0 ms   scan $((r - r0)) ms"
awk -v w=$((w - w0)) -v r=$((r - r0)) 'BEGIN { printf "  ratio           %.2f x trellan-report (target <= 1.5)\n", w / (r > 0 ? r : 1) }'
