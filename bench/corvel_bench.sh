#!/usr/bin/env bash
# corvel applying one weekly nodediff to a 200,000-line nodelist, timed against cp of the
# new nodelist in the same run (target: corvel at most 1.8 times the time of cp).
# Usage: bench/corvel_bench.sh [build-dir] [rounds]   (default build/release, 9 rounds)
# With BASELINE=other-build-dir, that build's corvel applies the same nodediff in every
# round beside this one (interleaved) and the medians of both are shown with their ratio
# (this / baseline).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release}/bin/corvel
baseline=${BASELINE:+$BASELINE/bin/corvel}
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no corvel at $baseline" >&2; exit 1; }
rounds=${2:-9}
[ -x "$bin" ] || { echo "no $bin: build it first" >&2; exit 1; }
work=$(mktemp -d /tmp/corvel_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The old issue, the new issue a week later (about 1% of the entries changed, some gone,
# some new) and the nodediff between them, all with CR LF line ends.
python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
random.seed(7)
lines = 200000

def crc16(data, crc=0):
    table = []
    for i in range(256):
        c = i << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x1021) if c & 0x8000 else c << 1
        table.append(c & 0xFFFF)
    for b in data:
        crc = ((crc << 8) & 0xFFFF) ^ table[(crc >> 8) ^ b]
    return crc

def entry(n, week):
    return (",%d,Some_BBS_%d,Town_%d,Sysop_Name,49-30-%07d,33600,CM,XA,IBN,INA:host%d.example.org"
            % (n % 5000, n, n % 977, n + week, n))

old = [entry(n, 0) for n in range(1, lines)]
new = []
script = []          # (kind, count, added lines) for the body
i = 0
run_c = 0
def flush_c():
    global run_c
    if run_c:
        script.append(("C", run_c, []))
        run_c = 0
while i < len(old):
    r = random.random()
    if r < 0.004:                        # changed entry
        flush_c(); script.append(("D", 1, [])); nl = entry(i + 1, 1); script.append(("A", 1, [nl])); new.append(nl)
    elif r < 0.007:                      # entry gone
        flush_c(); script.append(("D", 1, []))
    elif r < 0.010:                      # new entry before this one
        flush_c(); nl = ",%d,New_BBS_%d,Town,New_Sysop,-Unpublished-,300" % (i, i)
        script.append(("A", 1, [nl])); new.append(nl); run_c = 1; new.append(old[i])
    else:
        run_c += 1; new.append(old[i])
    i += 1
flush_c()

def issue(day, body):
    data = "".join(l + "\r\n" for l in body).encode()
    head = ";A Zone Nodelist for Friday -- Day number %03d : %05d\r\n" % (day, crc16(data))
    return head.encode(), data

old_head, old_data = issue(5, old)
new_head, new_data = issue(12, new)
open(work + "/NODELIST.005", "wb").write(old_head + old_data)
open(work + "/NEW.ref", "wb").write(new_head + new_data)
out = [old_head, b"D1\r\nA1\r\n", new_head]
for kind, count, added in script:
    out.append(b"%s%d\r\n" % (kind.encode(), count))
    out.extend(l.encode() + b"\r\n" for l in added)
open(work + "/NODEDIFF.012", "wb").write(b"".join(out))
PY
touch -d '2026-01-01 12:00' "$work/NODELIST.005"
touch -d '2026-01-08 12:00' "$work/NODEDIFF.012"
cat "$work"/* >/dev/null # everything cached

# The result must be right before it is worth timing.
"$bin" -v "$work/NODELIST.005" "$work/NODEDIFF.012" >/dev/null
cmp "$work/NODELIST.012" "$work/NEW.ref"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
corvel_times=()
cp_times=()
base_times=()
for ((r = 1; r <= rounds; r++)); do
    if [ -n "$baseline" ]; then
        rm -f "$work/NODELIST.012"
        sync
        t0=$(now)
        "$baseline" "$work/NODELIST.005" "$work/NODEDIFF.012"
        t1=$(now)
        cmp "$work/NODELIST.012" "$work/NEW.ref"
        base_times+=("$(echo "$t1 - $t0" | bc -l)")
    fi
    rm -f "$work/NODELIST.012" "$work/COPY"
    sync
    t0=$(now)
    "$bin" "$work/NODELIST.005" "$work/NODEDIFF.012"
    t1=$(now)
    cp "$work/NEW.ref" "$work/COPY"
    t2=$(now)
    corvel_times+=("$(echo "$t1 - $t0" | bc -l)")
    cp_times+=("$(echo "$t2 - $t1" | bc -l)")
done
cmp "$work/NODELIST.012" "$work/NEW.ref"
c=$(printf '%s\n' "${corvel_times[@]}" | median)
p=$(printf '%s\n' "${cp_times[@]}" | median)
printf 'old list %d lines, %d bytes; nodediff %d bytes\n' \
    "$(wc -l <"$work/NODELIST.005")" "$(stat -c %s "$work/NODELIST.005")" \
    "$(stat -c %s "$work/NODEDIFF.012")"
printf 'median of %d rounds: corvel %.4f s, cp %.4f s, ratio %.2f (target <= 1.8)\n' \
    "$rounds" "$c" "$p" "$(echo "$c / $p" | bc -l)"
if [ -n "$baseline" ]; then
    b=$(printf '%s\n' "${base_times[@]}" | median)
    printf 'against the baseline: this corvel %.4f s, baseline %.4f s, ratio %.3f\n' \
        "$c" "$b" "$(echo "$c / $b" | bc -l)"
fi
