#!/usr/bin/env bash
# The whole host test suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
B=$PWD/build
cmake -S . -B "$B/cmake/asan" -DKESTU_SANITIZE=ON -DKESTU_OUTPUT_DIR="$B/asan" -DKESTU_OUTPUT_ROOT="$B" >/dev/null
cmake --build "$B/cmake/asan" -j "${JOBS:-$(nproc)}" --target kestu_tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The process ending at every operation runs the same code as the failing-operation test, once
# per operation in a forked child: the plain host run covers it; here it would only repeat that
# code some 1,300 times more under the sanitizers.
ctest --test-dir "$B/cmake/asan" --output-on-failure --no-tests=error -j 2 -E 'TheProcessEndingAtEveryOperation' 
