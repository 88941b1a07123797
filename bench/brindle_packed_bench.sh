#!/usr/bin/env bash
# brindle taking in a 20,000-line segment that arrived as a ZIP archive (HUB10.Z11),
# read straight from the archive, timed against the way without archive support:
# `unzip -p` into the plain file, then the intake of the plain file.
# Target: the packed intake at most 1.3 times the time of unzip plus the plain intake.
# Rounds alternate between the two, and the medians are compared.
# Usage: bench/brindle_packed_bench.sh [build-dir] [rounds]   (default build/release, 9)
# With BASELINE=other-build-dir, that build's brindle takes the same archive in on a site
# of its own in every round beside this one (interleaved); the medians of both and their
# ratio (this / baseline) are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release}/bin
rounds=${2:-9}
[ -x "$bin/brindle" ] || { echo "no $bin/brindle: build it first" >&2; exit 1; }
bin=$(cd "$bin" && pwd)
base_bin=${BASELINE:+$(cd "$BASELINE/bin" && pwd)}
for tool in zip unzip bc awk; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
work=$(mktemp -d /tmp/brindle_packed_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A hub segment of 20,000 entry lines, packed as its submitter packs it.
awk 'BEGIN {
    printf ";A Hub 10 segment\r\n"
    printf "Hub,10,Hub_Ten,Town,Hub_Sysop,49-30-10-0,33600,CM,XA,V34\r\n"
    for (k = 1; k < 20000; k++) {
        kw = (k % 37 == 0) ? "Pvt" : ""
        phone = (kw == "Pvt") ? "-Unpublished-" : sprintf("49-30-10-%d", k)
        flags = (k % 3 == 0) ? ",CM,XA,V34,IBN,INA:node" k ".example.org" : ",XA"
        printf "%s,%d,System_%d,City_%d,Sysop_Name_%d,%s,9600%s\r\n", kw, k, k, k % 211, k, phone, flags
    }
}' >"$work/HUB10.011"
(cd "$work" && zip -q HUB10.Z11 HUB10.011)

site() { # site DIR: a network coordinator whose only segment is hub 10
    mkdir -p "$1"/{master,mailfiles,uploads,update,badfiles,out,netmail}
    printf '%s\n' "make network 123" "netaddress 2:123/0" "outpath out" "outfile NET123" \
        "master master" "update update" "mailfiles mailfiles" "uploads uploads" \
        "badfiles badfiles" "messages netmail" "logfile brindle.log" "notify receipt" \
        "baudrate 300,1200,2400,9600,33600" "settle 0" "data" \
        "Host,123,Net_123,Town,Sysop,1-2-1,9600" "files" "HUB 10 HUB10" >"$1/site.ctl"
}
site "$work/packed"
site "$work/plain"
site "$work/base"
reset() { # reset DIR: nothing taken in yet
    rm -rf "$1"/update/* "$1"/badfiles/* "$1"/netmail/* "$1"/mailfiles/* "$1/brindle.log"
}
intake() { # intake DIR [BIN]: a test run, which takes the arrivals in (exit 8: accepted)
    local rc=0
    (cd "$1" && "${2:-$bin}/brindle" -D 11.01.124 -t site.ctl >/dev/null) || rc=$?
    [ "$rc" -eq 8 ] || { echo "brindle exit code $rc in $1 (expected 8)" >&2; exit 1; }
}

# The result must be right before it is worth timing.
reset "$work/packed"
cp "$work/HUB10.Z11" "$work/packed/mailfiles/"
touch -d '2024-01-10 12:00' "$work/packed/mailfiles/HUB10.Z11"
intake "$work/packed"
reset "$work/plain"
cp "$work/HUB10.011" "$work/plain/mailfiles/"
touch -d '2024-01-10 12:00' "$work/plain/mailfiles/HUB10.011"
intake "$work/plain"
cmp "$work/packed/update/HUB10.011" "$work/plain/update/HUB10.011"
[ -z "$(ls "$work/packed/mailfiles")" ] || { echo "the archive was not taken in" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
packed_times=()
plain_times=()
base_times=()
for ((r = 1; r <= rounds; r++)); do
    if [ -n "$base_bin" ]; then
        reset "$work/base"
        cp "$work/HUB10.Z11" "$work/base/mailfiles/"
        touch -d '2024-01-10 12:00' "$work/base/mailfiles/HUB10.Z11"
        cat "$work/base/mailfiles/HUB10.Z11" >/dev/null
        sync
        t0=$(now)
        intake "$work/base" "$base_bin"
        t1=$(now)
        base_times+=("$(echo "$t1 - $t0" | bc -l)")
    fi
    reset "$work/packed"
    reset "$work/plain"
    cp "$work/HUB10.Z11" "$work/packed/mailfiles/"
    cp "$work/HUB10.Z11" "$work/plain/"
    touch -d '2024-01-10 12:00' "$work/packed/mailfiles/HUB10.Z11"
    cat "$work/packed/mailfiles/HUB10.Z11" "$work/plain/HUB10.Z11" >/dev/null
    sync
    t0=$(now)
    intake "$work/packed"
    t1=$(now)
    unzip -p "$work/plain/HUB10.Z11" >"$work/plain/mailfiles/HUB10.011"
    touch -d '2024-01-10 12:00' "$work/plain/mailfiles/HUB10.011"
    intake "$work/plain"
    t2=$(now)
    packed_times+=("$(echo "$t1 - $t0" | bc -l)")
    plain_times+=("$(echo "$t2 - $t1" | bc -l)")
    cmp "$work/packed/update/HUB10.011" "$work/plain/update/HUB10.011"
    [ -z "$base_bin" ] || cmp "$work/packed/update/HUB10.011" "$work/base/update/HUB10.011"
done
z=$(printf '%s\n' "${packed_times[@]}" | median)
p=$(printf '%s\n' "${plain_times[@]}" | median)
printf 'segment %d lines, %d bytes, as ZIP %d bytes\n' "$(wc -l <"$work/HUB10.011")" \
    "$(stat -c %s "$work/HUB10.011")" "$(stat -c %s "$work/HUB10.Z11")"
printf 'median of %d rounds: intake of the ZIP %.4f s, unzip -p + plain intake %.4f s, ratio %.2f (target <= 1.3)\n' \
    "$rounds" "$z" "$p" "$(echo "$z / $p" | bc -l)"
if [ -n "$base_bin" ]; then
    b=$(printf '%s\n' "${base_times[@]}" | median)
    printf 'against the baseline: intake of the ZIP %.4f s, baseline %.4f s, ratio %.3f\n' \
        "$z" "$b" "$(echo "$z / $b" | bc -l)"
fi
