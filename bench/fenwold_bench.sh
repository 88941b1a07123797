#!/usr/bin/env bash
# fenwold throughput on a cached 100 MB nodelist-like file (target: at least 1 GB/s).
# Usage: bench/fenwold_bench.sh [build-dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release}/bin/fenwold
work=$(mktemp -d /tmp/fenwold_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# 100 MB of entry lines behind a header line.
python3 - "$work/NODELIST.001" <<'PY'
import random, sys
random.seed(1)
target = 100 * 1000 * 1000
with open(sys.argv[1], "wb") as f:
    f.write(b";A Zone Nodelist for Friday, December 18, 2026 -- Day number 352 : 00000\r\n")
    size = 0
    n = 0
    while size < target:
        n += 1
        line = (",%d,Some_BBS_%d,Town_%d,Sysop_Name,49-30-%07d,9600,CM,XA,IBN,INA:host%d.example.org\r\n"
                % (n % 5000, n, n % 977, n, n)).encode()
        f.write(line)
        size += len(line)
PY
size=$(stat -c %s "$work/NODELIST.001")
cat "$work/NODELIST.001" >/dev/null   # make sure it is cached
best=""
for round in 1 2 3 4 5; do
    start=$(date +%s.%N)
    "$bin" "$work/NODELIST.001" >/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    echo "round $round: $t s"
    if [ -z "$best" ] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
done
rate=$(echo "$size / $best / 1000000000" | bc -l)
printf 'file %d bytes, best %.4f s, %.2f GB/s (target >= 1 GB/s)\n' "$size" "$best" "$rate"
