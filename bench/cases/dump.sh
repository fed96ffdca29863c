# Dumps: the import against ncdu -f reading the same dump, and the imported tree's memory
# against the scanned one's (scan.sh times the export itself, on every tree); sourced by
# bench/scan.sh. The dumps are written next to the tree ($tree.json, $empty.json).
# Only for the trees the script makes itself (not /usr): nothing is written elsewhere.
case "$tree" in
  "$dir"/*)
    "$report" --export "$tree.json" "$tree"
    "$report" --export "$empty.json" "$empty"
    bench_case "trellan-report --import" "$report" --import "$tree.json"
    bench_case "ncdu -f" ncdu -0 -f "$tree.json" -o /dev/null
    bench_rss_case "trellan-report --import" "$report" --import {}.json
    ;;
esac
