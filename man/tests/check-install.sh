#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and checks what a coordinator gets
# there: the four programs (each run through its usage path from PATH, and through a
# small nodediff round trip), the manual pages as man finds them, and the examples.
# Arguments: build directory, then the bin, man and doc directories relative to the
# prefix.
set -u
build=$1 bindir=$2 mandir=$3 docdir=$4
scratch=$(mktemp -d /tmp/nlt-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
fi

for prog in brindle corvel dapsen fenwold nodelist-report nodelist-export; do
    [ -x "$prefix/$bindir/$prog" ] || fail "$bindir/$prog not installed"
done
for page in man1/brindle.1 man1/corvel.1 man1/dapsen.1 man1/fenwold.1 man1/nodelist-report.1 \
    man1/nodelist-export.1 man5/brindle.ctl.5; do
    [ -f "$prefix/$mandir/$page" ] || fail "$mandir/$page not installed"
done
if command -v man >/dev/null; then
    for topic in "1 brindle" "1 corvel" "1 dapsen" "1 fenwold" "1 nodelist-report" \
        "1 nodelist-export" "5 brindle.ctl"; do
        # shellcheck disable=SC2086
        found=$(man -M "$prefix/$mandir" -w $topic 2>/dev/null)
        case $found in
        "$prefix/$mandir"/*) ;;
        *) fail "man -w $topic does not find the installed page (got '$found')" ;;
        esac
    done
fi
if ! find "$prefix/$docdir/examples" -iname '*.ctl' 2>/dev/null | grep -q .; then
    fail "no example control file in $docdir/examples"
fi
if [ -e "$prefix/$docdir/examples/CMakeLists.txt" ]; then
    fail "build files installed with the examples"
fi

# Run everything from an empty directory, by name through PATH, as a user would.
run=$scratch/run
mkdir -p "$run"
cd "$run" || exit 1
export PATH="$prefix/$bindir:/usr/bin:/bin"

# expect <name> <exit code> <stream that must begin with the banner> <banner> <command...>
expect() {
    local name=$1 code=$2 stream=$3 banner=$4
    shift 4
    "$@" >"$scratch/out" 2>"$scratch/err"
    local rc=$?
    [ $rc -eq "$code" ] || fail "$name: exit code $rc, expected $code"
    head -n 1 "$scratch/$stream" | grep -qF -- "$banner" ||
        fail "$name: $stream does not begin with '$banner': $(head -n 2 "$scratch/$stream")"
}
expect "brindle -?" 9 out "Brindle 1.11 -- Nodelist create Utility" brindle '-?'
grep -qF "Brindle [switches] controlfile[.CTL]" "$scratch/out" || fail "brindle -?: no help text"
expect "corvel -?" 11 err "Corvel 1.06 -- Nodelist Update Utility" corvel '-?'
[ -s "$scratch/out" ] && fail "corvel -?: wrote to standard output"
expect "dapsen" 5 out "Dapsen -- Nodediff create Utility" dapsen
grep -qxF "Usage: Dapsen file1 file2 [outfile]" "$scratch/err" || fail "dapsen: no usage line"
expect "fenwold" 1 err "Fenwold 1.0 -- Nodelist CRC Check Utility" fenwold
[ -s "$scratch/out" ] && fail "fenwold: wrote to standard output"
expect "nodelist-report" 2 err "nodelist-report: needs two issues" nodelist-report
grep -qF "Usage: nodelist-report" "$scratch/err" || fail "nodelist-report: no usage line"
expect "nodelist-export" 2 err "nodelist-export: needs a NODELIST" nodelist-export
grep -qF "Usage: nodelist-export" "$scratch/err" || fail "nodelist-export: no usage line"

# A week's round trip with the installed programs: dapsen makes the nodediff, corvel
# applies it and checks the CRC that fenwold put into the new header.
crlf() { sed 's/$/\r/'; }
body_old=$(printf 'Zone,2,Europe,Town,Jo_Doe,49-1,9600,CM\n,1,Zone_Hub,Town,Al_Bee,49-2,9600\n')
body_new=$(printf 'Zone,2,Europe,Town,Jo_Doe,49-1,9600,CM\n,2,New_Node,Village,Cy_Dee,49-3,9600\n')
printf ';A Nodelist for Friday, December 11, 2026 -- Day number 345 : 00000\n%s\n' \
    "$body_old" | crlf >NODELIST.345
printf ';A Nodelist for Friday, December 18, 2026 -- Day number 352 : 00000\n%s\n' \
    "$body_new" | crlf >new.tmp
crc=$(fenwold new.tmp | sed -n 's/^crc16=\([0-9]*\)$/\1/p')
if [ -z "$crc" ]; then
    fail "fenwold printed no crc16= line"
else
    { printf ';A Nodelist for Friday, December 18, 2026 -- Day number 352 : %05d\n' "$crc" | crlf
      tail -n +2 new.tmp; } >expected.352
    mkdir -p diffs
    dapsen NODELIST.345 expected.352 diffs/NODEDIFF.352 >/dev/null
    rc=$?
    [ $rc -eq 0 ] && [ -s diffs/NODEDIFF.352 ] || fail "dapsen round trip: exit code $rc"
fi
if [ -n "$crc" ] && [ -s diffs/NODEDIFF.352 ]; then
    touch -d '2026-12-11 08:00' NODELIST.345
    touch -d '2026-12-18 08:00' diffs/NODEDIFF.352
    corvel -d NODELIST diffs/NODEDIFF >"$scratch/out" 2>"$scratch/err" ||
        fail "corvel round trip: exit code $? ($(cat "$scratch/err"))"
    cmp -s expected.352 NODELIST.352 || fail "corvel did not rebuild the new issue byte for byte"
    [ -e NODELIST.345 ] && fail "corvel -d kept the old nodelist"
    [ -e diffs/NODEDIFF.352 ] && fail "corvel -d kept the nodediff"
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed; install log:" >&2
    cat "$scratch/install.log" >&2
    exit 1
fi
echo "installed programs, pages and examples are in order"
