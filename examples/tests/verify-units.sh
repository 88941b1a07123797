#!/usr/bin/env bash
# Lets systemd-analyze verify the example units: syntax, the timers' services and
# that every ExecStart program exists. The manual pages named in Documentation= are
# only installed with the package, so they are not looked up here.
# Argument: the directory of the example units. Exit code 77: systemd-analyze is
# not installed.
set -u
units=$1
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze not installed: the units are not verified"
    exit 77
fi
scratch=$(mktemp -d /tmp/nlt-units.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cp "$units"/*.service "$units"/*.timer "$scratch"/
ls "$scratch"
if ! systemd-analyze verify --man=no "$scratch"/*.service "$scratch"/*.timer; then
    echo "FAIL: systemd-analyze verify" >&2
    exit 1
fi
echo "systemd-analyze verify accepts the example units"
