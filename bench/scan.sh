#!/usr/bin/env bash
# Scan benchmark: trellan-report against du, ncdu and gdu on trees of several shapes.
#
#   bench/scan.sh [--trees LIST] [--dir PATH] [--runs N] [--build DIR] [--before DIR] [--cold] [--folders N] [--files N]
#
# Trees (LIST, comma-separated; default grid,home,usr,flat,grid2m; "" for --cold alone):
#   grid  N folders of M files each (default 2,000 x 250), names of 8-20 characters;
#   home  a home-like tree from bench/home-tree.pl (about 270,000 entries in 68,000
#         folders: mostly folders of 0-8 entries, nests of tiny folders 14 deep, git
#         object stores, a few folders of thousands);
#   usr   /usr as this machine has it;
#   flat  one folder of 200,000 files;
#   grid2m  the grid at 2,000,000 files (8,000 x 250): whether the cost stays flat as trees
#         grow (the last line compares it with the grid).
# Generated trees live under PATH (default /tmp/trellan-bench), file sizes set by truncate
# (sparse: no disk space), built once and again when their shape changes.
#
# Warm cache: each command is timed with hyperfine (minimum and mean wall time, CPU time
# as user + system), on all cores and on two (taskset -c 0,1), with the single-threaded
# search (TRELLAN_SEARCH_THREADS=1) beside the default one. Peak RSS (median of 3) by
# /usr/bin/time -v, and the tree's bytes per entry: (peak RSS of the tree scan - peak RSS
# of an empty-folder scan) / entries.
#
# The floor: trellan-floor (bench/floor), a bare parallel walk with the system calls the
# search makes (openat, getdents64, fstatat) that builds nothing and keeps no order, on 1,
# 2, 4, 8 and all cores; its counts must equal the scan's. The /floor column divides each
# row by the best floor time of the tree.
#
# --cold (root only): the home tree is copied once into an ext4 image, loop-mounted under
# PATH with direct I/O (the image's blocks bypass the host's page cache); before each cold
# run the image is unmounted and mounted again, which drops its cache alone, so the rest
# of the machine keeps its own. The image adds its lost+found to the entries. The floor runs
# there on all cores and with 64 threads (as many as the scan has once it adds workers while
# they wait on the disk); the /floor column divides each row by the better of the two.
# One more cold run each of the scan, the floor at 64 threads and gdu counts the reads the
# image's device served for it (requests and MiB). The device's bound: the folders' blocks
# alone read straight from it, 64 at once (trellan-device-reads), against gdu.
#
# --before DIR: the trellan-report of another build folder (an earlier commit's, say) is
# timed in the same run beside this one: its scan on all cores, on two and with the
# single-threaded search, its export, and its peak RSS, each named "before ...".
#
# Hooks: every bench/cases/*.sh is sourced for each tree after the built-in cases are
# registered. A case file calls
#   bench_case NAME COMMAND...       # timed with hyperfine
#   bench_rss_case NAME COMMAND...   # peak RSS; {} in COMMAND stands for the folder, which
#                                    # is the tree and then an empty folder
# and may read $top (the repository), $build (the build folder), $tree, $tree_name,
# $empty, $entries and $report.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
trees=grid,home,usr,flat,grid2m
folders=2000
files=250
dir=/tmp/trellan-bench
runs=5
build=$top/build
before=
cold=false

usage() {
  sed -n '4p' "$0" | sed 's/^# *//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --trees) trees=${2?}; shift 2 ;;
    --folders) folders=${2:?}; shift 2 ;;
    --files) files=${2:?}; shift 2 ;;
    --dir) dir=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --before) before=${2:?}; shift 2 ;;
    --cold) cold=true; shift ;;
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
if $cold; then
  command -v mkfs.ext4 >/dev/null || need+=(e2fsprogs)
  command -v losetup >/dev/null || need+=(mount)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}" >&2
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
fi
if $cold && [ "$(id -u)" -ne 0 ]; then
  echo "bench: --cold mounts an image: run it as root" >&2
  exit 2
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
cold_targets=()
$cold && cold_targets=(trellan-device-reads)
cmake --build "$build" --target trellan-report trellan-floor "${cold_targets[@]}" >/dev/null
floor=$build/bench/floor/trellan-floor
before_report=
if [ -n "$before" ]; then
  before_report=$before/tools/report/trellan-report
  [ -f "$before/CMakeCache.txt" ] && cmake --build "$before" --target trellan-report >/dev/null
  [ -x "$before_report" ] || { echo "bench: no trellan-report in $before" >&2; exit 2; }
fi

# --- the trees ---------------------------------------------------------------------------
empty=$dir/empty
mkdir -p "$dir" "$empty"

