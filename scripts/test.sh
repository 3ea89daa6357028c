#!/usr/bin/env bash
# Installs what is missing, builds Quillo with warnings as errors and runs every
# test. Exits non-zero when any test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build-tests" -DCMAKE_BUILD_TYPE=Debug -DQUILLO_WERROR=ON
cd "$root/build-tests"
ctest --output-on-failure --timeout 300 -j2 "$@"
