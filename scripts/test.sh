#!/usr/bin/env bash
# Builds and runs every test: once as built for use, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, once under
# ThreadSanitizer (with tests/tsan.supp); warnings are errors.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" test
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -DZEMO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== tests"
run_suite "$top/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$top/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DZEMO_SANITIZE=ON
echo "== tests under ThreadSanitizer"
run_suite "$top/build/thread" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMO_SANITIZE=thread
