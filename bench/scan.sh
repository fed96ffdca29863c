#!/usr/bin/env bash
# Scan benchmark: trellan-report against du, ncdu and gdu on a synthetic tree.
#
#   bench/scan.sh [--folders N] [--files N] [--dir PATH] [--runs N] [--build DIR]
#
# Builds (once, and again when its shape changes) a tree of N folders holding M files
# each, names of 8-20 characters, sizes set by truncate (sparse: no disk space), under
# PATH (default /tmp/trellan-bench). Warms the cache, times every command with hyperfine,
# measures peak RSS with /usr/bin/time -v, and prints the time ratios, the CPU time (user
# + system) against du's, and the tree's bytes per entry: (peak RSS of the tree scan -
# peak RSS of an empty-folder scan) / entries.
#
# Hooks: every bench/cases/*.sh is sourced after the built-in cases are registered. A
# case file calls
#   bench_case NAME COMMAND...       # timed with hyperfine, ratio to du printed
#   bench_rss_case NAME COMMAND...   # peak RSS; {} in COMMAND stands for the folder, which
#                                    # is the tree and then an empty folder
# and may read $top (the repository), $build (the build folder), $tree, $empty,
# $entries and $report.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
folders=2000
files=250
dir=/tmp/trellan-bench
runs=10
build=$top/build

usage() {
  sed -n '4p' "$0" | sed 's/^# *//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --folders) folders=${2:?}; shift 2 ;;
    --files) files=${2:?}; shift 2 ;;
    --dir) dir=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    -h|--help) usage ;;
    *) usage ;;
  esac
done

# --- tools -------------------------------------------------------------------------------
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v ncdu >/dev/null || need+=(ncdu)
command -v gdu >/dev/null || need+=(gdu)
[ -x /usr/bin/time ] || need+=(time)
command -v perl >/dev/null || need+=(perl-base)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}" >&2
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# --- trellan-report, optimised -------------------------------------------------------------
report=$build/tools/report/trellan-report
if [ -f "$build/CMakeCache.txt" ]; then
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  sanitize=$(sed -n 's/^TRELLAN_SANITIZE:BOOL=//p' "$build/CMakeCache.txt")
  case "$type" in
    Release|RelWithDebInfo|"") ;;  # empty: the project's default, RelWithDebInfo
    *) echo "bench: $build is a '$type' build; use a Release or RelWithDebInfo one (--build)" >&2; exit 2 ;;
  esac
  [ "${sanitize:-OFF}" = ON ] && { echo "bench: $build is a sanitizer build" >&2; exit 2; }
else
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target trellan-report >/dev/null

# --- the tree ----------------------------------------------------------------------------
tree=$dir/tree
empty=$dir/empty
stamp="folders=$folders files=$files layout=1"
mkdir -p "$dir" "$empty"
if [ "$(cat "$dir/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "Building $folders folders x $files files under $tree ..." >&2
  rm -rf "$tree" "$dir/stamp"
  mkdir -p "$tree"
  start=$(date +%s.%N)
  # Folders hang 50 to a parent (root first), so the tree is a few levels deep. Sizes
  # spread from 1 byte to ~9 MB, logarithmically; names never begin with a dash. Each
  # folder draws from its own seed, so the tree is the same however many jobs fill it.
  perl -e '
    use strict; use warnings;
    my ($root, $n, $f, $jobs) = @ARGV;
    my @first = ("a".."z", "A".."Z");
    my @chars = (@first, "0".."9", "_", "-", ".");
    sub name { my $s = $first[int(rand(@first))];
               $s .= $chars[int(rand(@chars))] for 2 .. 8 + int(rand(13)); $s }
    my @dirs = ($root);
    for my $k (1 .. $n) {
      srand(20240611 + $k);
      my $parent = $dirs[int(($k - 1) / 50)];
      my $d;
      do { $d = "$parent/" . name() } while (-e $d);
      mkdir $d or die "$d: $!";
      push @dirs, $d;
    }
    my @pids;
    for my $job (0 .. $jobs - 1) {
      my $pid = fork() // die "fork: $!";
      if ($pid) { push @pids, $pid; next; }
      for (my $k = 1 + $job; $k <= $n; $k += $jobs) {
        srand(1000003 * $k + 7);
        my %seen;
        for (1 .. $f) {
          my $name;
          do { $name = name() } while ($seen{$name}++ || -e "$dirs[$k]/$name");
          open(my $fh, ">", "$dirs[$k]/$name") or die "$dirs[$k]/$name: $!";
          truncate($fh, int(exp(rand(16)))) or die "$dirs[$k]/$name: $!";
          close $fh;
        }
      }
      exit 0;
    }
    my $failed = 0;
    for (@pids) { waitpid($_, 0); $failed ||= $?; }
    exit($failed ? 1 : 0);' "$tree" "$folders" "$files" "$(nproc)"
  echo "$stamp" >"$dir/stamp"
  awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "... built in %.1f s\n", b - a }' >&2
