#!/usr/bin/env bash
# brindle's processing run for a zone of 500 net segments with 200,000 entry lines in
# all, timed against the floor of the same work: reading every segment file once (cat)
# plus dapsen on the previous and the new issue. Targets: the processing run at most 1.3
# times that, the run with 50 arrivals at most 1.6 times; from 250 to 500 arrivals the
# run time grows with an exponent of at most 1.05 (GROWTH=1 measures it).
#
# Usage: bench/brindle_bench.sh [build-dir]   (default build/release)
#        GROWTH=1 bench/brindle_bench.sh [build-dir]
#        BASELINE=other-build-dir bench/brindle_bench.sh [build-dir]
# With BASELINE, that build's brindle makes the same run on its own copy of the site in
# every round beside this one (interleaved); the best of both and their ratio (this /
# baseline) are shown.
#
# Two week-2 runs are timed: the Friday processing run with the week's 50 changed
# segments waiting in update/ (taken in by the test runs of the week), and the same run
# with the 50 files arriving in mailfiles/ (intake, filing and receipts included).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ -n "${GROWTH:-}" ]; then
    # The best arrivals run with 250 and with 500 changed segments, and the exponent.
    best() { CHANGED=$1 SCENARIOS=arrivals GROWTH= bash "$0" "$build" | sed -n 's/.*best: brindle \([0-9.]*\) s.*/\1/p'; }
    t250=$(best 250)
    t500=$(best 500)
    printf 'arrivals 250: %.3f s, 500: %.3f s, growth exponent %.2f (target <= 1.05)\n' \
        "$t250" "$t500" "$(echo "l($t500 / $t250) / l(2)" | bc -l)"
    exit 0
fi
bin=$(cd "$build/bin" && pwd)
base_bin=${BASELINE:+$(cd "$BASELINE/bin" && pwd)}
work=$(mktemp -d /tmp/brindle_bench.XXXXXX)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

# SEGMENTS and CHANGED change the zone and the week's changed segments (CHANGED must
# divide SEGMENTS); SCENARIOS picks "update", "arrivals" or both. The growth from 250
# to 500 arrivals: CHANGED=250 and CHANGED=500 with SCENARIOS=arrivals.
segments=${SEGMENTS:-500}
lines_per_segment=$((200000 / segments)) # 200,000 entry lines in all
changed=${CHANGED:-50}
scenarios=${SCENARIOS:-update arrivals}

gen() { # gen DIR WEEK: writes the segment files of one week into DIR
    awk -v dir="$1" -v week="$2" -v nseg="$segments" -v nlines="$lines_per_segment" \
        -v changed="$changed" 'BEGIN {
        for (s = 0; s < nseg; s++) {
            net = 1000 + s
            if (week == 2 && s % (nseg / changed) != 0) continue
            f = dir "/NET" net ".00" week
            printf ";A Net %d segment, week %d\r\n", net, week > f
            printf "Host,%d,Net_%d_Host,City_%d,Host_Sysop_%d,49-30-%d-0,33600,CM,XA,V34\r\n", \
                net, net, net % 97, net, net > f
            for (k = 1; k < nlines; k++) {
                kw = (k % 50 == 1) ? "Hub" : ((k % 37 == 0) ? "Pvt" : "")
                phone = (kw == "Pvt") ? "-Unpublished-" : sprintf("49-30-%d-%d", net, k)
                flags = (k % 3 == 0) ? ",CM,XA,V34,IBN,INA:node" k ".net" net ".example.org" : ",XA"
                if (week == 2 && k % 40 == 7) flags = flags ",MO"     # a changed entry
                if (week == 2 && k == nlines - 1) continue            # a node that left
                printf "%s,%d,System_%d_%d,City_%d,Sysop_Name_%d,%s,9600%s\r\n", \
                    kw, k, net, k, (net + k) % 211, k, phone, flags > f
            }
            if (week == 2) printf ",%d,Newcomer_%d,City,New_Sysop,49-30-%d-999,9600,XA\r\n", \
                nlines, net, net > f
            close(f)
        }
    }'
}

setup() { # a coordinator of zone 2 whose master holds the week-1 files of every net
    local dir=$1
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
        echo "notify receipt"
        echo "submit 1:1/0 crash"
        echo "data"
        echo "Zone,2,Zone_2_Coordinator,Europe,Zone_Sysop,-Unpublished-,33600,CM"
        echo "files"
        for ((s = 0; s < segments; s++)); do echo "NET $((1000 + s)) NET$((1000 + s))"; done
    } >"$dir/zone.ctl"
    gen "$dir/master" 1
    touch -d "2024-01-03 12:00:00" "$dir"/master/NET*
    (cd "$dir" && "$bin/brindle" -D 05.01.124 -p zone.ctl >/dev/null) || [ $? -eq 16 ]
}

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
min() { if [ -z "$1" ] || (($(echo "$2 < $1" | bc -l))); then echo "$2"; else echo "$1"; fi; }

