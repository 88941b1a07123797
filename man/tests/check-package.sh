#!/usr/bin/env bash
# Builds the Debian package of a build tree into a scratch directory and checks its
# control fields and contents, then runs brindle from the unpacked package.
# Argument: the build directory (holding CPackConfig.cmake).
set -u
build=$1
scratch=$(mktemp -d /tmp/nlt-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack -G DEB" >&2
    exit 1
fi
debs=("$scratch"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: expected one .deb, found: ${debs[*]}" >&2
    exit 1
fi
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = fido-nodelist-tools ] || fail "Package: $(field Package)"
[ -n "$(field Version)" ] || fail "no Version"
[ "$(field Section)" = comm ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
field Depends | grep -q 'libc6' || fail "Depends lacks libc6: $(field Depends)"
# The programs carry the C++ runtime themselves unless built otherwise; a program that
# still loads it needs the package to depend on it.
dpkg-deb -x "$deb" "$scratch/root"
for program in brindle corvel dapsen fenwold; do
    if readelf -d "$scratch/root/usr/bin/$program" | grep -q 'NEEDED.*libstdc++'; then
        field Depends | grep -q 'libstdc++6' ||
            fail "$program loads libstdc++ but Depends lacks libstdc++6: $(field Depends)"
    fi
done

dpkg-deb --contents "$deb" | awk '{print $NF}' >"$scratch/contents"
for path in ./usr/bin/brindle ./usr/bin/corvel ./usr/bin/dapsen ./usr/bin/fenwold \
            ./usr/share/man/man1/brindle.1 ./usr/share/man/man1/corvel.1 \
            ./usr/share/man/man1/dapsen.1 ./usr/share/man/man1/fenwold.1 \
            ./usr/share/man/man5/brindle.ctl.5 ./usr/share/doc/fido-nodelist-tools/README.md; do
    grep -qxF "$path" "$scratch/contents" || fail "$path not in the package"
done
grep -q '^\./usr/share/doc/fido-nodelist-tools/examples/.*\.ctl$' "$scratch/contents" ||
    fail "no example control file in the package"
outside=$(grep -v -e '^\./$' -e '^\./usr/' "$scratch/contents")
[ -z "$outside" ] || fail "files outside /usr: $outside"

dpkg-deb -x "$deb" "$scratch/root"
(cd "$scratch" && "$scratch/root/usr/bin/brindle" '-?' >out 2>&1)
rc=$?
[ $rc -eq 9 ] || fail "unpacked brindle -?: exit code $rc"
grep -qF "Brindle 1.11 -- Nodelist create Utility" "$scratch/out" || fail "unpacked brindle: no banner"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed; cpack log:" >&2
    cat "$scratch/cpack.log" >&2
    exit 1
fi
echo "$(basename "$deb") is in order"