fi

# Entries as the scan counts them (files and folders below the root).
summary=$(LC_ALL=C "$report" "$tree" | sed -n 1p)
entries=$(echo "$summary" | sed -E 's/.* in ([0-9,]+) files and ([0-9,]+) directories$/\1 \2/' |
  tr -d , | awk '{ print $1 + $2 }')
echo "Tree: $tree, $entries entries (${summary#"$tree"/ ... })"

# --- cases -------------------------------------------------------------------------------
case_names=()
case_commands=()
rss_names=()
rss_commands=()
bench_case() { case_names+=("$1"); shift; case_commands+=("$*"); }
bench_rss_case() { rss_names+=("$1"); shift; rss_commands+=("$*"); }

bench_case du du -s "$tree"
bench_case trellan-report "$report" "$tree"
bench_case ncdu ncdu -0 -o /dev/null "$tree"
bench_case gdu gdu -n -p "$tree"
bench_rss_case trellan-report "$report" {}
bench_rss_case du du -s {}
bench_rss_case ncdu ncdu -0 -o /dev/null {}
bench_rss_case gdu gdu -n -p {}

shopt -s nullglob
for hook in "$top"/bench/cases/*.sh; do
  # shellcheck source=/dev/null
  . "$hook"
done
shopt -u nullglob

# --- timing ------------------------------------------------------------------------------
out=$top/bench/out
mkdir -p "$out"
du -s "$tree" >/dev/null  # warm the inode and dentry caches
args=()
for k in "${!case_names[@]}"; do args+=(-n "${case_names[$k]}" "${case_commands[$k]}"); done
hyperfine -N --warmup 3 --runs "$runs" --export-csv "$out/scan.csv" "${args[@]}"

echo
echo "Times and ratios to du -s (the minimum is the least disturbed by other load):"
awk -F, 'NR > 1 { name[NR] = $1; mean[NR] = $2; sd[NR] = $3; min[NR] = $7
                  if ($1 == "du") { du = $2; dumin = $7 } }
         END { for (k = 2; k <= NR; k++)
                 printf "  %-22s mean %8.1f ms +- %5.1f  %5.3f x du   min %8.1f ms  %5.3f x du\n",
                        name[k], mean[k] * 1000, sd[k] * 1000, mean[k] / du,
                        min[k] * 1000, min[k] / dumin }' "$out/scan.csv"

echo
echo "CPU time (user + system, mean) and its ratio to du -s's:"
awk -F, 'NR > 1 { name[NR] = $1; cpu[NR] = $5 + $6; if ($1 == "du") du = $5 + $6 }
         END { for (k = 2; k <= NR; k++)
                 printf "  %-22s %8.1f ms  %5.3f x du\n", name[k], cpu[k] * 1000, cpu[k] / du }' \
  "$out/scan.csv"

# --- memory ------------------------------------------------------------------------------
peak_of() {  # peak RSS in KiB of one run of COMMAND...
  local f
  f=$(mktemp)
  /usr/bin/time -v -o "$f" "$@" >/dev/null 2>&1 || true
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$f"
  rm -f "$f"
}
peak_kb() {
  local values=() _
  for _ in 1 2 3; do values+=("$(peak_of "$@")"); done
  printf '%s\n' "${values[@]}" | sort -n | sed -n 2p
}

echo
echo "Peak RSS (median of 3), tree and empty folder, and the tree's bytes per entry:"
for k in "${!rss_names[@]}"; do
  read -r -a words <<<"${rss_commands[$k]}"
  on_tree=$(peak_kb "${words[@]//\{\}/$tree}")
  on_empty=$(peak_kb "${words[@]//\{\}/$empty}")
  awk -v n="${rss_names[$k]}" -v t="$on_tree" -v b="$on_empty" -v e="$entries" \
    'BEGIN { printf "  %-22s %8d KiB %6d KiB  %6.1f bytes per entry\n", n, t, b, (t - b) * 1024 / e }'
done
