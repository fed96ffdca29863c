#!/usr/bin/env bash
# Reads the window from outside, as a screen reader does: Trellan on a scratch X server,
# on a session bus of its own with the accessibility bus that at-spi2-core starts there,
# and read_window.py as the reader.
#   AtSpiTest.sh TRELLAN
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# The fixture: what read_window.py expects to read.
tree=$scratch/tree
mkdir -p "$tree/sub/deeper" "$tree/empty"
head -c 40960 /dev/zero >"$tree/big.bin"
head -c 4096 /dev/zero >"$tree/Small.TXT"
head -c 20480 /dev/zero >"$tree/sub/a.dat"
head -c 8192 /dev/zero >"$tree/sub/deeper/z"

export XDG_RUNTIME_DIR=$scratch/run XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config
export HOME=$scratch/home
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"

# A free display, chosen by the server itself.
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 200); do [ -s "$scratch/display" ] && break; sleep 0.05; done
[ -s "$scratch/display" ] || { echo "SKIP: Xvfb did not start"; exit 77; }
export DISPLAY=:$(cat "$scratch/display")

# Qt speaks AT-SPI only while it is asked to (a reader running, or this).
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LC_ALL=C.UTF-8
dbus-run-session -- bash -c '
  "$1" "$2" >"$3/trellan.log" 2>&1 &
  pid=$!
  status=0
  /usr/bin/python3 "$4/read_window.py" "$2/" || status=$?
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit $status' bash "$program" "$tree" "$scratch" "$here" \
  || { echo "--- trellan's output:"; cat "$scratch/trellan.log"; exit 1; }
echo "AT-SPI test passed"
