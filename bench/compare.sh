#!/usr/bin/env bash
# Dump benchmark: comparing, merging and compressed dumps with trellan-report.
#
#   bench/compare.sh [--dir PATH] [--runs N] [--build DIR] [--entries N] [--shards N]
#                    [--shard-entries N]
#
# Dumps are generated once under PATH (default /tmp/trellan-bench-dumps): two of N
# entries (default 500,000) in folders of 50 files, the second with a tenth of the files
# grown, a twentieth gone and as many new; a zstd copy of the first; and S shards
# (default 8) of M entries each (default 250,000).
#
# Timed with hyperfine (minimum and mean wall time), the report sent to /dev/null:
#   compare      --compare OLD --import NEW   against   --import OLD plus --import NEW
#                (target: within 1.3 times);
#   zstd         --import OLD.json.zst        against   --import OLD.json (within 1.2);
#   merge        --import each shard at once  against   each shard alone, one after
#                another (within 0.5).
# Peak RSS (/usr/bin/time -v, median of 3): the compare against the two imports' sum, the
# merge against the shards' sum (each within 10 %).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
dir=/tmp/trellan-bench-dumps
runs=5
build=$top/build
entries=500000
shards=8
shard_entries=250000
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --shards) shards=$2; shift 2 ;;
    --shard-entries) shard_entries=$2; shift 2 ;;
    *) echo "usage: bench/compare.sh [--dir PATH] [--runs N] [--build DIR] [--entries N]" \
            "[--shards N] [--shard-entries N]" >&2; exit 2 ;;
  esac
done
report=$build/tools/report/trellan-report
[ -x "$report" ] || cmake --build "$build" --target trellan-report >/dev/null
for tool in hyperfine zstd python3; do
  command -v "$tool" >/dev/null || { echo "bench/compare.sh: $tool is needed" >&2; exit 2; }
done
mkdir -p "$dir"

# generate FILE ENTRIES SEED CHANGE: an ncdu dump of ENTRIES files in folders of 50;
# with CHANGE, some files grow, some are gone, some are new.
generate() {
  python3 - "$@" <<'PY'
import random, sys
path, entries, seed, change = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"
rng = random.Random(seed)
base = random.Random(1)
with open(path, "w") as out:
    out.write('[1,2,{"progname":"bench","timestamp":1700000000},\n[{"name":"/data"}')
    folder = 0
    written = 0
    while written < entries:
        out.write(',\n[{"name":"folder-%d"}' % folder)
        for f in range(50):
            size = base.randrange(1, 1 << 20)
            name = "file-%d-%d.dat" % (folder, f)
            if change:
                r = rng.random()
                if r < 0.05:
                    continue
                if r < 0.15:
                    size += rng.randrange(1, 1 << 16)
                elif r < 0.20:
                    name = "new-" + name
            out.write(',{"name":"%s","asize":%d,"dsize":%d}' % (name, size, (size + 4095) // 4096 * 4096))
            written += 1
            if written >= entries:
                break
        out.write(']')
        folder += 1
    out.write(']]\n')
PY
}

old=$dir/old-$entries.json
new=$dir/new-$entries.json
[ -s "$old" ] || generate "$old" "$entries" 1 0
[ -s "$new" ] || generate "$new" "$entries" 2 1
[ -s "$old.zst" ] || zstd -q -f "$old" -o "$old.zst"
shard_args=()
for ((i = 0; i < shards; i++)); do
  shard=$dir/shard$i-$shard_entries.json
  [ -s "$shard" ] || generate "$shard" "$shard_entries" $((10 + i)) 1
  shard_args+=(--import "$shard")
done

run() { hyperfine --warmup 1 --runs "$runs" --style basic "$@" | grep -E 'Time|±|^  [a-z]' ; }

echo "== compare of two $entries-entry dumps against importing both"
run -n compare "$report --compare $old --import $new >/dev/null" \
    -n 'import both' "$report --import $old >/dev/null; $report --import $new >/dev/null"
echo "== zstd dump against the plain one"
run -n zstd "$report --import $old.zst >/dev/null" -n plain "$report --import $old >/dev/null"
echo "== merge of $shards dumps of $shard_entries entries against one after another"
one_by_one=""
for ((i = 0; i < shards; i++)); do
  one_by_one+="$report --import $dir/shard$i-$shard_entries.json >/dev/null; "
done
run -n merge "$report ${shard_args[*]} >/dev/null" -n 'one after another' "$one_by_one"

# Peak RSS in KiB of a command, median of 3.
rss() {
  local values=()
  for _ in 1 2 3; do
    values+=("$( { /usr/bin/time -f '%M' "$@" >/dev/null; } 2>&1 | tail -1)")
  done
  printf '%s\n' "${values[@]}" | sort -n | sed -n 2p
}
empty=$dir/empty.json
echo '[1,2,{},[{"name":"/e"}]]' > "$empty"
base=$(rss "$report" --import "$empty")
compare_rss=$(rss "$report" --compare "$old" --import "$new")
old_rss=$(rss "$report" --import "$old")
new_rss=$(rss "$report" --import "$new")
merge_rss=$(rss "$report" "${shard_args[@]}")
sum=0
for ((i = 0; i < shards; i++)); do
  sum=$((sum + $(rss "$report" --import "$dir/shard$i-$shard_entries.json") - base))
done
echo "== peak RSS above an empty import (KiB)"
echo "compare $((compare_rss - base)) against the two imports' $((old_rss + new_rss - 2 * base))"
echo "merge $((merge_rss - base)) against the shards' $sum"
