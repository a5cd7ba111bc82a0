#!/usr/bin/env bash
# The demo in one command: installs the packages, builds ZentropeCmd (and only
# what it needs: no tests, no benchmarks) and checks the demo site
# (scripts/run-demo.sh). The results land in demo-output/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target ZentropeCmd
exec bash scripts/run-demo.sh "$@"
