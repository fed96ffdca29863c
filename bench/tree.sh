#!/usr/bin/env bash
# Whole-tree views benchmark: Largest Files, File Types and Refresh Folder in the window
# (trellan-window-bench), under Xvfb, on a tree of 2,000,000 entries.
#
#   bench/tree.sh [--dir PATH] [--build DIR] [--display N] [--refreshes N]
#
# The tree (built once under PATH, default /tmp/trellan-bench/tree2m): 7,992 folders of
# 249 empty files each and one folder "refresh" of 1,000: 1,999,002 entries in all.
# Prints, for each dialog, the median time to make and fill it and the resident memory
# they add (peak over the runs) against the tree's own (resident after the scan less a
# scan of an empty folder); then Refresh Folder of the 1,000-entry folder N times (default
# 100): its median time and the resident memory over the refreshes.
# Targets: each dialog < 150 ms, memory added within 5 % of the tree's; a refresh well
# under a second, memory flat (spread within 1 %) over the refreshes.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
dir=/tmp/trellan-bench/tree2m
build=$top/build
display=
refreshes=100
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --display) display=${2:?}; shift 2 ;;
    --refreshes) refreshes=${2:?}; shift 2 ;;
    *) sed -n '4p' "$0" | sed 's/^# *//' >&2; exit 2 ;;
  esac
done
cmake --build "$build" --target trellan-window-bench >/dev/null
harness=$build/app/trellan-window-bench

if [ ! -f "$dir/.built" ]; then
  echo "Building $dir: about 2,000,000 entries ..." >&2
  rm -rf "$dir" && mkdir -p "$dir"
  python3 - "$dir" <<'PY'
import os, sys
top = sys.argv[1]
kinds = ["jpg", "txt", "so", "o", "png", "gz", "json", "", "c", "h"]
for d in range(7992):
    folder = os.path.join(top, "d%05d" % d)
    os.mkdir(folder)
    for f in range(249):
        kind = kinds[(d + f) % len(kinds)]
        name = "f%03d" % f + ("." + kind if kind else "")
        with open(os.path.join(folder, name), "wb") as out:
            out.truncate((d * 7 + f * 131) % 200000)
folder = os.path.join(top, "refresh")
os.mkdir(folder)
for f in range(1000):
    open(os.path.join(folder, "r%04d.dat" % f), "wb").close()
PY
  touch "$dir/.built"
fi
mkdir -p "$dir.empty"

. "$top/bench/xvfb.sh"
bench_display "$display"

out=$("$harness" "$dir" --refreshes 0 --stats --refresh-folder refresh --folder-refreshes "$refreshes" 2>/dev/null)
empty=$("$harness" "$dir.empty" --refreshes 0 2>/dev/null | sed -n 's/^rss_after_first_scan_kb //p')
echo "$out" | awk -v empty="$empty" '
  /^rss_after_first_scan_kb/ { tree = $2 - empty }
  /^stats_entries/ { entries = $2 }
  /^largest_files_ms/ { largest = $2 }
  /^file_types_ms/ { kinds = $2 }
  /^stats_rss_before_kb/ { before = $2 }
  /^stats_rss_peak_kb/ { peak = $2 }
  /^refresh_folder_entries/ { folder = $2 }
  /^refresh_folder [0-9]/ { rss[++n] = $6; if (n == 1) first = $4 }
  /^refresh_folder_median_ms/ { median = $2 }
  END {
    printf "Tree: %d entries, %d KiB resident for the tree\n", entries, tree
    printf "  Largest Files: %.1f ms   File Types: %.1f ms (target < 150 ms)\n", largest, kinds
    printf "  memory added by the dialogs: %d KiB = %.2f %% of the tree (target within 5 %%)\n", peak - before, (peak - before) * 100 / tree
    lo = hi = rss[2]; for (i = 2; i <= n; i++) { if (rss[i] < lo) lo = rss[i]; if (rss[i] > hi) hi = rss[i] }
    printf "  Refresh Folder of %d entries: first %.1f ms, median %.1f ms over %d\n", folder, first, median, n
    printf "  memory over refreshes 2..%d: %d..%d KiB, spread %.2f %% (first: %d KiB)\n", n, lo, hi, (hi - lo) * 100 / lo, rss[1]
  }'
