#!/usr/bin/env bash
# Installs what is missing, checks that every include runs down the layers,
# builds Quillo with warnings as errors and runs every test; then builds the
# program and its tests again with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer and runs every test once more; last builds the tests
# that use no widgets (ctest label tsan) with ThreadSanitizer and runs them.
# Exits non-zero when any test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/check-layers.sh"
"$root/scripts/build.sh" "$root/build-tests" -DCMAKE_BUILD_TYPE=Debug -DQUILLO_WERROR=ON
(cd "$root/build-tests" && ctest --output-on-failure --timeout 300 -j2 "$@")

"$root/scripts/build.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DQUILLO_WERROR=ON \
  -DQUILLO_SANITIZE=ON -DQUILLO_BENCHMARKS=OFF
(
  cd "$root/build-sanitize"
  export ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --output-on-failure --timeout 600 -j2 "$@"
)

# Only the tests of the tsan label are built here (the tsan_tests target). Qt is
# not built with ThreadSanitizer: what Qt's own code does through the C library
# (copies, frees) is not checked (ignore_noninstrumented_modules), as the
# sanitizer cannot see the locks that order it; scripts/tsan.supp says which
# other internals of Qt give false reports, and why. A test whose child process
# is started through QProcess forks a process with threads, which only runs
# another program (die_after_fork=0). Any report fails its test (exitcode).
BUILD_TARGET=tsan_tests "$root/scripts/build.sh" "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DQUILLO_WERROR=ON \
  -DQUILLO_SANITIZE_THREAD=ON -DQUILLO_BENCHMARKS=OFF
cd "$root/build-tsan"
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp ignore_noninstrumented_modules=1 die_after_fork=0 \
exitcode=66 second_deadlock_stack=1 history_size=4"
ctest --output-on-failure --timeout 600 -j2 -L tsan "$@"
