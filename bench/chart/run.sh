#!/usr/bin/env bash
# Chart benchmark: painting a chart of 100,000 lines, and SetValues of 100,000 lines with
# a list box set.
#
#   bench/chart/run.sh [--build DIR] [chart-bench options: --lines N --runs N --only folder/equal/load]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=/tmp/trellan-chart-bench
if [ "${1:-}" = --build ]; then build=$2; shift 2; fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target chart-bench >/dev/null
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/chart-bench" "$@"
