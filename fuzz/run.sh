#!/usr/bin/env bash
# Runs every fuzz target of a TRELLAN_FUZZ build for a bounded time, all at once, each
# from its seed corpus with its dictionary and a fixed seed. A crash, a leak or an input
# slower than 10 s fails the run, and the input is kept in fuzz/cases/TARGET/, where the
# ordinary test suite replays it from then on (commit it with the fix).
#   fuzz/run.sh BUILD_DIR [SECONDS [TARGET...]]   (default: 60 s, every target)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=${2:-60}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(dump json chart-lines report-command-line command-line)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target" "$here/cases/$target"
  # Picking walks every line once per point: past a few hundred lines a chart input
  # finds nothing new, only slower.
  max_len=65536
  [ "$target" = chart-lines ] && max_len=8192
  # New inputs go into the scratch corpus (the first folder); the seeds stay as they are.
  QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz-$target" -seed=1 -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=$max_len -dict="$here/dict/$target.dict" \
    -artifact_prefix="$here/cases/$target/" -print_final_stats=1 \
    "$work/$target" "$here/corpus/$target" >"$work/$target.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${targets[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/${targets[$i]}.log" | grep -o '[0-9]*$') runs, no fault"
  else
    failed+=("${targets[$i]}")
    echo "fuzz ${targets[$i]}: FAILED" >&2
    tail -n 60 "$work/${targets[$i]}.log" >&2
  fi
done
# The closing line a CI log reader knows, as for the test suites before it.
echo "fuzz: $(( ${#targets[@]} - ${#failed[@]} )) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "The inputs are kept in fuzz/cases/ (${failed[*]}); the test suite replays them." >&2
  exit 1
fi
