#!/usr/bin/env bash
# CI: builds the Debian package with dpkg-buildpackage from a clean copy of the source
# tree, checks it with lintian, installs it with dpkg, checks the installed programs,
# manual pages and example units, then purges it and checks that nothing is left.
# Everything happens in build/package/; the package is installed on this machine for
# the time of the check (run as root, or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
package=fido-nodelist-tools

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if ! command -v dpkg-buildpackage >/dev/null || ! command -v dh >/dev/null; then
    bash scripts/bootstrap.sh release
fi

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# One version: the project version of the build is the version of the package.
project_version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt | head -n 1)
changelog_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
echo "-- project version $project_version, debian/changelog $changelog_version"
[ -n "$project_version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
if [ "$project_version" != "$changelog_version" ]; then
    echo "FAIL: debian/changelog has $changelog_version, the project is $project_version" >&2
    exit 1
fi

# A clean checkout: the files that git tracks (and new ones not yet ignored), nothing
# of the build trees.
work=$root/build/package
rm -rf "$work"
mkdir -p "$work/src"
if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf - | tar -xf - -C "$work/src"
else
    tar --exclude=./build -cf - . | tar -xf - -C "$work/src"
fi

echo "-- dpkg-buildpackage -us -uc -b"
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=2}
(cd "$work/src" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 || {
    tail -n 60 "$work/build.log" >&2
    echo "FAIL: dpkg-buildpackage" >&2
    exit 1
}
deb=$work/${package}_${project_version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
[ -f "$deb" ] || { ls -l "$work" >&2; echo "FAIL: $deb not built" >&2; exit 1; }
changes=("$work"/*.changes)
dpkg-deb --info "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Version)" = "$project_version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = comm ] || fail "Section: $(field Section)"
field Depends | grep -q 'libc6' || fail "Depends lacks libc6: $(field Depends)"
# corvel opens libarchive at run time for archives (no shared-library dependency shows it,
# so debian/control names it); the C++ runtime is linked into the programs.
field Depends | grep -q 'libarchive13' || fail "Depends lacks libarchive13: $(field Depends)"

doc=/usr/share/doc/$package
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\.||; s|/$||' >"$work/contents"
for path in /usr/bin/brindle /usr/bin/corvel /usr/bin/dapsen /usr/bin/fenwold \
            /usr/bin/nodelist-report /usr/share/man/man1/nodelist-report.1.gz \
            /usr/bin/nodelist-export /usr/share/man/man1/nodelist-export.1.gz \
            /usr/share/man/man1/brindle.1.gz /usr/share/man/man1/corvel.1.gz \
            /usr/share/man/man1/dapsen.1.gz /usr/share/man/man1/fenwold.1.gz \
            /usr/share/man/man5/brindle.ctl.5.gz "$doc/copyright" "$doc/changelog.gz" \
            "$doc/README.md.gz" "$doc/examples/brindle.ctl" \
            "$doc/examples/operator/brindle-daily.service" \
            "$doc/examples/operator/brindle-daily.timer" \
            "$doc/examples/operator/corvel-weekly.service" \
            "$doc/examples/operator/corvel-weekly.timer" \
            "$doc/examples/operator/fido-nodelist-tools.cron.d" \
            "$doc/examples/operator/brindle.logrotate"; do
    grep -qxF "$path" "$work/contents" || fail "$path not in the package"
done
outside=$(grep -v -e '^$' -e '^/usr$' -e '^/usr/' "$work/contents" || true)
[ -z "$outside" ] || fail "files outside /usr (nothing may be enabled by default): $outside"
if grep -q -e '/tests' -e 'CMakeLists.txt' "$work/contents"; then
    fail "build or test files in the package: $(grep -e '/tests' -e 'CMakeLists.txt' "$work/contents")"
fi

echo "-- lintian --pedantic"
if command -v lintian >/dev/null; then
    lintian --pedantic --info --display-info --show-overrides "$deb" "${changes[@]}" >"$work/lintian.log" 2>&1 || true
    cat "$work/lintian.log"
    # Overridden tags (O:) are shown with the reason next to them in
    # debian/fido-nodelist-tools.lintian-overrides.
    if grep -E '^[EW]: ' "$work/lintian.log"; then
        fail "lintian reports errors or warnings"
    fi
    if grep -E '^I: .*(hardening-no|binary-has-unneeded-section|spelling-error-in-binary)' \
        "$work/lintian.log"; then
        fail "lintian: binaries not hardened, not stripped or with a misspelling"
    fi
else
    echo "lintian not installed: skipped"
fi

echo "-- dpkg -i $(basename "$deb")"
# A package left from an earlier, interrupted check would spoil the leftovers test.
"${sudo_cmd[@]}" dpkg --purge "$package" >/dev/null 2>&1 || true
# Directories of the package that exist before it is installed stay after the purge.
while IFS= read -r path; do
    [ -d "$path" ] && printf '%s\n' "$path"
done <"$work/contents" >"$work/existing-dirs"
# Minimal images may tell dpkg to leave out manual pages and documentation; this
# package's own are always wanted.
"${sudo_cmd[@]}" dpkg -i --path-include='/usr/share/man/*' \
    --path-include="$doc/*" "$deb"
hash -r

run=$(mktemp -d /tmp/nlt-ci-package.XXXXXX)
trap 'rm -rf "$run"' EXIT
cd "$run"

for prog in brindle corvel dapsen fenwold nodelist-report nodelist-export; do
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
# Where a program has --version, it prints the package version.
for prog in brindle corvel dapsen fenwold nodelist-report nodelist-export; do
    if "$prog" --version >out 2>err; then
        echo "\$ $prog --version: $(head -n 1 out)"
        grep -qF "$project_version" out || fail "$prog --version does not print $project_version"
    else
        echo "$prog has no --version option"
    fi
done
check 9 brindle '-?'
grep -qF "Brindle 1.11 -- Nodelist create Utility" out || fail "brindle -?: no banner"
check 11 corvel '-?'
check 5 dapsen
check 1 fenwold
check 2 nodelist-report
check 2 nodelist-export

for topic in "1 brindle" "1 corvel" "1 dapsen" "1 fenwold" "1 nodelist-report" "1 nodelist-export" \
    "5 brindle.ctl"; do
    # shellcheck disable=SC2086
    page=$(man -w $topic) || page=
    echo "man -w $topic: $page"
    case $page in
    /usr/share/man/*.gz) ;;
    *) fail "man -w $topic: '$page'" ;;
    esac
done
man brindle >manout 2>&1 || fail "man brindle: exit code $?"
grep -q "^NAME" manout && grep -q "brindle" manout || fail "man brindle shows no page"

# The installed example units, now with the manual pages they name.
if command -v systemd-analyze >/dev/null; then
    mkdir units
    cp "$doc"/examples/operator/*.service "$doc"/examples/operator/*.timer units/
    if systemd-analyze verify units/*.service units/*.timer; then
        echo "systemd-analyze verify accepts the installed example units"
    else
        fail "systemd-analyze verify rejects the installed example units"
    fi
else
    echo "systemd-analyze not installed: example units not verified"
fi

cd "$root"
echo "-- dpkg --purge $package"
"${sudo_cmd[@]}" dpkg --purge "$package"
hash -r
status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "package status after purge: $status"
while IFS= read -r path; do
    [ -n "$path" ] || continue
    if [ -e "$path" ] && ! grep -qxF "$path" "$work/existing-dirs"; then
        fail "$path left behind after the purge"
    fi
done <"$work/contents"
leftovers=$(ls /var/lib/dpkg/info/"$package".* 2>/dev/null || true)
[ -z "$leftovers" ] || fail "dpkg still holds $leftovers"

if [ $failures -ne 0 ]; then
    echo "$failures package check(s) failed" >&2
    exit 1
fi
echo "-- package builds, passes lintian, installs, works from PATH and purges cleanly"
