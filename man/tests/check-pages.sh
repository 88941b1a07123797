#!/usr/bin/env bash
# Formats each manual page given on the command line with groff and with man, with all
# warnings on, and fails on any warning or error; also checks that the NAME line can
# be read by the whatis indexer.
set -u
export LC_ALL=C.UTF-8 MANWIDTH=80
status=0
for page in "$@"; do
    name=$(basename "$page")
    if [ ! -f "$page" ]; then
        echo "$name: missing" >&2
        status=1
        continue
    fi
    for width in 80 60; do
        out=$(groff -ww -man -Tutf8 -rLL=${width}n -z "$page" 2>&1)
        if [ $? -ne 0 ] || [ -n "$out" ]; then
            echo "$name: groff at width $width:" >&2
            echo "$out" >&2
            status=1
        fi
    done
    if command -v man >/dev/null; then
        out=$(man --warnings=all -l "$page" 2>&1 >/dev/null)
        if [ $? -ne 0 ] || [ -n "$out" ]; then
            echo "$name: man --warnings:" >&2
            echo "$out" >&2
            status=1
        fi
    fi
    if command -v lexgrog >/dev/null && ! lexgrog "$page" >/dev/null; then
        echo "$name: the NAME section cannot be parsed" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "$# pages format without warnings"
exit $status
