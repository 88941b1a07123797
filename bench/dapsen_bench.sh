#!/usr/bin/env bash
# dapsen against GNU diff -n on a realistic pair of weekly nodelists: 200,000 entry lines,
# about 1% of them changed (edits, removals, insertions, one moved net).
# Targets: dapsen's median wall time no more than diff -n's, its peak memory at most
# 1.5 times diff's. The two programs run alternately, each round on cached files.
#
# Usage: bench/dapsen_bench.sh [build-dir] [rounds] [lines] [change-rate]
#        (defaults: build/release 5 200000 0.01)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release}/bin/dapsen
rounds=${2:-5}
lines=${3:-200000}
rate=${4:-0.01}
[ -x "$bin" ] || { echo "no dapsen at $bin (build the release preset first)" >&2; exit 1; }
work=$(mktemp -d /tmp/dapsen_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 bench/gen_nodelist.py --lines "$lines" --change-rate "$rate" --seed 1 \
    "$work/NODELIST.345" "$work/NODELIST.352"
cat "$work/NODELIST.345" "$work/NODELIST.352" >/dev/null # make sure both are cached

python3 - "$bin" "$work" "$rounds" <<'PY'
import os, statistics, sys, time

dapsen, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
old, new = os.path.join(work, "NODELIST.345"), os.path.join(work, "NODELIST.352")
dapsen_out, diff_out = os.path.join(work, "NODEDIFF.352"), os.path.join(work, "diff-n.out")

def run(argv, stdout):
    """Wall time in seconds and peak resident memory in KB of one run."""
    fd = os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, fd, 1)])
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(fd)
    code = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss, code

results = {"dapsen": [], "diff -n": []}
for r in range(rounds):
    t, m, code = run([dapsen, old, new, dapsen_out], os.devnull)
    assert code == 0, "dapsen exit code %d" % code
    results["dapsen"].append((t, m))
    t, m, code = run(["/usr/bin/diff", "-n", old, new], diff_out)
    assert code == 1, "diff exit code %d" % code
    results["diff -n"].append((t, m))
    print("round %d: dapsen %.4f s %d KB, diff -n %.4f s %d KB" % (
        r + 1, results["dapsen"][-1][0], results["dapsen"][-1][1],
        results["diff -n"][-1][0], results["diff -n"][-1][1]))

# The nodediff must rebuild the new list.
def text_lines(path):
    data = open(path, "rb").read()
    if data.endswith(b"\x1a"):
        data = data[:-1]
    return data.replace(b"\r\n", b"\n").split(b"\n")[:-1] if data else []

old_lines, new_lines = text_lines(old), text_lines(new)
diff_lines = open(dapsen_out, "rb").read().split(b"\r\n")[:-1]
assert diff_lines[0] == old_lines[0]
out, at, i, commands = [], 0, 1, 0
while i < len(diff_lines):
    cmd, n = diff_lines[i][:1], int(diff_lines[i][1:])
    i += 1
    commands += 1
    if cmd == b"A":
        out += diff_lines[i:i + n]
        i += n
    elif cmd == b"C":
        out += old_lines[at:at + n]
        at += n
    else:
        at += n
assert out == new_lines and at == len(old_lines), "nodediff does not rebuild the new list"

med = {k: (statistics.median(t for t, _ in v), max(m for _, m in v)) for k, v in results.items()}
print("files: %d and %d bytes; nodediff %d bytes, %d commands (replayed: ok); diff -n %d bytes"
      % (os.path.getsize(old), os.path.getsize(new), os.path.getsize(dapsen_out), commands,
         os.path.getsize(diff_out)))
for k, (t, m) in med.items():
    print("%-8s median %.4f s, peak memory %d KB" % (k, t, m))
ratio_t = med["dapsen"][0] / med["diff -n"][0]
ratio_m = med["dapsen"][1] / med["diff -n"][1]
print("time ratio dapsen/diff -n (medians): %.3f  (target <= 1.0: %s)" % (
    ratio_t, "met" if ratio_t <= 1.0 else "MISSED"))
print("memory ratio dapsen/diff -n (peaks): %.3f  (target <= 1.5: %s)" % (
    ratio_m, "met" if ratio_m <= 1.5 else "MISSED"))
PY