setup "$work/base"
lines=$(cat "$work"/base/master/NET*.001 | grep -vc '^;')
echo "zone of $segments segments, $lines entry lines, $changed segments change in week 2"
mkdir -p "$work/week2"
gen "$work/week2" 2
touch -d "2024-01-11 12:00:00" "$work"/week2/NET*

# Scenario "update": the changed segments were taken in by the test runs of the week
# and wait in update/; the processing run files them into master and composes.
# Scenario "arrivals": the same run also takes the 50 files in from mailfiles/ (entry
# check, header check, filing, receipts).
rounds=${ROUNDS:-5}
for scenario in $scenarios; do
    for ((round = 1; round <= rounds; round++)); do
        for copy in "run$round" ${base_bin:+"base$round"}; do
            rm -rf "${work:?}/$copy"
            cp -a "$work/base" "$work/$copy"
            if [ "$scenario" = update ]; then
                cp -p "$work"/week2/NET* "$work/$copy/update/"
            else
                cp -p "$work"/week2/NET* "$work/$copy/mailfiles/"
            fi
        done
    done
    best_brindle="" best_floor="" best_base=""
    for ((round = 1; round <= rounds; round++)); do
        run="$work/run$round"
        find "$run" -type f -exec cat {} + >/dev/null # warm the cache alike for both

        start=$(now)
        rc=0
        (cd "$run" && "$bin/brindle" -D 12.01.124 -p zone.ctl >/dev/null) || rc=$?
        end=$(now)
        [ "$rc" -eq 17 ] || { echo "brindle exit code $rc (expected 17)"; exit 1; }
        t_brindle=$(elapsed "$start" "$end")

        # The floor: every segment file read once, and the nodediff of the two issues.
        start=$(now)
        cat "$run"/master/NET*.* >/dev/null
        "$bin/dapsen" "$run/out/ZONE2.005" "$run/out/ZONE2.012" "$work/dapsen.dif" >/dev/null 2>&1
        end=$(now)
        t_floor=$(elapsed "$start" "$end")

        cmp -s "$work/dapsen.dif" "$run/out/ZONEDIFF.012" ||
            { echo "brindle's nodediff differs from dapsen's"; exit 1; }
        printf '%-8s round %d: brindle %.3f s, cat + dapsen %.3f s, ratio %.2f\n' "$scenario" \
            "$round" "$t_brindle" "$t_floor" "$(echo "$t_brindle / $t_floor" | bc -l)"
        best_brindle=$(min "$best_brindle" "$t_brindle")
        best_floor=$(min "$best_floor" "$t_floor")
        if [ -n "$base_bin" ]; then
            other="$work/base$round"
            find "$other" -type f -exec cat {} + >/dev/null
            start=$(now)
            rc=0
            (cd "$other" && "$base_bin/brindle" -D 12.01.124 -p zone.ctl >/dev/null) || rc=$?
            end=$(now)
            [ "$rc" -eq 17 ] || { echo "baseline brindle exit code $rc (expected 17)"; exit 1; }
            cmp -s "$other/out/ZONE2.012" "$run/out/ZONE2.012" ||
                { echo "the baseline's issue differs"; exit 1; }
            best_base=$(min "$best_base" "$(elapsed "$start" "$end")")
        fi
    done
    issue_size=$(stat -c %s "$work/run1/out/ZONE2.012")
    diff_lines=$(wc -l <"$work/run1/out/ZONEDIFF.012")
    target=1.3
    [ "$scenario" = update ] || target=1.6
    printf '%-8s issue %d bytes, nodediff %d lines; best: brindle %.3f s, cat + dapsen %.3f s, ratio %.2f (target <= %s)\n' \
        "$scenario" "$issue_size" "$diff_lines" "$best_brindle" "$best_floor" \
        "$(echo "$best_brindle / $best_floor" | bc -l)" "$target"
    if [ -n "$base_bin" ]; then
        printf '%-8s against the baseline: best brindle %.3f s, baseline %.3f s, ratio %.3f\n' \
            "$scenario" "$best_brindle" "$best_base" "$(echo "$best_brindle / $best_base" | bc -l)"
    fi
done
