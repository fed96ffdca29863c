#!/usr/bin/env bash
# Renews docs/screenshot.png: Trellan's window on a made-up home folder, under Xvfb.
#   docs/screenshot.sh [DISPLAY]   (default :99; needs xvfb, x11-utils and imagemagick)
# The files are sparse, so the tree takes no space. Where user namespaces allow it, the
# tree is /home/ann on a private tmpfs; otherwise it lives in a temporary folder. HOME
# points into the scratch folder, so the folder menu entries of the real user are left
# alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
display=${1:-:99}
scratch=$(mktemp -d)
xvfb= trellan=
cleanup() {
  if [ -n "$trellan" ]; then kill "$trellan" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

cmake --build "$top/build" --target trellan >/dev/null

# Makes the tree in $home, then runs Trellan on it.
show_tree='
file() {  # file PATH SIZE
  mkdir -p "$(dirname "$home/$1")"
  truncate -s "$2" "$home/$1"
}
file Videos/holiday-2024.mp4 1900M
file Videos/talk.webm 420M
for n in 01 02 03 04 05 06 07 08 09 10 11 12; do file "Music/Quiet Hours/$n.flac" 31M; done
for n in $(seq -w 1 140); do file "Pictures/2024/IMG_$n.jpg" 4600K; done
file Downloads/debian-12.iso 660M
file Downloads/firmware.zip 38M
file Documents/thesis.odt 1800K
file Documents/taxes-2025.pdf 900K
file projects/trellan/build.tar 260M
file .cache/thumbnails/large.db 170M
file backup.tar.gz 520M
file notes.txt 3K
exec "$program" "$home"
'
if unshare --mount --map-root-user true 2>/dev/null; then
  home=/home/ann
  runner=(unshare --mount --map-root-user bash -c "mount -t tmpfs tmpfs /home && $show_tree")
else
  home=$scratch/ann
  runner=(bash -c "$show_tree")
fi

Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do DISPLAY=$display xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
kill -0 "$xvfb" 2>/dev/null || { echo "screenshot.sh: no Xvfb on $display (is it taken?)" >&2; exit 1; }

env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$scratch" LC_ALL=C.UTF-8 \
  home="$home" program="$top/build/app/trellan" "${runner[@]}" >/dev/null 2>&1 &
trellan=$!
# The caption names the folder once its scan is shown.
window=
for _ in $(seq 200); do
  window=$(DISPLAY=$display xwininfo -root -tree |
    awk -v name="$home/\"" 'index($0, name) {print $1; exit}')
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot.sh: the window did not show $home" >&2; exit 1; }
sleep 0.5  # the chart paints after the caption changes
DISPLAY=$display import -window "$window" -strip "$top/docs/screenshot.png"
echo "$top/docs/screenshot.png"
