#!/usr/bin/env bash
# nodelist-report against dapsen on the same pair of weekly nodelists of 200,000 entry
# lines (about 1% of the entries changed), and the history page over 52 weekly issues of
# 20,000 entry lines across a year end, each about 1% different from the week before, so
# that the churn of every issue is real work.
#
# Targets (time: medians of alternating runs on cached files; memory: peak resident set):
#   comparison of the pair, text report on standard output   at most 1.3x dapsen's time
#   the same, peak memory                                     at most 2x the two inputs
#   --history --html over 52 issues, churn of each            at most 1 s
#
# Usage: bench/report_bench.sh [build-dir] [rounds]   (defaults: build/release 15)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release}/bin
rounds=${2:-15}
for p in nodelist-report dapsen; do
    [ -x "$bin/$p" ] || { echo "no $p in $bin (build the release preset first)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/report_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 bench/gen_nodelist.py --lines 200000 --change-rate 0.01 --seed 1 \
    "$work/pair.old" "$work/pair.new" 2>/dev/null
python3 bench/gen_nodelist.py --lines 20000 --change-rate 0.01 --seed 7 \
    "$work/base.lst" 2>/dev/null
# 52 weekly issues, each made from the one before: about 1% of the entries changed, a
# few removed and added, the header dated a week later.
python3 - "$work" <<'PY'
import datetime, random, sys
work = sys.argv[1]
random.seed(52)
lines = open(work + "/base.lst", encoding="latin-1", newline="").read().split("\r\n")
body = [l for l in lines[1:] if l]
date = datetime.date(2025, 7, 4)
for week in range(52):
    day = date.timetuple().tm_yday
    head = ";A FidoNet Nodelist for %s -- Day number %03d : 00000" % (
        date.strftime("%A, %B %d, %Y"), day)
    with open("%s/week%02d.lst" % (work, week), "w", encoding="latin-1", newline="") as f:
        f.write("\r\n".join([head] + body) + "\r\n")
    for i in random.sample(range(len(body)), len(body) // 100):
        fields = body[i].split(",")
        if len(fields) > 6 and fields[0] in ("", "Pvt", "Hold", "Down"):
            fields[6] = random.choice(["300", "9600", "33600"])
            body[i] = ",".join(fields)
    for k in range(20):
        i = random.randrange(len(body))
        if body[i].startswith(","):
            del body[i]
        hosts = [j for j, l in enumerate(body) if l.startswith("Host,")]
        at = random.choice(hosts) + 1
        body.insert(at, ",%d,New_BBS_%d_%d,Town,Sysop_%d_%d,-Unpublished-,300,IBN" % (
            30000 + week * 20 + k, week, k, week, k))
    date += datetime.timedelta(days=7)
PY
history=()
for i in $(seq -w 0 51); do
    history+=("$work/week$i.lst")
done

python3 - "$bin" "$work" "$rounds" "${history[@]}" <<'PY'
import os, statistics, sys, time

bin_dir, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]) | 1
history = sys.argv[4:]
report = os.path.join(bin_dir, "nodelist-report")
dapsen = os.path.join(bin_dir, "dapsen")
old, new = os.path.join(work, "pair.old"), os.path.join(work, "pair.new")
out = os.path.join(work, "out")

def run(argv):
    fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, fd, 1)])
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(fd)
    code = os.waitstatus_to_exitcode(status)
    assert code == 0, "%s: exit code %d" % (argv[0], code)
    cpu.append(usage.ru_utime + usage.ru_stime)
    return elapsed

def peak_memory(argv):
    """Peak resident memory in KB, measured by time(1)."""
    report_file = os.path.join(work, "time.out")
    run(["/usr/bin/time", "-f", "%M", "-o", report_file] + argv)
    return int(open(report_file).read().split()[-1])

for path in [old, new] + history:
    open(path, "rb").read()  # cached

cpu = []
t_r, t_d, c_r, c_d = [], [], [], []
for r in range(rounds + 1):
    a = run([report, old, new])
    b = run([dapsen, old, new])
    if r:
        t_r.append(a)
        t_d.append(b)
        c_r.append(cpu[-2])
        c_d.append(cpu[-1])
mem = max(peak_memory([report, old, new]) for _ in range(3))
inputs_kb = (os.path.getsize(old) + os.path.getsize(new)) / 1024
t_h = []
html = os.path.join(work, "history.html")
for r in range(max(3, rounds // 3) + 1):
    t = run([report, "--history", "--html", html] + history)
    if r:
        t_h.append(t)
mem_h = peak_memory([report, "--history", "--html", html] + history)

mr, md, mh = statistics.median(t_r), statistics.median(t_d), statistics.median(t_h)
missed = 0
ok = mr <= 1.3 * md
missed += not ok
print("comparison, 200,000 entries: nodelist-report %.1f ms, dapsen %.1f ms (%d rounds): "
      "ratio %.2f, bar 1.3 %s" % (mr * 1e3, md * 1e3, rounds, mr / md, "met" if ok else "MISSED"))
print("  processor time (user + system, all threads): nodelist-report %.1f ms, dapsen %.1f ms; "
      "load average %.1f on %d processors"
      % (statistics.median(c_r) * 1e3, statistics.median(c_d) * 1e3, os.getloadavg()[0],
         os.cpu_count()))
ok = mem <= 2 * inputs_kb
missed += not ok
print("memory of the comparison: %d KB peak for %.0f KB of input: %.2fx, bar 2.0 %s"
      % (mem, inputs_kb, mem / inputs_kb, "met" if ok else "MISSED"))
ok = mh <= 1.0
missed += not ok
print("history, 52 issues of 20,000 entries, churn of each: %.1f ms (%d rounds), %d KB peak, "
      "bar 1000 ms %s"
      % (mh * 1e3, len(t_h), mem_h, "met" if ok else "MISSED"))
sys.exit(1 if missed else 0)
PY
