#!/usr/bin/env bash
# Tries the README's two walkthroughs as they are written. Every indented block that
# follows a "<!-- walkthrough: ... -->" mark in the README is taken literally: "file
# PATH" blocks become that file, "run" blocks are run with sh, the "log" block is
# compared with the log of the same run. Absolute paths of the walkthroughs are moved
# below a scratch directory, and faketime sets the clock to the days of the example.
# Arguments: the README, the directory of the programs. Exit code 77: faketime, zip or
# unzip is not installed.
set -u
readme=$1
bin=$(cd "$2" && pwd)
for tool in faketime zip unzip; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool not installed: the walkthroughs are not tried"
        exit 77
    fi
done
scratch=$(mktemp -d /tmp/nlt-walkthrough.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
R=$scratch/root
export PATH="$bin:$PATH"
# File times are the real ones: only the clock is set.
export NO_FAKE_STAT=1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The README's absolute paths, moved into the scratch root.
relocate() {
    sed -e "s#/srv/#$R/srv/#g" -e "s#/var/spool/fido#$R/var/spool/fido#g" \
        -e "s#/var/lib/fido#$R/var/lib/fido#g" -e "s#/usr/local/bin/#$R/usr/local/bin/#g"
}

# Cuts the marked blocks out of the README: blocks/N.run, blocks/N.file (with the
# target path in blocks/N.path) and blocks/N.log, numbered in README order.
mkdir -p "$scratch/blocks"
awk -v out="$scratch/blocks" '
    function flush() {
        if (kind != "") {
            while (n > 0 && lines[n] == "") n--
            f = sprintf("%s/%02d.%s", out, count, kind)
            for (i = 1; i <= n; i++) print lines[i] > f
            close(f)
            if (kind == "file") { print target > sprintf("%s/%02d.path", out, count); close(sprintf("%s/%02d.path", out, count)) }
        }
        kind = ""; n = 0; started = 0
    }
    /^<!-- walkthrough: .* -->$/ {
        flush()
        split($0, w, " ")
        kind = w[3]; target = (kind == "file") ? w[4] : ""
        count++
        next
    }
    kind != "" {
        if ($0 ~ /^    /) { lines[++n] = substr($0, 5); started = 1; next }
        if ($0 == "") { if (started) lines[++n] = ""; next }
        flush()
    }
    END { flush() }
' "$readme"
blocks=("$scratch"/blocks/*)
[ ${#blocks[@]} -gt 0 ] || { echo "FAIL: no walkthrough blocks in $readme" >&2; exit 1; }

# Writes every "file" block whose path matches the pattern.
write_files() {
    local pattern=$1 f target
    for f in "$scratch"/blocks/*.file; do
        target=$(relocate <"${f%.file}.path")
        case $target in
        $pattern) ;;
        *) continue ;;
        esac
        mkdir -p "$(dirname "$target")"
        relocate <"$f" >"$target"
        echo "   wrote $target"
    done
}
# run_block <index among the run blocks> <faketime date>: runs it with sh -e, so that
# the exit code of the first failing command counts.
run_blocks=("$scratch"/blocks/*.run)
run_block() {
    local block=${run_blocks[$1]} rc=0
    echo "\$ (README block $(basename "$block"), clock $2)"
    relocate <"$block" | sed 's/^/   /'
    relocate <"$block" | (cd "$scratch" && faketime "$2" sh -e) >"$scratch/out" 2>&1 || rc=$?
    sed 's/^/   | /' "$scratch/out"
    return $rc
}
# arrive <file> <modification time> <lines...>: a segment file arrives in the inbound.
arrive() {
    local name=$1 when=$2
    shift 2
    printf '%s\r\n' "$@" >"$R/var/spool/fido/inbound/$name"
    touch -d "$when" "$R/var/spool/fido/inbound/$name"
}
# weekly <faketime date>: the cron job; its output is what cron would mail.
weekly() {
    local rc=0
    echo "\$ weekly.sh at $1"
    faketime "$1" /bin/sh "$R/srv/fido/nodelist/weekly.sh" >"$scratch/mail" 2>&1 || rc=$?
    sed 's/^/   | /' "$scratch/mail"
    return $rc
}
nl=$R/srv/fido/nodelist

echo "== coordinator: set-up"
run_block 0 "2024-01-03 10:00:00" || fail "set-up block: exit code $?"
write_files "$R/srv/*"
for dir in "$nl/log" "$R/srv/files/nodelist" "$R/var/spool/fido/inbound"; do
    [ -d "$dir" ] || fail "set-up did not create $dir"
done

echo "== coordinator: trying it by hand on a Wednesday"
# sh -e stops at the first brindle that does not end with 0; the second one ends
# with 16, the first issue without a nodediff.
run_block 1 "2024-01-03 10:00:00"
rc=$?
[ $rc -eq 16 ] || fail "trying it by hand: exit code $rc, expected 16 from brindle -p"
[ -f "$nl/out/NET2401.005" ] || fail "brindle -p made no out/NET2401.005"
grep -q '^Net 2401: change report of NET2401.005$' "$nl/out/report.txt" ||
    fail "brindle -p wrote no change report out/report.txt"
if grep -n -e 'Could not' "$nl/log/brindle.log"; then
    fail "the README's texts and directories leave errors in the log"
fi
if [ -f "$nl/out/NET2401.005" ]; then
    year=$(grep -c '^;S  Copyright 2024 Net 2401 Coordinator' "$nl/out/NET2401.005")
    [ "$year" -eq 1 ] || fail "the copyright text with its year is not in the issue"
    grep -q '^;S  End of the Net 2401 segment, issued 2024' "$nl/out/NET2401.005" ||
        fail "the epilog text is not at the end of the issue"
fi

hub100_1=("Hub,100,Berlin_North_Hub,Berlin,Carl_Krause,49-30-5550100,33600,CM,XA"
          ",101,Pankow_Point,Berlin,Dora_Lang,49-30-5550101,9600,XA")
hub200_1=("Hub,200,Berlin_South_Hub,Berlin,Emil_Roth,49-30-5550200,33600,CM,XA"
          ",201,Tempelhof_BBS,Berlin,Fritz_Weber,49-30-5550201,14400,XA")
hub100_2=("${hub100_1[@]}" ",102,Wedding_Mail,Berlin,Gerd_Hahn,49-30-5550102,28800,XA")
hub200_bad=("${hub200_1[@]}" ",202,Neukoelln_Node,Berlin,Hans_Vogel,49-30-5550202,57600,XA")

echo "== coordinator: first Friday, both hubs send their segments"
arrive HUB100.004 "2024-01-04 18:00:00" "${hub100_1[@]}"
arrive HUB200.004 "2024-01-04 18:10:00" "${hub200_1[@]}"
weekly "2024-01-05 04:30:01" || fail "weekly.sh on the first Friday: exit code $?"
[ -s "$scratch/mail" ] && fail "weekly.sh printed something on a normal Friday"
[ -f "$R/srv/files/nodelist/NET2401.005" ] || fail "distribute.sh did not publish NET2401.005"

echo "== coordinator: second Friday, hub 100 adds a node, hub 200 sends a bad segment"
arrive HUB100.011 "2024-01-11 18:00:00" "${hub100_2[@]}"
arrive HUB200.011 "2024-01-11 18:10:00" "${hub200_bad[@]}"
log_lines_before=$(wc -l <"$nl/log/brindle.log")
weekly "2024-01-12 04:30:01" || fail "weekly.sh on the second Friday: exit code $?"
[ -s "$scratch/mail" ] && fail "weekly.sh printed something on the second Friday"
for f in NET2401.012 N2401DIF.012 NET2401.Z12 N2401DIF.Z12; do
    [ -f "$R/srv/files/nodelist/$f" ] || fail "distribute.sh did not publish $f"
done
for f in NET2401.012 N2401DIF.012; do
    unzip -p "$R/srv/files/nodelist/${f%.*}.Z12" "$f" | cmp -s - "$nl/out/$f" ||
        fail "${f%.*}.Z12 does not hold the published $f"
done
# The README's log of this run, line by line: the marks and messages (without the
# time) must be those of the log.
tail -n +$((log_lines_before + 1)) "$nl/log/brindle.log" | cut -c1,18- >"$scratch/log.real"
log_block=$(ls "$scratch"/blocks/*.log 2>/dev/null | head -n 1)
if [ -z "$log_block" ]; then
    fail "no log block in the README"
else
    relocate <"$log_block" | cut -c1,18- >"$scratch/log.readme"
    diff -u "$scratch/log.readme" "$scratch/log.real" ||
        fail "the README's log of the second Friday is not what brindle writes"
fi

echo "== coordinator: a bad segment in the week reaches cron's mail"
arrive HUB200.016 "2024-01-16 18:00:00" "${hub200_bad[@]}"
weekly "2024-01-17 04:30:01" || fail "weekly.sh in test mode: exit code $?"
grep -qx "brindle: a segment had errors, see log/brindle.log" "$scratch/mail" ||
    fail "weekly.sh did not report the segment with errors"

echo "== coordinator: a missing text file reaches cron's mail"
mv "$nl/master/epilog.txt" "$scratch/epilog.txt"
weekly "2024-01-19 04:30:01" || fail "weekly.sh without the epilog: exit code $?"
grep -qF "Could not open input file $nl/master/epilog.txt" "$scratch/mail" ||
    fail "weekly.sh did not pass on brindle's error"
grep -q '^Brindle 1\.11' "$scratch/mail" && fail "weekly.sh passed on the banner"
mv "$scratch/epilog.txt" "$nl/master/epilog.txt"

echo "== coordinator: a file area that is missing reaches cron's mail"
rmdir "$R/srv/files/nodelist" 2>/dev/null || mv "$R/srv/files/nodelist" "$scratch/files.moved"
rc=0
weekly "2024-01-26 04:30:01" || rc=$?
[ $rc -ne 0 ] || fail "weekly.sh ended with 0 although distribute.sh failed"
[ -s "$scratch/mail" ] || fail "weekly.sh printed nothing although distribute.sh failed"

echo "== node: set-up and the weekly nodediff"
run_block 2 "2024-01-13 06:15:00" || fail "node set-up block: exit code $?"
write_files "$R/usr/local/bin/*"
list=$R/var/lib/fido/nodelist
[ -d "$list" ] || fail "the node's set-up did not create $list"
mkdir -p "$list"
# The complete list from the file echo, and the archived nodediff of the next week.
cp "$nl/out/NET2401.005" "$list/NODELIST.005"
touch -d "2024-01-05 05:00:00" "$list/NODELIST.005"
mkdir "$scratch/zip"
cp "$nl/out/N2401DIF.012" "$scratch/zip/NODEDIFF.012"
touch -d "2024-01-12 05:00:00" "$scratch/zip/NODEDIFF.012"
(cd "$scratch/zip" && zip -q "$R/var/spool/fido/inbound/NODEDIFF.Z12" NODEDIFF.012)
rc=0
faketime "2024-01-13 06:15:00" /bin/sh "$R/usr/local/bin/nodediff.sh" >"$scratch/mail" 2>&1 ||
    rc=$?
sed 's/^/   | /' "$scratch/mail"
[ $rc -eq 0 ] || fail "nodediff.sh: exit code $rc"
[ -s "$scratch/mail" ] && fail "nodediff.sh printed something on a normal run"
cmp -s "$list/NODELIST.012" "$nl/out/NET2401.012" ||
    fail "the node's NODELIST.012 is not the coordinator's issue 012"
[ -e "$list/NODELIST.005" ] && fail "corvel -d kept NODELIST.005"
[ -e "$R/var/spool/fido/inbound/NODEDIFF.Z12" ] && fail "nodediff.sh kept the archive"

echo "== node: a nodediff that was not made from this list reaches cron's mail"
printf ';A Nodelist for some other net -- Day number 019 : 12345\r\nA1\r\n' \
    >"$scratch/zip/NODEDIFF.019"
touch -d "2024-01-19 05:00:00" "$scratch/zip/NODEDIFF.019"
(cd "$scratch/zip" && zip -q "$R/var/spool/fido/inbound/NODEDIFF.Z19" NODEDIFF.019)
rc=0
faketime "2024-01-20 06:15:00" /bin/sh "$R/usr/local/bin/nodediff.sh" >"$scratch/mail" 2>&1 ||
    rc=$?
sed 's/^/   | /' "$scratch/mail"
[ $rc -eq 1 ] || fail "nodediff.sh with a foreign nodediff: exit code $rc, expected 1"
grep -q '^corvel failed (exit code 1)' "$scratch/mail" || fail "nodediff.sh did not report it"
cmp -s "$list/NODELIST.012" "$nl/out/NET2401.012" || fail "a failed run changed NODELIST.012"

if [ $failures -ne 0 ]; then
    echo "$failures walkthrough check(s) failed" >&2
    exit 1
fi
echo "both walkthroughs work as written"
