#!/usr/bin/env bash
# Installs the build tree into a staging prefix and checks what a desktop and a user get:
# exactly the listed files, a launcher, metainfo and manual pages their validators accept
# without a warning, icons of the right sizes, installed programs that run, and a folder
# menu entry that names the same program as the launcher.
#   InstallCheck.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$stage"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$stage/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

# Exactly the listed files, nothing of the tests.
diff <(sort "$here/InstalledFiles.txt") <(cd "$prefix" && find . -type f -printf '%P\n' | sort) \
  || fail "installed files differ from InstalledFiles.txt"

launcher=$prefix/share/applications/org.trellan.Trellan.desktop
out=$(desktop-file-validate "$launcher" 2>&1) || fail "desktop-file-validate: $out"
grep -E 'error|warning' <<<"$out" && fail "desktop-file-validate complains"
grep -qx 'Exec=trellan %f' "$launcher" || fail "launcher Exec"
grep -q '^MimeType' "$launcher" && fail "the launcher must not claim any file type"

metainfo=$prefix/share/metainfo/org.trellan.Trellan.metainfo.xml
out=$(appstreamcli validate --no-net --explain "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
# Errors, warnings and infos all count; only the pedantic hints (the capitals of the
# reverse-DNS id) are let through.
grep -E '^[EWI]:' <<<"$out" && fail "appstreamcli validate complains"
for control in keyboard pointing; do
  grep -q "<control>$control</control>" "$metainfo" || fail "metainfo lacks the $control control"
done
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/org.trellan.Trellan.metainfo.xml" \
  || fail "metainfo names no release $version"

# bash-completion finds both completions where they were installed, on first use.
for command in trellan trellan-report; do
  XDG_DATA_DIRS=$prefix/share bash -c \
    "source /usr/share/bash-completion/bash_completion && __load_completion $command &&
     complete -p $command" >/dev/null 2>&1 || fail "bash-completion does not find $command's"
done

for page in trellan trellan-report; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l \
    "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done

for size in 16 32 48 64 128 256; do
  file "$prefix/share/icons/hicolor/${size}x${size}/apps/org.trellan.Trellan.png" \
    | grep -q "PNG image data, $size x $size," || fail "icon of $size pixels"
done

[ "$("$prefix/bin/trellan-report" --version | head -1)" = "trellan-report $version" ] \
  || fail "installed trellan-report --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/trellan" --version | head -1)" = "trellan $version" ] \
  || fail "installed trellan --version"

# The launcher's program, found on the PATH as the desktop finds it, is the program the
# folder menu entries name once the installed Trellan has started.
home=$stage/home
mkdir -p "$home/.local/share/kio/servicemenus" "$home/.local/share/nemo/actions" \
  "$home/.local/share/nautilus/scripts" "$stage/empty"
path=$prefix/bin:/usr/bin:/bin
program=$(PATH=$path command -v "$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$launcher")")
[ "$program" = "$prefix/bin/trellan" ] || fail "launcher's program: $program"
env -i HOME="$home" PATH="$path" QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
  trellan "$stage/empty" >/dev/null 2>&1 &
pid=$!
dolphin=$home/.local/share/kio/servicemenus/trellan-davir-eda-rodoz.desktop
nemo=$home/.local/share/nemo/actions/trellan-davir-eda-rodoz.nemo_action
nautilus="$home/.local/share/nautilus/scripts/Davir Eda Rodoz"
for _ in $(seq 200); do
  [ -f "$dolphin" ] && [ -f "$nemo" ] && [ -f "$nautilus" ] && break
  sleep 0.05
done
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
expected=$(realpath "$program")
[ "$(sed -n 's/^Exec="\(.*\)" %f$/\1/p' "$dolphin")" = "$expected" ] || fail "Dolphin's Exec"
[ "$(sed -n 's/^Exec="\(.*\)" %F$/\1/p' "$nemo")" = "$expected" ] || fail "Nemo's Exec"
[ "$(sed -n "s/^exec '\(.*\)' \"[^\"]*\"\$/\1/p" "$nautilus")" = "$expected" ] || fail "Nautilus's script"
echo "install check passed"
