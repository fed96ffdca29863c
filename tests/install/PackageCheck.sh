#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks its control data and contents:
# every listed file under /usr and nothing else, dependencies found by dpkg-shlibdeps and
# none on the test tools.
#   PackageCheck.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 \
  || { cat "$out/cpack.log" >&2; fail "cpack"; }
arch=$(dpkg --print-architecture)
deb=$out/trellan_${version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb")"

info=$(dpkg-deb --info "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
[ "$(field Package)" = trellan ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6; do
  grep -qxF "$library" <<<"$names" || fail "Depends lacks $library: $depends"
done
recommends=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$(field Recommends)")
for package in fonts-liberation qt6-wayland; do
  grep -qxF "$package" <<<"$recommends" || fail "Recommends lacks $package: $(field Recommends)"
done
grep -Eiq 'gtest|gmock|googletest|clang|xvfb|imagemagick' <<<"$names" \
  && fail "Depends names a test tool: $depends"

diff <(sed 's|^|usr/|' "$here/InstalledFiles.txt" | sort) \
  <(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort) \
  || fail "package contents differ from InstalledFiles.txt"
echo "package check passed"
