#!/usr/bin/env bash
# Installs the packages, configures, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Let ccache reuse objects between clones in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
# A private temporary folder for the run: a test process must leave no
# "Zentrope<pid>-XXXXXX" folder behind.
run_tmp="$(mktemp -d)"
TMPDIR="$run_tmp" ctest --test-dir build --output-on-failure -j "$(nproc)"
left="$(find "$run_tmp" -maxdepth 1 -name 'Zentrope*' | wc -l)"
rm -rf "$run_tmp"
if ((left)); then
  echo "the test run left $left private temporary folder(s) behind" >&2
  exit 1
fi

# Every test target that runs threads (ctest label "tsan", listed in
# tests/tsan-targets.txt) once more under ThreadSanitizer: only those targets
# (and the engine they link) are built.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEN_SANITIZE=thread
mapfile -t tsan_targets < <(grep -E '^[A-Za-z]' tests/tsan-targets.txt)
if ((${#tsan_targets[@]})); then
  echo "ThreadSanitizer targets: ${tsan_targets[*]}"
  cmake --build build-tsan --target "${tsan_targets[@]}"
  # Newer kernels randomise mappings beyond what TSan accepts; run without
  # address randomisation when setarch allows it.
  norandom=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
  for target in "${tsan_targets[@]}"; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      timeout 900 "${norandom[@]}" "build-tsan/tests/$target"
  done
fi
