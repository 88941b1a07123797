#!/usr/bin/env bash
# nodelist-export on a world list of about 3 MB, each format in a run of its own, against
# a synced copy of the same list (dd conv=fsync), side by side. Every output is written
# aside, synced and renamed, as a node's cron line writes it.
#
# Target: each format at most 1.5x the synced copy (medians of alternating runs, the
# list in the page cache, outputs on the file system of the build directory).
#
# Usage: bench/export_bench.sh [build-dir] [rounds] [other-exporter]
#   (defaults: build/release 21). With other-exporter (another build's nodelist-export,
#   say main's), each format is also run with it, alternating in the same rounds, so that
#   the two are compared under the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
bin=$build/bin
rounds=${2:-21}
other=${3:-}
[ -z "$other" ] || [ -x "$other" ] || { echo "$other: no such program" >&2; exit 1; }
[ -x "$bin/nodelist-export" ] || { echo "no nodelist-export in $bin (build the release preset first)" >&2; exit 1; }
# On the disk of the build, not in a memory file system: the syncs must cost what they cost.
work=$(mktemp -d "$build/export_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 bench/gen_nodelist.py --lines 34000 --seed 3 "$work/NODELIST.345" 2>/dev/null

python3 - "$bin/nodelist-export" "$work" "$rounds" "$other" <<'PY'
import os, statistics, subprocess, sys, time

exporter, work, rounds, other = sys.argv[1], sys.argv[2], int(sys.argv[3]) | 1, sys.argv[4]
nodelist = os.path.join(work, "NODELIST.345")
size = os.path.getsize(nodelist)

runs = {
    "dd conv=fsync": ["dd", "if=" + nodelist, "of=" + os.path.join(work, "copy"), "bs=1M",
                      "conv=fsync", "status=none"],
    "--binkd": [exporter, "--binkd", os.path.join(work, "nodes.inc"), nodelist],
    "--json": [exporter, "--json", os.path.join(work, "nodes.json"), nodelist],
    "--csv": [exporter, "--csv", os.path.join(work, "nodes.csv"), nodelist],
}
if other:
    for name in ("--binkd", "--json", "--csv"):
        out = {"--binkd": "other.inc", "--json": "other.json", "--csv": "other.csv"}[name]
        runs["other " + name] = [other, name, os.path.join(work, out), nodelist]
times = {name: [] for name in runs}
for _ in range(rounds):
    for name, argv in runs.items():
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - start)

# For reference, what the outputs' own bytes cost to copy and sync: the floor of each run.
for name, out in (("--json", "nodes.json"), ("--csv", "nodes.csv")):
    argv = ["dd", "if=" + os.path.join(work, out), "of=" + os.path.join(work, "copy." + out),
            "bs=1M", "conv=fsync", "status=none"]
    floor = []
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run(argv, check=True)
        floor.append(time.perf_counter() - start)
    times["dd of " + out] = floor

copy = statistics.median(times["dd conv=fsync"])
print("world list: %d bytes, %d rounds, medians" % (size, rounds))
print("%-18s %9s %10s %7s" % ("run", "ms", "output", "ratio"))
failed = False
for name in times:
    t = statistics.median(times[name])
    out = {"--binkd": "nodes.inc", "--json": "nodes.json", "--csv": "nodes.csv",
           "other --binkd": "other.inc", "other --json": "other.json",
           "other --csv": "other.csv"}.get(name, "copy")
    if name.startswith("dd of "):
        out = name[len("dd of "):]
    ratio = t / copy
    mark = ""
    if name in runs and name != "dd conv=fsync" and not name.startswith("other "):
        mark = "ok" if ratio <= 1.5 else "OVER 1.5x"
        failed = failed or ratio > 1.5
    print("%-18s %9.1f %10d %6.2fx %s" % (name, t * 1000, os.path.getsize(os.path.join(work, out)),
                                         ratio, mark))
if other:
    for mine, theirs in (("nodes.inc", "other.inc"), ("nodes.json", "other.json"),
                         ("nodes.csv", "other.csv")):
        with open(os.path.join(work, mine), "rb") as a, open(os.path.join(work, theirs), "rb") as b:
            same = a.read() == b.read()
        print("%s and the other's: %s" % (mine, "the same bytes" if same else "DIFFERENT"))
        failed = failed or not same
print("load average %s" % open("/proc/loadavg").read().split()[0])
sys.exit(1 if failed else 0)
PY
