#!/usr/bin/env bash
# brindle's publishing run with "pack zip" for a zone of 200,000 entry lines, timed
# against the same run without it plus what packing by hand costs: `zip` (its default
# level) of the issue and of the nodediff into their archives.
# Target: the run with pack zip at most 1.3 times that.
# Rounds alternate between the two ways, and the medians are compared.
#
# Usage: bench/brindle_pack_bench.sh [build-dir] [rounds]   (default build/release, 7)
# With BASELINE=other-build-dir, that build's brindle makes the run with pack zip in
# every round beside this one (interleaved); the medians of both and their ratio (this /
# baseline) are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/release}/bin" && pwd)
base_bin=${BASELINE:+$(cd "$BASELINE/bin" && pwd)}
rounds=${2:-7}
[ -x "$bin/brindle" ] || { echo "no $bin/brindle: build it first" >&2; exit 1; }
for tool in zip unzip bc; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
work=$(mktemp -d /tmp/brindle_pack_bench.XXXXXX)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

segments=100
lines_per_segment=2000 # 200,000 entry lines in all
changed=20

gen() { # gen DIR WEEK: writes the segment files of one week into DIR
    awk -v dir="$1" -v week="$2" -v nseg="$segments" -v nlines="$lines_per_segment" \
        -v changed="$changed" 'BEGIN {
        for (s = 0; s < nseg; s++) {
            net = 1000 + s
            if (week == 2 && s % (nseg / changed) != 0) continue
            f = dir "/NET" net ".00" week
            printf "Host,%d,Net_%d_Host,City_%d,Host_Sysop_%d,49-30-%d-0,33600,CM,XA,V34\r\n", \
                net, net, net % 97, net, net > f
            for (k = 1; k < nlines; k++) {
                kw = (k % 50 == 1) ? "Hub" : ((k % 37 == 0) ? "Pvt" : "")
                phone = (kw == "Pvt") ? "-Unpublished-" : sprintf("49-30-%d-%d", net, k)
                flags = (k % 3 == 0) ? ",CM,XA,V34,IBN,INA:node" k ".net" net ".example.org" : ",XA"
                if (week == 2 && k % 40 == 7) flags = flags ",MO"     # a changed entry
                printf "%s,%d,System_%d_%d,City_%d,Sysop_Name_%d,%s,9600%s\r\n", \
                    kw, k, net, k, (net + k) % 211, k, phone, flags > f
            }
            close(f)
        }
    }'
}

# A zone coordinator whose last week's issue is out/ZONE2.005; pack says whether the
# control file holds "pack zip".
setup() {
    local dir=$1 pack=$2
    mkdir -p "$dir"/{master,mailfiles,uploads,update,badfiles,out,netmail}
    {
        echo "make zone 2"
        echo "netaddress 2:2/0"
        echo "name Zone 2"
        echo "outpath out"
        echo "outfile ZONE2"
        echo "outdiff ZONEDIFF"
        echo "master master"
        echo "update update"
        echo "mailfiles mailfiles"
        echo "uploads uploads"
        echo "badfiles badfiles"
        echo "messages netmail"
        echo "logfile brindle.log"
        echo "baudrate 300,1200,2400,9600,33600"
        [ "$pack" = no ] || echo "pack zip"
        echo "data"
        echo "Zone,2,Zone_2_Coordinator,Europe,Zone_Sysop,-Unpublished-,33600,CM"
        echo "files"
        for ((s = 0; s < segments; s++)); do echo "NET $((1000 + s)) NET$((1000 + s))"; done
    } >"$dir/zone.ctl"
    cp -p "$work"/week1/NET* "$dir/master/"
    (cd "$dir" && "$bin/brindle" -D 05.01.124 -p zone.ctl >/dev/null) || [ $? -eq 16 ]
}

mkdir -p "$work/week1" "$work/week2"
gen "$work/week1" 1
gen "$work/week2" 2
touch -d "2024-01-03 12:00:00" "$work"/week1/NET*
touch -d "2024-01-11 12:00:00" "$work"/week2/NET*
setup "$work/base.plain" no
setup "$work/base.pack" yes

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
# One processing run of week 2 in a fresh copy of base; prints its time.
timed_run() { # timed_run BASE RUN [BIN]
    local base=$1 run=$2 brindle=${3:-$bin}/brindle rc=0 t0 t1
    rm -rf "$run"
    cp -a "$base" "$run"
    cp -p "$work"/week2/NET* "$run/update/"
    find "$run" -type f -exec cat {} + >/dev/null # everything cached alike
    sync
    t0=$(now)
    (cd "$run" && "$brindle" -D 12.01.124 -p zone.ctl >/dev/null) || rc=$?
    t1=$(now)
    [ "$rc" -eq 17 ] || { echo "brindle exit code $rc (expected 17)" >&2; exit 1; }
    echo "$t1 - $t0" | bc -l
}

pack_times=()
plain_times=()
zip_times=()
base_times=()
for ((r = 1; r <= rounds; r++)); do
    if [ -n "$base_bin" ]; then
        base_times+=("$(timed_run "$work/base.pack" "$work/baseline" "$base_bin")")
    fi
    plain_times+=("$(timed_run "$work/base.plain" "$work/plain")")
    pack_times+=("$(timed_run "$work/base.pack" "$work/pack")")
    # Packing by hand what the plain run published, as a distribution script would.
    rm -f "$work"/plain/out/*.Z12
    t0=$(now)
    (cd "$work/plain/out" && zip -q ZONE2.Z12 ZONE2.012 && zip -q ZONEDIFF.Z12 ZONEDIFF.012)
    t1=$(now)
    zip_times+=("$(echo "$t1 - $t0" | bc -l)")
done

# The archives hold the files that the run without pack publishes.
for f in ZONE2.012 ZONEDIFF.012; do
    cmp "$work/pack/out/$f" "$work/plain/out/$f"
    unzip -p "$work/pack/out/${f%.*}.Z12" "$f" | cmp - "$work/plain/out/$f"
done
p=$(printf '%s\n' "${pack_times[@]}" | median)
n=$(printf '%s\n' "${plain_times[@]}" | median)
z=$(printf '%s\n' "${zip_times[@]}" | median)
printf 'issue %d bytes (ZIP %d, zip %d); nodediff %d bytes (ZIP %d, zip %d)\n' \
    "$(stat -c %s "$work/plain/out/ZONE2.012")" "$(stat -c %s "$work/pack/out/ZONE2.Z12")" \
    "$(stat -c %s "$work/plain/out/ZONE2.Z12")" "$(stat -c %s "$work/plain/out/ZONEDIFF.012")" \
    "$(stat -c %s "$work/pack/out/ZONEDIFF.Z12")" "$(stat -c %s "$work/plain/out/ZONEDIFF.Z12")"
printf 'median of %d rounds: pack zip %.3f s; without %.3f s + zip %.3f s = %.3f s; ratio %.2f (target <= 1.3)\n' \
    "$rounds" "$p" "$n" "$z" "$(echo "$n + $z" | bc -l)" "$(echo "$p / ($n + $z)" | bc -l)"
if [ -n "$base_bin" ]; then
    cmp "$work/pack/out/ZONE2.012" "$work/baseline/out/ZONE2.012"
    b=$(printf '%s\n' "${base_times[@]}" | median)
    printf 'against the baseline: pack zip %.3f s, baseline %.3f s, ratio %.3f\n' \
        "$p" "$b" "$(echo "$p / $b" | bc -l)"
fi
