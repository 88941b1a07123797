#!/usr/bin/env bash
# Installs what building, testing and packaging need (Debian, as root or through sudo)
# and builds the release preset. Used by run-example.sh, run-tests.sh, ci-package.sh
# and CI.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libgtest-dev libclang-rt-14-dev faketime crashmail
          groff man-db dpkg-dev file
          build-essential debhelper lintian systemd logrotate libarchive-dev zip unzip arc
          libarchive-tools chromium tidy binkd zlib1g-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    # Wait for another apt-get or an unattended upgrade to release the dpkg lock
    # instead of failing at once.
    apt_opts=(-o DPkg::Lock::Timeout=600)
    "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update -q
    "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

preset=${1:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
