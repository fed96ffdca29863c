# The read-ahead against the single-threaded search, on all cores and on two
# (taskset -c 0,1); sourced by bench/scan.sh.
bench_case "trellan-report 1 thread" env TRELLAN_SEARCH_THREADS=1 "$report" "$tree"
if command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null; then
  bench_case "du 2 cores" taskset -c 0,1 du -s "$tree"
  bench_case "trellan-report 2 cores" taskset -c 0,1 "$report" "$tree"
  bench_case "gdu 2 cores" taskset -c 0,1 gdu -n -p "$tree"
fi
bench_rss_case "trellan-report 1 thread" env TRELLAN_SEARCH_THREADS=1 "$report" {}
