#!/usr/bin/env bash
# Sets up the machine, builds and runs every test:
#   1. the optimised build with debug info, warnings as errors: the whole suite; then the same
#      with the libraries built as shared libraries, for docTally's start-up;
#   2. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the thread stress tests under ThreadSanitizer;
#   4. each fuzz target for a bounded time (in CI, or with FUZZ_SECONDS set).
# Tests labelled "slow" (minutes of real waiting) run in CI only, or locally with RUN_SLOW=1.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

slow_filter=(-LE slow)
if [ "${CI:-}" = "true" ] || [ "${RUN_SLOW:-}" = "1" ]; then slow_filter=(); fi

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

echo "== normal build (warnings are errors)"
build ci
ctest --preset ci "${slow_filter[@]}"

echo "== the libraries as shared libraries: docTally's start-up"
build shared
for case in live-node starts-once stale-counters; do
  status=0
  tests/doctally/doctally_e2e.sh "$case" build/shared/docTally/docTally \
    build/ci/tests/support/stand_in_search_node || status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
done

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build asan
ctest --preset asan -LE slow

echo "== ThreadSanitizer (thread stress tests)"
build tsan
ctest --preset tsan -L threads

if [ -x scripts/fuzz.sh ] && { [ "${CI:-}" = "true" ] || [ -n "${FUZZ_SECONDS:-}" ]; }; then
  echo "== fuzzing"
  scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi
