#!/usr/bin/env bash
# CI: builds the Debian package from the release build, installs it with dpkg, checks
# the installed programs and manual pages from PATH, and removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ ! -f build/release/CPackConfig.cmake ]; then
    bash scripts/bootstrap.sh release
fi
# The package holds the four programs; tests are not needed for it.
cmake --build --preset release --target brindle corvel dapsen fenwold

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

echo "-- cpack -G DEB"
rm -f build/release/*.deb
(cd build/release && cpack -G DEB)
debs=("$root"/build/release/*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "no .deb built" >&2; exit 1; }
dpkg-deb --info "$deb"

echo "-- dpkg -i $(basename "$deb")"
# Minimal images may tell dpkg to leave out manual pages and documentation; this
# package's own are always wanted.
"${sudo_cmd[@]}" dpkg -i --path-include='/usr/share/man/*' \
    --path-include='/usr/share/doc/fido-nodelist-tools/*' "$deb"
hash -r

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
work=$(mktemp -d /tmp/nlt-ci-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

for prog in brindle corvel dapsen fenwold; do
    where=$(command -v "$prog" || true)
    [ "$where" = "/usr/bin/$prog" ] || fail "$prog on PATH is '$where', not /usr/bin/$prog"
done

# check <expected exit code> <command...>
check() {
    local code=$1
    shift
    local rc=0
    "$@" >out 2>err || rc=$?
    echo "\$ $* -> exit $rc"
    cat out err
    [ $rc -eq "$code" ] || fail "$*: exit code $rc, expected $code"
}
check 9 brindle '-?'
grep -qF "Brindle 1.11 -- Nodelist create Utility" out || fail "brindle -?: no banner"
check 11 corvel '-?'
check 5 dapsen
check 1 fenwold

for topic in "brindle" "corvel" "dapsen" "fenwold" "5 brindle.ctl"; do
    # shellcheck disable=SC2086
    page=$(man -w $topic) || page=
    echo "man -w $topic: $page"
    case $page in
    /usr/share/man/*) ;;
    *) fail "man -w $topic: '$page'" ;;
    esac
done
man brindle >manout 2>&1 || fail "man brindle: exit code $?"
grep -q "^NAME" manout && grep -q "brindle" manout || fail "man brindle shows no page"
[ -f /usr/share/doc/fido-nodelist-tools/examples/brindle.ctl ] ||
    fail "example setup not installed"

cd "$root"
echo "-- dpkg -r fido-nodelist-tools"
"${sudo_cmd[@]}" dpkg -r fido-nodelist-tools
hash -r
for prog in brindle corvel dapsen fenwold; do
    [ ! -e "/usr/bin/$prog" ] || fail "/usr/bin/$prog left behind after removal"
done

if [ $failures -ne 0 ]; then
    echo "$failures package check(s) failed" >&2
    exit 1
fi
echo "-- package installs, works from PATH and removes cleanly"
