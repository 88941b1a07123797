#!/usr/bin/env bash
# dapsen against GNU diff -n on realistic pairs of weekly nodelists (about 1% of the entry
# lines changed: edits, removals, insertions, one moved net) at 20,000, 200,000 and
# 2,000,000 entry lines, and on a pair of lists that repeat one short line.
#
# Both programs write to standard output, redirected into a file. The time of dapsen with
# the output file named on its command line is shown beside: it writes a temporary file
# and renames it over the last one, which on ext4 starts writeback of the new file.
#
# Targets (time: medians of alternating runs on cached files; memory: peak resident set):
#   time   dapsen / diff -n   at most 0.9 (20k), 0.5 (200k), 0.35 (2M), 1.0 (repeated line)
#   memory dapsen / diff -n   at most 1.0 at every size
# Every nodediff is replayed against the old list and must rebuild the new one. With
# REFERENCE=path/to/another/dapsen, its nodediffs must equal this dapsen's byte for byte.
# With BASELINE=other-build-dir, that build's dapsen runs in every round beside this one
# (interleaved) and the medians of both are shown with their ratio (this / baseline).
#
# Usage: bench/dapsen_bench.sh [build-dir] [rounds-scale] [sizes...]
#        (defaults: build/release 1 20000 200000 2000000 repeated)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release}/bin/dapsen
scale=${2:-1}
shift $(($# > 2 ? 2 : $#))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(20000 200000 2000000 repeated)
[ -x "$bin" ] || { echo "no dapsen at $bin (build the release preset first)" >&2; exit 1; }
work=$(mktemp -d /tmp/dapsen_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

for size in "${sizes[@]}"; do
    if [ "$size" = repeated ]; then
        # One short line 200,000 times; the new list has another first and last line and
        # 1,000 lines fewer, so that every line lies between differing lines.
        python3 - "$work/repeated.old" "$work/repeated.new" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(b";A old\r\n" + b",1,x\r\n" * 200000 + b";E old\r\n")
with open(sys.argv[2], "wb") as f:
    f.write(b";A new\r\n" + b",1,x\r\n" * 199000 + b";E new\r\n")
PY
    else
        python3 bench/gen_nodelist.py --lines "$size" --change-rate 0.01 --seed 1 \
            "$work/$size.old" "$work/$size.new" 2>/dev/null
    fi
done

baseline=${BASELINE:+$BASELINE/bin/dapsen}
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no dapsen at $baseline" >&2; exit 1; }
python3 - "$bin" "$work" "$scale" "${REFERENCE:-}" "$baseline" "${sizes[@]}" <<'PY'
import os, statistics, sys, time

dapsen, work, scale, reference = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
baseline = sys.argv[5]
sizes = sys.argv[6:]
time_bar = {"20000": 0.9, "200000": 0.5, "2000000": 0.35, "repeated": 1.0}
rounds_of = {"20000": 41, "200000": 15, "2000000": 5, "repeated": 15}

def run(argv, stdout):
    """Wall time in seconds, resource usage and exit code of one run."""
    fd = os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, fd, 1)])
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(fd)
    return elapsed, usage.ru_maxrss, os.waitstatus_to_exitcode(status)

def peak_memory(argv, stdout):
    """Peak resident memory in KB, measured by time(1): a child spawned from here would
    count this script's own memory, which the kernel carries over into the child."""
    report = os.path.join(work, "time.out")
    run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout)
    return int(open(report).read().split()[-1])

def text_lines(path):
    data = open(path, "rb").read()
    if data.endswith(b"\x1a"):
        data = data[:-1]
    return data.replace(b"\r\n", b"\n").split(b"\n")[:-1] if data else []

def replay_ok(old, new, nodediff):
    old_lines, new_lines = text_lines(old), text_lines(new)
    diff_lines = open(nodediff, "rb").read().split(b"\r\n")[:-1]
    if diff_lines[0] != old_lines[0]:
        return False
    out, at, i = [], 0, 1
    while i < len(diff_lines):
        cmd, n = diff_lines[i][:1], int(diff_lines[i][1:])
        i += 1
        if cmd == b"A":
            out += diff_lines[i:i + n]
            i += n
        elif cmd == b"C":
            out += old_lines[at:at + n]
            at += n
        else:
            at += n
    return out == new_lines and at == len(old_lines)

missed = 0
for size in sizes:
    old, new = os.path.join(work, size + ".old"), os.path.join(work, size + ".new")
    for path in (old, new):
        open(path, "rb").read()  # cached
    out, diff_out = os.path.join(work, "out.dapsen"), os.path.join(work, "out.diff")
    stdout_out = os.path.join(work, "stdout.dapsen")
    rounds = max(3, int(rounds_of[size] * scale)) | 1
    t_d, t_n, t_f, m_d, m_n, t_b = [], [], [], [], [], []
    for r in range(rounds + 1):
        a = run([dapsen, old, new], stdout_out)
        b = run(["/usr/bin/diff", "-n", old, new], diff_out)
        f = run([dapsen, old, new, out], os.devnull)
        assert a[2] == 0 and f[2] == 0, "dapsen exit code %d" % a[2]
        assert b[2] == 1, "diff exit code %d" % b[2]
        if baseline:
            base = run([baseline, old, new], os.devnull)
            assert base[2] == 0, "baseline dapsen exit code %d" % base[2]
        if r == 0:
            continue  # warm-up round
        t_d.append(a[0]); t_n.append(b[0]); t_f.append(f[0])
        if baseline:
            t_b.append(base[0])
    for r in range(3):
        m_d.append(peak_memory([dapsen, old, new], stdout_out))
        m_n.append(peak_memory(["/usr/bin/diff", "-n", old, new], diff_out))
    assert replay_ok(old, new, out), "nodediff does not rebuild the new list"
    banner, _, rest = open(stdout_out, "rb").read().partition(b"\n")
    assert rest == open(out, "rb").read(), "standard output holds another nodediff"
    same = ""
    if reference:
        ref_out = os.path.join(work, "out.reference")
        assert run([reference, old, new, ref_out], os.devnull)[2] == 0
        same = ", equal to the reference" if open(ref_out, "rb").read() == open(out, "rb").read() \
            else ", DIFFERENT FROM THE REFERENCE"
        if "DIFFERENT" in same:
            missed += 1
    md, mn = statistics.median(t_d), statistics.median(t_n)
    rt, rm = md / mn, max(m_d) / max(m_n)
    ok_t, ok_m = rt <= time_bar[size], rm <= 1.0
    missed += (not ok_t) + (not ok_m)
    mf = statistics.median(t_f)
    print("%-8s %2d rounds: dapsen %.2f ms %d KB, diff -n %.2f ms %d KB; "
          "time %.3f (bar %.2f %s), memory %.3f (bar 1.0 %s); named output file %.2f ms (%.3f); "
          "%d bytes of nodediff, replayed%s"
          % (size, rounds, md * 1e3, max(m_d), mn * 1e3, max(m_n), rt, time_bar[size],
             "met" if ok_t else "MISSED", rm, "met" if ok_m else "MISSED", mf * 1e3, mf / mn,
             os.path.getsize(out), same), flush=True)
    if baseline:
        mb = statistics.median(t_b)
        print("%-8s against the baseline: this dapsen %.2f ms, baseline %.2f ms, ratio %.3f"
              % (size, md * 1e3, mb * 1e3, md / mb), flush=True)
sys.exit(1 if missed else 0)
PY
