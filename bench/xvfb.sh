# Sourced by the window benchmarks: a scratch folder and an X display of their own, both
# gone when the script ends, and the timing helpers they share.
#
#   bench_display [NUM]            scratch=$(mktemp -d), XDG_DATA_HOME and XDG_RUNTIME_DIR
#                                  inside it, and Xvfb on :NUM (default: the first free one
#                                  from :99), with DISPLAY and QT_QPA_PLATFORM set for it
#   start_to_caption FOLDER POLL   ms from starting $program on FOLDER until its caption
#                                  names FOLDER, polled from the X server every POLL seconds
#   report_ms FOLDER               ms that $report takes on FOLDER
#   median                         the median of the numbers on standard input

scratch=
xvfb_pid=
bench_cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$scratch" ] && rm -rf "$scratch"
}
trap bench_cleanup EXIT

bench_display() {
  local display=${1:-}
  scratch=$(mktemp -d)
  export XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/run
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  if [ -z "$display" ]; then
    display=99
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  fi
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:$display QT_QPA_PLATFORM=xcb
  for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.05; done
}

now_ns() { date +%s%N; }

start_to_caption() {
  local folder=$1 poll=$2 t0 t1 pid
  t0=$(now_ns)
  "$program" "$folder" >/dev/null 2>&1 &
  pid=$!
  until xwininfo -root -tree 2>/dev/null | grep -qF "\"Trellan - ${folder%/}/\""; do
    kill -0 "$pid" 2>/dev/null || { echo "bench: trellan ended early" >&2; exit 1; }
    sleep "$poll"
  done
  t1=$(now_ns)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo $(((t1 - t0) / 1000000))
}

report_ms() {
  local t0 t1
  t0=$(now_ns)
  "$report" "$1" >/dev/null
  t1=$(now_ns)
  echo $(((t1 - t0) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
