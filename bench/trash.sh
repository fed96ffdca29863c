#!/usr/bin/env bash
# Trash benchmark: a folder of 100,000 entries moved to the trash from the window, under
# Xvfb. Times the move itself and the update of the tree and the view after it returns
# (the call, and with its paint). The trash is a scratch XDG_DATA_HOME beside the folder.
#
#   bench/trash.sh [--runs N] [--build DIR] [--display NUM]
#
# Target: the update after the move < 150 ms.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
runs=3
build=$top/build
display=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --display) display=${2:?}; shift 2 ;;
    *) sed -n '6p' "$0" | sed 's/^# *//' >&2; exit 2 ;;
  esac
done
cmake --build "$build" --target trellan-window-bench >/dev/null
harness=$build/app/trellan-window-bench

. "$top/bench/xvfb.sh"
bench_display "$display"

# Moves to the trash from FOLDER (made by the commands that follow) and prints the times.
trash_run() {
  local label=$1 folder=$2 out
  out=$("$harness" "$scratch/empty" --refreshes 0 --trash "$folder" 2>/dev/null)
  echo "$out" | awk -v label="$label" '
    /^trash_entries/ { n = $2 }
    /^shown_entries/ { shown = $2 }
    /^trash_move_ms/ { move = $2; failed = $3 }
    /^trash_update_ms/ { update = $2 }
    /^trash_update_painted_ms/ { painted = $2 }
    END { printf "  %s: %d entries out of a folder of %d shown, move %.1f ms%s, update %.1f ms, with its paint %.1f ms\n", label, n, shown, move, failed ? " FAILED" : "", update, painted }'
  rm -rf "$folder" "$XDG_DATA_HOME/Trash"
}

mkdir -p "$scratch/empty"
echo "A folder of 100,000 entries to the trash (target: the update < 150 ms):"
for k in $(seq "$runs"); do
  folder=$scratch/run$k
  mkdir -p "$folder/big" "$folder/other"
  (cd "$folder/big" && seq -f "entry%06g.dat" 1 100000 | xargs touch)
  touch "$folder/other/a" "$folder/b"
  trash_run "run $k" "$folder"
done
echo "For comparison, one file out of a folder of 100,000 files on display:"
for k in $(seq "$runs"); do
  folder=$scratch/files$k
  mkdir -p "$folder"
  (cd "$folder" && seq -f "entry%06g.dat" 1 100000 | xargs touch)
  trash_run "run $k" "$folder"
done
