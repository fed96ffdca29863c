#!/usr/bin/env bash
# Runs the Wayland window test on Debian's weston with its headless back end, started in
# a runtime folder of its own. Skipped (77) with a message where weston cannot start.
#   WaylandTest.sh TEST_PROGRAM
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
runtime=$(mktemp -d)
chmod 700 "$runtime"
weston_pid=
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT

if ! command -v weston >/dev/null; then
  echo "SKIP: weston is not installed"
  exit 77
fi
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=trellan-test \
  --idle-time=0 --no-config >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 400); do
  [ -S "$runtime/trellan-test" ] && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -S "$runtime/trellan-test" ]; then
  echo "SKIP: weston's headless back end did not start:"
  cat "$runtime/weston.log"
  exit 77
fi
# Under LeakSanitizer, the Wayland libraries' own leftovers are not the program's leaks.
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/WaylandLeaks.supp:fast_unwind_on_malloc=0
XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=trellan-test QT_QPA_PLATFORM=wayland LC_ALL=C.UTF-8 \
  "$program"
