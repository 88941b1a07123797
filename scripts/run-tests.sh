#!/usr/bin/env bash
# Sets up a fresh machine, builds the release preset and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh release
ctest --preset release --parallel "$(nproc)"