# build_tree NAME STAMP COMMAND...: runs COMMAND (which fills $dir/NAME) unless the tree
# there was built with the same STAMP.
build_tree() {
  local name=$1 stamp=$2
  shift 2
  if [ "$(cat "$dir/$name.stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "Building the $name tree under $dir/$name ..." >&2
    rm -rf "${dir:?}/$name" "$dir/$name.stamp"
    mkdir -p "$dir/$name"
    local start
    start=$(date +%s.%N)
    "$@"
    echo "$stamp" >"$dir/$name.stamp"
    awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "... built in %.1f s\n", b - a }' >&2
  fi
}

make_grid() {  # make_grid NAME FOLDERS FILES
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
    exit($failed ? 1 : 0);' "$dir/$1" "$2" "$3" "$(nproc)"
}
make_home() { perl "$top/bench/home-tree.pl" "$dir/home" >/dev/null; }
make_flat() {
  perl -e 'my ($d, $n) = @ARGV; srand(7);
    for my $k (1 .. $n) { my $p = sprintf("%s/file-%07d-%x", $d, $k, int(rand(1 << 30)));
      open(my $fh, ">", $p) or die "$p: $!"; truncate($fh, int(exp(rand(14)))); close $fh }' \
    "$dir/flat" 200000
}

tree_path() {
  case "$1" in
    grid) build_tree grid "folders=$folders files=$files layout=1" make_grid grid "$folders" "$files"
          echo "$dir/grid" ;;
    grid2m) build_tree grid2m "folders=8000 files=250 layout=1" make_grid grid2m 8000 250
            echo "$dir/grid2m" ;;
    home) build_tree home "home-tree $(md5sum <"$top/bench/home-tree.pl" | cut -c1-12)" make_home
          echo "$dir/home" ;;
    usr) echo /usr ;;
    flat) build_tree flat "flat=200000 layout=1" make_flat; echo "$dir/flat" ;;
    *) echo "bench: no tree '$1' (grid, home, usr, flat, grid2m)" >&2; exit 2 ;;
  esac
}

# Entries as the scan counts them (files and folders below the root).
entries_of() {
  LC_ALL=C "$report" "$1" | sed -n 1p |
    sed -E 's/.* in ([0-9,]+) files and ([0-9,]+) directories$/\1 \2/' | tr -d , |
    awk '{ print $1 + $2 }'
}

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

out=$top/bench/out
mkdir -p "$out"
cores=$(nproc)
two_cores=false
command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null && two_cores=true
summary=$out/scan-summary.txt
: >"$summary"
echo "load before: $(uptime)" | tee -a "$summary"

