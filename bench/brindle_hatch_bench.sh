#!/usr/bin/env bash
# brindle's processing run of a site of 50 segments (200,000 entry lines in all) that
# hatches the issue and the nodediff to 50 links, timed side by side with the same run
# without the hatch lines. Target: the run with the hatch at most 1.2 times the other.
# Rounds alternate between the two, and the medians are compared. The plain files are
# hatched (no "pack zip"), so that the run without the hatch is as short as it can be;
# PACK=1 runs both with "pack zip" (the archives are hatched).
#
# Usage: bench/brindle_hatch_bench.sh [build-dir] [rounds]   (default build/release, 7)
#        PACK=1 LINKS=n SEGMENTS=n CHANGED=n bench/brindle_hatch_bench.sh ...
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/release}/bin" && pwd)
rounds=${2:-7}
[ -x "$bin/brindle" ] || { echo "no $bin/brindle: build it first" >&2; exit 1; }
command -v bc >/dev/null || { echo "bc is needed" >&2; exit 1; }
work=$(mktemp -d /tmp/brindle_hatch_bench.XXXXXX)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

segments=${SEGMENTS:-50}
lines_per_segment=$((200000 / segments))
changed=${CHANGED:-10}
links=${LINKS:-50}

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

# A zone coordinator whose last week's issue is out/ZONE2.005; hatch says whether the
# control file hatches both files to the links.
setup() {
    local dir=$1 hatch=$2
    mkdir -p "$dir"/{master,mailfiles,uploads,update,badfiles,out,netmail,outb}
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
        [ -z "${PACK:-}" ] || echo "pack zip"
        if [ "$hatch" = yes ]; then
            echo "hatch list NODELIST"
            echo "hatch diff NODEDIFF"
            echo "outbound outb"
            for ((l = 1; l <= links; l++)); do echo "hatchto 2:$((1000 + l))/0 pw$l"; done
        fi
        echo "data"
        echo "Zone,2,Zone_2_Coordinator,Europe,Zone_Sysop,-Unpublished-,33600,CM"
        echo "files"
        for ((s = 0; s < segments; s++)); do echo "NET $((1000 + s)) NET$((1000 + s))"; done
    } >"$dir/zone.ctl"
    cp -p "$work"/week1/NET* "$dir/master/"
    (cd "$dir" && "$bin/brindle" -D 05.01.124 -p zone.ctl >/dev/null) || [ $? -eq 16 ]
    rm -rf "$dir/outb" "$dir/tic" # what week 1 hatched
    mkdir -p "$dir/outb"
}

mkdir -p "$work/week1" "$work/week2"
gen "$work/week1" 1
gen "$work/week2" 2
touch -d "2024-01-03 12:00:00" "$work"/week1/NET*
touch -d "2024-01-11 12:00:00" "$work"/week2/NET*
setup "$work/base.plain" no
setup "$work/base.hatch" yes

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
# One processing run of week 2 in a fresh copy of base; prints its time.
timed_run() {
    local base=$1 run=$2 rc=0 t0 t1
    rm -rf "$run"
    cp -a "$base" "$run"
    cp -p "$work"/week2/NET* "$run/update/"
    find "$run" -type f -exec cat {} + >/dev/null # everything cached alike
    sync
    t0=$(now)
    (cd "$run" && "$bin/brindle" -D 12.01.124 -p zone.ctl >/dev/null) || rc=$?
    t1=$(now)
    [ "$rc" -eq 17 ] || { echo "brindle exit code $rc (expected 17)" >&2; exit 1; }
    echo "$t1 - $t0" | bc -l
}

hatch_times=()
plain_times=()
for ((r = 1; r <= rounds; r++)); do
    plain_times+=("$(timed_run "$work/base.plain" "$work/plain")")
    hatch_times+=("$(timed_run "$work/base.hatch" "$work/hatch")")
done

# The hatch served every link with both files, and published what the plain run did.
flows=$(find "$work/hatch/outb" -name '*.flo' | wc -l)
tics=$(find "$work/hatch/tic" -maxdepth 1 -name '*.TIC' | wc -l)
[ "$flows" -eq "$links" ] && [ "$tics" -eq $((2 * links)) ] ||
    { echo "the hatch made $flows flow files and $tics TICs" >&2; exit 1; }
for f in ZONE2.012 ZONEDIFF.012; do cmp "$work/hatch/out/$f" "$work/plain/out/$f"; done
h=$(printf '%s\n' "${hatch_times[@]}" | median)
n=$(printf '%s\n' "${plain_times[@]}" | median)
printf 'issue %d bytes, nodediff %d bytes, %d links, %d TICs\n' \
    "$(stat -c %s "$work/plain/out/ZONE2.012")" "$(stat -c %s "$work/plain/out/ZONEDIFF.012")" \
    "$links" "$tics"
printf 'median of %d rounds: with the hatch %.3f s, without %.3f s, ratio %.2f (target <= 1.2)\n' \
    "$rounds" "$h" "$n" "$(echo "$h / $n" | bc -l)"
