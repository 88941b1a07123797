#!/usr/bin/env bash
# fenwold against cksum on cached nodelist-like files of 20 MB and 200 MB.
# Targets (medians of alternating runs): fenwold / cksum at most 1.0 at 20 MB, 0.8 at 200 MB.
# With REFERENCE=path/to/another/fenwold, both must print the same value. With
# BASELINE=other-build-dir, that build's fenwold runs in every round beside this one
# (interleaved) and the medians of both are shown with their ratio (this / baseline).
#
# Usage: bench/fenwold_bench.sh [build-dir] [rounds]   (defaults: build/release 21)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release}/bin/fenwold
rounds=${2:-21}
[ -x "$bin" ] || { echo "no fenwold at $bin (build the release preset first)" >&2; exit 1; }
work=$(mktemp -d /tmp/fenwold_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Entry lines behind a header line, ended by a 0x1A as older lists are.
python3 - "$work" <<'PY'
import sys
for mb in (20, 200):
    target = mb * 1000 * 1000
    lines = [b";A Zone Nodelist for Friday, December 18, 2026 -- Day number 352 : 00000\r\n"]
    size = len(lines[0])
    n = 0
    while size < target:
        n += 1
        line = (",%d,Some_BBS_%d,Town_%d,Sysop_Name,49-30-%07d,9600,CM,XA,IBN,INA:host%d.example.org\r\n"
                % (n % 5000, n, n % 977, n, n)).encode()
        lines.append(line)
        size += len(line)
    with open("%s/%dMB" % (sys.argv[1], mb), "wb") as f:
        f.write(b"".join(lines) + b"\x1a")
PY

baseline=${BASELINE:+$BASELINE/bin/fenwold}
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no fenwold at $baseline" >&2; exit 1; }
python3 - "$bin" "$work" "$rounds" "${REFERENCE:-}" "$baseline" <<'PY'
import os, statistics, subprocess, sys, time
fenwold, work, rounds, reference = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
baseline = sys.argv[5]
bars = {20: 1.0, 200: 0.8}

def run(argv):
    fd = os.open(os.devnull, os.O_WRONLY)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, fd, 1)])
    _, status, _ = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(fd)
    assert os.waitstatus_to_exitcode(status) == 0, argv
    return elapsed

missed = 0
for mb in (20, 200):
    path = "%s/%dMB" % (work, mb)
    open(path, "rb").read()  # cached
    value = subprocess.run([fenwold, path], capture_output=True).stdout.decode().strip()
    same = ""
    if reference:
        ref = subprocess.run([reference, path], capture_output=True).stdout.decode().strip()
        same = ", equal to the reference" if ref == value else ", DIFFERENT FROM THE REFERENCE (%s)" % ref
        missed += ref != value
    t_f, t_c, t_b = [], [], []
    for r in range(rounds + 1):
        a = run([fenwold, path])
        b = run(["/usr/bin/cksum", path])
        base = run([baseline, path]) if baseline else None
        if r > 0:
            t_f.append(a)
            t_c.append(b)
            if baseline:
                t_b.append(base)
    mf, mc = statistics.median(t_f), statistics.median(t_c)
    ratio = mf / mc
    ok = ratio <= bars[mb]
    missed += not ok
    print("%3d MB %d rounds: fenwold %.2f ms (%.2f GB/s), cksum %.2f ms; ratio %.3f (bar %.1f %s); %s%s"
          % (mb, rounds, mf * 1e3, os.path.getsize(path) / mf / 1e9, mc * 1e3, ratio, bars[mb],
             "met" if ok else "MISSED", value, same), flush=True)
    if baseline:
        mbase = statistics.median(t_b)
        print("%3d MB against the baseline: this fenwold %.2f ms, baseline %.2f ms, ratio %.3f"
              % (mb, mf * 1e3, mbase * 1e3, mf / mbase), flush=True)
sys.exit(1 if missed else 0)
PY
