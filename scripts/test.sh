#!/usr/bin/env bash
# Installs the packages, configures, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Let ccache reuse objects between clones in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# A compiler warning fails the build.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEN_WERROR=ON
cmake --build build
# Every system header and library the build used must come with the list.
bash scripts/check-packages.sh --build build
# A private temporary folder for the run: a test process must leave no
# "Zentrope<pid>-XXXXXX" folder behind.
run_tmp="$(mktemp -d)"
TMPDIR="$run_tmp" ctest --test-dir build --output-on-failure -j "$(nproc)" -LE display
# The rendering tests under a virtual display.
TMPDIR="$run_tmp" xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -L display
left="$(find "$run_tmp" -maxdepth 1 -name 'Zentrope*' | wc -l)"
rm -rf "$run_tmp"
if ((left)); then
  echo "the test run left $left private temporary folder(s) behind" >&2
  exit 1
fi

# Every test target that runs threads (ctest label "tsan", listed in
# tests/tsan-targets.txt) once more under ThreadSanitizer: only those targets
# (and the engine they link) are built.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEN_SANITIZE=thread -DZEN_WERROR=ON
mapfile -t tsan_targets < <(grep -E '^[A-Za-z]' tests/tsan-targets.txt)
if ((${#tsan_targets[@]})); then
  echo "ThreadSanitizer targets: ${tsan_targets[*]}"
  cmake --build build-tsan --target "${tsan_targets[@]}"
  # Newer kernels randomise mappings beyond what TSan accepts; run without
  # address randomisation when setarch allows it.
  norandom=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
  for target in "${tsan_targets[@]}"; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
      timeout 900 "${norandom[@]}" "build-tsan/tests/$target"
  done
fi

# Every parser's fuzz target replays its seed corpus and every crash
# reproducer once, without mutating; any sanitizer report fails the run.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEN_SANITIZE=fuzzer -DZEN_WERROR=ON
cmake --build build-fuzz --target fuzzers
if [[ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]]; then export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer; fi
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
python3 scripts/fuzz-url-seeds.py tests/data/third_party/wpt-url/urltestdata.json build-fuzz/seeds/url
mkdir -p build-fuzz/artifacts
while read -r name; do
  inputs=("tests/fuzz/corpus/$name" "tests/fuzz/regress/$name")
  if [[ -d "build-fuzz/seeds/$name" ]]; then inputs+=("build-fuzz/seeds/$name"); fi
  options=(-runs=0 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/artifacts/)
  # Damaged results documents kept as leak reproducers.
  if [[ "$name" == archive && -d tests/fixtures/archive ]]; then inputs+=(tests/fixtures/archive); fi
  # The annotation runs on the accessibility tree: the tree's corpus seeds it too.
  if [[ "$name" == acc-annotate ]]; then inputs+=(tests/fuzz/corpus/acc-tree); fi
  ASAN_OPTIONS="detect_leaks=1" timeout 600 "build-fuzz/tests/fuzz/fuzz-$name" "${options[@]}" "${inputs[@]}"
done < build-fuzz/fuzzers.txt