# --- per tree ----------------------------------------------------------------------------
IFS=, read -r -a tree_names <<<"$trees"
for tree_name in "${tree_names[@]}"; do
  tree=$(tree_path "$tree_name")
  entries=$(entries_of "$tree")
  case_names=()
  case_commands=()
  rss_names=()
  rss_commands=()
  bench_case() { case_names+=("$1"); shift; case_commands+=("$*"); }
  bench_rss_case() { rss_names+=("$1"); shift; rss_commands+=("$*"); }

  # The floor must walk what the scan counts, or the ratio to it means nothing. A live tree
  # (/usr while a package is installed) may change between the two counts: once more.
  floor_counts=$("$floor" "$tree" | awk '{ print $1 + $4 }')
  if [ "$floor_counts" != "$entries" ]; then
    entries=$(entries_of "$tree")
    floor_counts=$("$floor" "$tree" | awk '{ print $1 + $4 }')
  fi
  floor_check=
  if [ "$floor_counts" != "$entries" ]; then
    floor_check=" (THE FLOOR COUNTS $floor_counts: its ratios compare different trees)"
    echo "bench: the floor walk counts $floor_counts entries in $tree, the scan $entries" >&2
  fi
  bench_case du du -s "$tree"
  bench_case trellan-report "$report" "$tree"
  bench_case "trellan 1 thread" env TRELLAN_SEARCH_THREADS=1 "$report" "$tree"
  bench_case ncdu ncdu -0 -o /dev/null "$tree"
  bench_case gdu gdu -n -p "$tree"
  for j in 1 2 4 8; do
    [ "$j" -lt "$cores" ] && bench_case "floor $j" "$floor" -j "$j" "$tree"
  done
  bench_case "floor all ($cores)" "$floor" -j "$cores" "$tree"
  if $two_cores; then
    bench_case "du 2 cores" taskset -c 0,1 du -s "$tree"
    bench_case "trellan 2 cores" taskset -c 0,1 "$report" "$tree"
    bench_case "trellan 1 thr 2 cores" taskset -c 0,1 env TRELLAN_SEARCH_THREADS=1 "$report" "$tree"
    bench_case "gdu 2 cores" taskset -c 0,1 gdu -n -p "$tree"
  fi
  bench_case "trellan --export" "$report" --export /dev/null "$tree"
  $two_cores && bench_case "trellan --export 2 cores" taskset -c 0,1 "$report" --export /dev/null "$tree"
  if [ -n "$before_report" ]; then
    bench_case "before trellan-report" "$before_report" "$tree"
    bench_case "before 1 thread" env TRELLAN_SEARCH_THREADS=1 "$before_report" "$tree"
    bench_case "before --export" "$before_report" --export /dev/null "$tree"
    if $two_cores; then
      bench_case "before 2 cores" taskset -c 0,1 "$before_report" "$tree"
      bench_case "before --export 2 cores" taskset -c 0,1 "$before_report" --export /dev/null "$tree"
    fi
    bench_rss_case "before trellan-report" "$before_report" {}
  fi
  bench_rss_case trellan-report "$report" {}
  bench_rss_case "trellan 1 thread" env TRELLAN_SEARCH_THREADS=1 "$report" {}
  bench_rss_case du du -s {}
  bench_rss_case ncdu ncdu -0 -o /dev/null {}
  bench_rss_case gdu gdu -n -p {}

  shopt -s nullglob
  for hook in "$top"/bench/cases/*.sh; do
    # shellcheck source=/dev/null
    . "$hook"
  done
  shopt -u nullglob

  echo
  echo "=== $tree_name: $tree, $entries entries$floor_check" | tee -a "$summary"
  du -s "$tree" >/dev/null  # warm the inode and dentry caches
  args=()
  for k in "${!case_names[@]}"; do args+=(-n "${case_names[$k]}" "${case_commands[$k]}"); done
  csv=$out/scan-$tree_name.csv
  hyperfine -N -i --warmup 2 --runs "$runs" --export-csv "$csv" "${args[@]}" >/dev/null
  # Ratios to du (each core count to its own du), to gdu, and to the single-threaded search.
  awk -F, 'NR > 1 { n = NR; name[n] = $1; mean[n] = $2; min[n] = $7; cpu[n] = $5 + $6; idx[$1] = n
                     if ($1 ~ /^floor / && (best == "" || $7 < best)) best = $7 }
    function ratio(a, b) { return (b in idx) ? sprintf("%6.2f", min[a] / min[idx[b]]) : "     -" }
    END {
      printf "  %-22s %9s %9s %9s  %6s %6s %6s %6s\n", "", "min ms", "mean ms", "cpu ms", "/du", "/gdu",
             "/1thr", "/floor"
      for (k = 2; k <= n; k++) {
        two = name[k] ~ /2 cores$/
        du = two ? "du 2 cores" : "du"; gdu = two ? "gdu 2 cores" : "gdu"
        one = two ? "trellan 1 thr 2 cores" : "trellan 1 thread"
        printf "  %-22s %9.1f %9.1f %9.1f  %s %s %s %6.2f\n", name[k], min[k] * 1000, mean[k] * 1000,
               cpu[k] * 1000, ratio(k, du), ratio(k, gdu), name[k] ~ /^trellan/ ? ratio(k, one) : "     -",
               min[k] / best
      }
      printf "  default scan / best floor: %.2f\n", min[idx["trellan-report"]] / best
    }' "$csv" | tee -a "$summary"
  echo "  peak RSS (median of 3), tree and empty folder, bytes per entry:" | tee -a "$summary"
  for k in "${!rss_names[@]}"; do
    read -r -a words <<<"${rss_commands[$k]}"
    on_tree=$(peak_kb "${words[@]//\{\}/$tree}")
    on_empty=$(peak_kb "${words[@]//\{\}/$empty}")
    awk -v n="${rss_names[$k]}" -v t="$on_tree" -v b="$on_empty" -v e="$entries" \
      'BEGIN { printf "  %-22s %8d KiB %6d KiB  %6.1f bytes per entry\n", n, t, b, (t - b) * 1024 / e }' |
      tee -a "$summary"
  done
done

# --- cold cache: the home tree in an image of its own --------------------------------------
if $cold; then
  home=$(tree_path home)
  image=$dir/home.ext4
  mnt=$dir/cold
  mkdir -p "$mnt"
  mountpoint -q "$mnt" && umount "$mnt"
  if [ "$(cat "$image.stamp" 2>/dev/null)" != "$(cat "$dir/home.stamp")" ]; then
    echo "Copying the home tree into $image ..." >&2
    rm -f "$image"
    truncate -s 4G "$image"
    mkfs.ext4 -q -F -N 600000 "$image"
    mount -o loop "$image" "$mnt"
    cp -a --sparse=always "$home/." "$mnt/"
    umount "$mnt"
    cat "$dir/home.stamp" >"$image.stamp"
  fi
  # Direct I/O on the loop device: the image's blocks are not kept in the page cache of
  # the file system that holds it, so a cold run reads them from the disk.
  loop=$(losetup --find --show --direct-io=on --read-only "$image")
  mount -o ro "$loop" "$mnt"
  # hyperfine runs the preparation without a shell.
  remount=$dir/remount.sh
  printf 'umount "%s" && mount -o ro "%s" "%s"\n' "$mnt" "$loop" "$mnt" >"$remount"
  cold_entries=$(entries_of "$mnt")
  cold_floor=$("$floor" "$mnt" | awk '{ print $1 + $4 }')
  cold_check=
  if [ "$cold_floor" != "$cold_entries" ]; then
    cold_check=" (THE FLOOR COUNTS $cold_floor: its ratios compare different trees)"
    echo "bench: the floor walk counts $cold_floor entries in $mnt, the scan $cold_entries" >&2
  fi
  echo
  echo "=== cold: the home tree in $image, $cold_entries entries, remounted before each run$cold_check" |
    tee -a "$summary"
  cargs=(-n du "du -s $mnt" -n trellan-report "$report $mnt"
    -n "trellan 1 thread" "env TRELLAN_SEARCH_THREADS=1 $report $mnt"
    -n ncdu "ncdu -0 -o /dev/null $mnt" -n gdu "gdu -n -p $mnt"
    -n "floor all ($cores)" "$floor -j $cores $mnt" -n "floor 64" "$floor -j 64 $mnt")
  hyperfine -N -i --prepare "bash $remount" --runs "$runs" --export-csv "$out/scan-cold.csv" \
    "${cargs[@]}" >/dev/null
  # The reads the device serves for one cold walk of each kind: when they are the same,
  # the walks differ only in how well they keep the device busy, and the device's rate at
  # reading them bounds them all.
  cold_reads=
  for named in "trellan-report|$report $mnt" "floor 64|$floor -j 64 $mnt" "gdu|gdu -n -p $mnt"; do
    bash "$remount"
    read -r -a stat_before <"/sys/block/${loop#/dev/}/stat"
    ${named#*|} >/dev/null 2>&1 || true
    read -r -a stat_after <"/sys/block/${loop#/dev/}/stat"
    cold_reads+="${cold_reads:+, }${named%%|*} $((stat_after[0] - stat_before[0]))"
    cold_reads+=" ($(((stat_after[2] - stat_before[2]) / 2048)) MiB)"
  done
  # The device's own bound: the folders' blocks alone, read straight from it as many at
  # once as the scan's workers at most.
  device_reads=$("$build/bench/floor/trellan-device-reads" -j 64 -r "$runs" "$loop" "$mnt")
  umount "$mnt"
  losetup -d "$loop"
  awk -F, 'NR > 1 { n = NR; name[n] = $1; mean[n] = $2; min[n] = $7; cpu[n] = $5 + $6; idx[$1] = n
                     if ($1 ~ /^floor / && (floor == "" || $7 < floor)) floor = $7 }
    END {
      printf "  %-22s %9s %9s %9s  %6s %6s %6s\n", "", "min ms", "mean ms", "cpu ms", "/du", "/gdu",
             "/floor"
      for (k = 2; k <= n; k++)
        printf "  %-22s %9.1f %9.1f %9.1f  %6.2f %6.2f %6.2f\n", name[k], min[k] * 1000,
               mean[k] * 1000, cpu[k] * 1000, min[k] / min[idx["du"]], min[k] / min[idx["gdu"]],
               min[k] / floor
      printf "  default scan / best floor: %.2f\n", min[idx["trellan-report"]] / floor
    }' "$out/scan-cold.csv" | tee -a "$summary"
  echo "  device reads per cold walk: $cold_reads" | tee -a "$summary"
  gdu_min=$(awk -F, '$1 == "gdu" { print $7 * 1000 }' "$out/scan-cold.csv")
  echo "  the device alone, the folders' $device_reads" |
    awk -v g="$gdu_min" '{ m = $0; sub(/.*min /, "", m); printf "%s (min / gdu %.2f)\n", $0, m / g }' |
    tee -a "$summary"
fi
# Flat in cost as trees grow: the default scan of 2,000,000 entries against the grid's.
if [ -f "$out/scan-grid.csv" ] && [ -f "$out/scan-grid2m.csv" ] &&
  [[ ",$trees," == *,grid,* && ",$trees," == *,grid2m,* ]]; then
  awk -F, 'FNR > 1 && $1 == "trellan-report" { min[FILENAME ~ /grid2m/] = $7 }
    END { printf "\ngrid2m / grid, default scan (minimum): %.2f\n", min[1] / min[0] }' \
    "$out/scan-grid.csv" "$out/scan-grid2m.csv" | tee -a "$summary"
fi
echo
echo "load after: $(uptime)" | tee -a "$summary"
echo "Summary in $summary"
