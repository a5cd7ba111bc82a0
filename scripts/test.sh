#!/usr/bin/env bash
# Installs the packages, configures, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Let ccache reuse objects between clones in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The crawl's concurrency tests once more under ThreadSanitizer: only those
# targets (and the engine they link) are built, so the step stays short.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEN_SANITIZE=thread
mapfile -t tsan_targets < <(find tests -name '*ConcurrencyTest.cpp' | sort | sed -E 's|^tests/||; s|\.cpp$||; s|/|_|g')
if ((${#tsan_targets[@]})); then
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
