#!/usr/bin/env bash
# The main job on the bundled example: two weekly cycles of the Region 24 coordinator
# with brindle, the second week's nodediff applied to the first week's issue with
# corvel, and the CRC of every issue checked with fenwold. Works on a scratch copy of
# examples/ in build/example-run, so it can be run again at any time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/bootstrap.sh release

bin="$root/build/release/bin"
run="$root/build/example-run"
rm -rf "$run"
cp -r "$root/examples" "$run"
cd "$run"

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# One weekly cycle: the files of weekN/ arrive in mailfiles/ and uploads/ with the given
# time, then brindle runs for the given issue date (dd.mm.yy, year counted from 1900),
# with processing forced whatever today's weekday is.
cycle() {
    local week=$1 date=$2 arrival=$3 expect=$4
    echo
    echo "== week $week: files arrive on $arrival, brindle -D $date -p"
    for dir in mailfiles uploads; do
        mkdir -p "$dir"
        for f in "week$week/$dir"/*; do
            [ -f "$f" ] || continue
            cp "$f" "$dir/"
            touch -d "$arrival" "$dir/$(basename "$f")"
            echo "   arrived: $dir/$(basename "$f")"
        done
    done
    local rc=0
    "$bin/brindle" -D "$date" -p -v 2 brindle.ctl || rc=$?
    echo "   brindle exit code $rc"
    [ "$rc" -eq "$expect" ] || fail "week $week: brindle exit code $rc, expected $expect"
}

cycle 1 05.01.124 "2024-01-04 18:00:00" 16
cycle 2 12.01.124 "2024-01-11 18:00:00" 17

echo
echo "== corvel: the week-2 nodediff applied to week 1's issue (in apply/)"
rm -rf apply
mkdir apply
cp -p out/REGION24.005 out/REGDIFF.012 apply/
rc=0
(cd apply && "$bin/corvel" -v REGION24 REGDIFF) || rc=$?
echo "   corvel exit code $rc"
[ "$rc" -eq 0 ] || fail "corvel exit code $rc"
if [ -f apply/REGION24.012 ] && cmp -s apply/REGION24.012 out/REGION24.012; then
    echo "   apply/REGION24.012 is byte for byte out/REGION24.012"
else
    fail "apply/REGION24.012 differs from out/REGION24.012"
fi

echo
echo "== fenwold: CRC of each issue against its header line"
for f in out/REGION24.005 out/REGION24.012 apply/REGION24.012; do
    header=$(head -n 1 "$f" | tr -d '\r')
    announced=$((10#${header##* }))
    computed=$("$bin/fenwold" "$f" | sed 's/^crc16=//')
    if [ "$announced" -eq "$computed" ]; then
        echo "   $f: header $(printf '%05d' "$announced"), fenwold $computed: ok"
    else
        fail "$f: header $announced, fenwold $computed"
    fi
done

echo
echo "== change report: the page, the text and the data that brindle wrote after week 2"
for f in out/report.html out/report.txt out/report.json; do
    [ -s "$f" ] || fail "$f was not written"
done
if grep -q '^Region 24: change report of REGION24.012$' out/report.txt &&
    grep -q '^Old issue: REGION24.005 (2024-01-05)$' out/report.txt; then
    echo "   out/report.txt compares REGION24.012 with REGION24.005"
else
    fail "out/report.txt does not compare week 2 with week 1"
fi
if python3 -m json.tool out/report.json >/dev/null; then
    echo "   out/report.json is valid JSON: $(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len(d["issues"]), "issues,", len(d["added"]), "added,", len(d["removed"]), "removed,", len(d["changed"]), "changed, by", d["distribution"]["by"])' out/report.json)"
else
    fail "out/report.json is not valid JSON"
fi

echo
echo "== nodelist-report on the two issues, given newest first: put in date order"
"$bin/nodelist-report" --history --title "Region 24 week by week" --html out/history.html \
    --json out/history.json --csv out/tables out/REGION24.012 out/REGION24.005 >out/history.txt ||
    fail "nodelist-report did not run"
grep -q '^Old issue: REGION24.005' out/history.txt || fail "nodelist-report did not order by date"
echo "   out/history.html, out/history.txt, out/history.json, out/tables/: $(ls out/tables | paste -sd ' ')"

# The fields of a stored message that a coordinator looks at.
msg_field() { dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | tr -d '\000'; }
msg_word() { od -An -tu2 -j "$2" -N 2 "$1" | tr -d ' '; }

echo
echo "== what was produced where (in $run)"
echo "issues:"
for f in out/REGION24.*; do
    echo "   $f  $(wc -l <"$f") lines: $(head -n 1 "$f" | tr -d '\r')"
done
echo "nodediff:"
for f in out/REGDIFF.*; do
    echo "   $f  $(wc -l <"$f") lines, first command $(sed -n 2p "$f" | tr -d '\r')"
done
echo "batch file:"
echo "   out/publish.sh: $(cat out/publish.sh)"
echo "   running it: $(sh out/publish.sh)"
echo "segments in master/:"
for f in master/*; do
    case "$f" in *.txt) continue ;; esac
    echo "   $f"
done
echo "refused update files kept in badfiles/:"
for f in badfiles/*; do
    [ -f "$f" ] || continue
    echo "   $f: $(grep -i '^;E ' "$f" | tr -d '\r' | paste -sd ' ')"
done
echo "netmail (netmail/*.msg):"
for f in $(ls netmail/*.msg | sort -t/ -k2 -n); do
    attr=$(msg_word "$f" 186)
    printf '   %-15s to %s/%s, attributes 0x%04x, subject "%s"\n' "$f" \
        "$(msg_word "$f" 174)" "$(msg_word "$f" 166)" "$attr" "$(msg_field "$f" 72 72)"
done
echo "log: brindle.log ($(wc -l <brindle.log) lines)"

echo
echo "== week 2 issue (out/REGION24.012)"
tr -d '\r' <out/REGION24.012

echo
echo "== week 2 change report (out/report.txt; the page is out/report.html)"
cat out/report.txt

if [ "$failed" -ne 0 ]; then
    echo
    echo "Some checks FAILED."
    exit 1
fi
echo
echo "All checks passed."
