#!/usr/bin/env bash
# Configures and builds Quillo into the given folder (default: build/).
# Extra arguments go to CMake's configure step; BUILD_TARGET names a single
# target to build instead of everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
