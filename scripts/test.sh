#!/usr/bin/env bash
# Installs what is missing, checks that every include runs down the layers,
# builds Quillo with warnings as errors and runs every test; then builds the
# program and its tests again with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer and runs every test once more.
# Exits non-zero when any test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/check-layers.sh"
"$root/scripts/build.sh" "$root/build-tests" -DCMAKE_BUILD_TYPE=Debug -DQUILLO_WERROR=ON
(cd "$root/build-tests" && ctest --output-on-failure --timeout 300 -j2 "$@")

"$root/scripts/build.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DQUILLO_WERROR=ON \
  -DQUILLO_SANITIZE=ON -DQUILLO_BENCHMARKS=OFF
cd "$root/build-sanitize"
export ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --output-on-failure --timeout 600 -j2 "$@"
