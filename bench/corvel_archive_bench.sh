#!/usr/bin/env bash
# corvel applying a weekly nodediff that arrived as a ZIP archive (NODEDIFF.Z52) to a
# 200,000-line nodelist, read straight from the archive, timed against the way without
# archive support: `unzip -p` into a plain nodediff, then the plain run.
# Target: the archive run at most 1.5 times the time of unzip plus the plain run.
# Rounds alternate between the two, and the medians are compared.
# Usage: bench/corvel_archive_bench.sh [build-dir] [rounds]   (default build/release, 9)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release}/bin
rounds=${2:-9}
for tool in "$bin/corvel" "$bin/dapsen"; do
    [ -x "$tool" ] || { echo "no $tool: build it first" >&2; exit 1; }
done
for tool in zip unzip python3 bc; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
work=$(mktemp -d /tmp/corvel_archive_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The old issue of day 345, next week's issue of day 352 and the nodediff between them.
python3 bench/gen_nodelist.py --lines 200000 --day 345 "$work/NODELIST.345" "$work/NEW.ref" \
    2>/dev/null
"$bin/dapsen" "$work/NODELIST.345" "$work/NEW.ref" "$work/NODEDIFF.352" >/dev/null
mkdir "$work/zip" "$work/plain"
(cd "$work" && zip -q -9 zip/NODEDIFF.Z52 NODEDIFF.352)
cp "$work/NODELIST.345" "$work/zip/"
cp "$work/NODELIST.345" "$work/plain/"
touch -d '2026-01-01 12:00' "$work/zip/NODELIST.345" "$work/plain/NODELIST.345"
touch -d '2026-01-08 12:00' "$work/zip/NODEDIFF.Z52"
cat "$work"/zip/* "$work"/plain/* >/dev/null # everything cached

# The result must be right before it is worth timing.
"$bin/corvel" -v "$work/zip/NODELIST" "$work/zip/NODEDIFF" >/dev/null
cmp "$work/zip/NODELIST.352" "$work/NEW.ref"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
zip_times=()
plain_times=()
for ((r = 1; r <= rounds; r++)); do
    rm -f "$work/zip/NODELIST.352" "$work/plain/NODELIST.352" "$work/plain/NODEDIFF.352"
    sync
    t0=$(now)
    "$bin/corvel" "$work/zip/NODELIST" "$work/zip/NODEDIFF"
    t1=$(now)
    unzip -p "$work/zip/NODEDIFF.Z52" >"$work/plain/NODEDIFF.352"
    touch -d '2026-01-08 12:00' "$work/plain/NODEDIFF.352"
    "$bin/corvel" "$work/plain/NODELIST" "$work/plain/NODEDIFF"
    t2=$(now)
    zip_times+=("$(echo "$t1 - $t0" | bc -l)")
    plain_times+=("$(echo "$t2 - $t1" | bc -l)")
done
cmp "$work/zip/NODELIST.352" "$work/NEW.ref"
cmp "$work/plain/NODELIST.352" "$work/NEW.ref"
z=$(printf '%s\n' "${zip_times[@]}" | median)
p=$(printf '%s\n' "${plain_times[@]}" | median)
printf 'old list %d lines, %d bytes; nodediff %d bytes, as ZIP %d bytes\n' \
    "$(wc -l <"$work/NODELIST.345")" "$(stat -c %s "$work/NODELIST.345")" \
    "$(stat -c %s "$work/NODEDIFF.352")" "$(stat -c %s "$work/zip/NODEDIFF.Z52")"
printf 'median of %d rounds: corvel on the ZIP %.4f s, unzip -p + plain corvel %.4f s, ratio %.2f (target <= 1.5)\n' \
    "$rounds" "$z" "$p" "$(echo "$z / $p" | bc -l)"
