# Exclusions: the scan with 20 patterns that leave nothing out of these trees (so that the
# work is the same and only the matching costs), against the plain scan registered before;
# sourced by bench/scan.sh. The patterns are of every kind the matcher knows: names,
# "*.ext", "prefix*", globs for fnmatch, paths anchored or not. Held to within 1.15 times.
exclude_file="$dir/exclude-20.txt"
mkdir -p "$dir"
cat > "$exclude_file" <<'PATTERNS'
# Nothing in the benchmark trees is called so.
*.iso
*.vmdk
*.qcow2
node_modules-x
.snapshot
.zfs-x
lost+found-x
backup-*
Thumbs.db
[Dd]esktop.ini~
*.tmp~
*~old
core.[0-9][0-9][0-9][0-9][0-9]x
.cache-x/*
/mnt/backup
*/.snapshot/*
/proc-x
var/cache-x
.local/share/Trash-x
*.[Bb][Aa][Kk]~
PATTERNS
bench_case "trellan 20 patterns" "$report" --exclude-from "$exclude_file" "$tree"
bench_case "trellan 1 thr 20 patterns" env TRELLAN_SEARCH_THREADS=1 "$report" --exclude-from "$exclude_file" "$tree"
bench_case "trellan --exclude-caches" "$report" --exclude-caches "$tree"
