#!/usr/bin/env bash
# Rotates a brindle log with the example logrotate snippet (its path moved into a
# scratch directory, its user the current one) and checks that plain rotation is
# enough: the log is renamed, not copied, and the next brindle run starts a new log
# under the old name while the rotated one keeps its lines.
# Arguments: the snippet, the directory of the programs. Exit code 77: logrotate is not
# installed.
set -u
snippet=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
bin=$(cd "$2" && pwd)
command -v logrotate >/dev/null || { echo "logrotate not installed: not tried"; exit 77; }
scratch=$(mktemp -d /tmp/nlt-logrotate.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
cd "$scratch" || exit 1
mkdir -p log
cat >brindle.ctl <<'CTL'
make network 2401
outfile out/NET2401
logfile log/brindle.log
files
HUB 100 HUB100
CTL
"$bin/brindle" -t brindle.ctl >/dev/null
first=$(wc -l <log/brindle.log)
[ "$first" -gt 0 ] || fail "brindle wrote no log"

sed -e "s#/srv/fido/nodelist/log/brindle.log#$scratch/log/brindle.log#" \
    -e "s#^\([[:space:]]*su\) ftn ftn#\1 $(id -un) $(id -gn)#" "$snippet" >rotate.conf
grep -q "su $(id -un)" rotate.conf || fail "the snippet has no su line to adjust"
if ! logrotate -f -s state rotate.conf; then
    fail "logrotate rejects the snippet"
fi
[ -f log/brindle.log.1 ] || fail "no log/brindle.log.1 after rotation"
[ -e log/brindle.log ] && fail "the log is still there after rotation (copied, not renamed?)"

"$bin/brindle" -t brindle.ctl >/dev/null
[ -f log/brindle.log ] || fail "the next run did not start a new log"
grep -q 'Nodelist create Utility' log/brindle.log || fail "the new log has no banner"
[ "$(wc -l <log/brindle.log.1)" -eq "$first" ] || fail "the rotated log changed"

[ $failures -eq 0 ] || exit 1
echo "the logrotate snippet rotates brindle's log, and the next run starts a new one"
