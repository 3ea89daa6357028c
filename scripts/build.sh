#!/usr/bin/env bash
# Configures and builds Quillo into the given folder (default: build/).
# Extra arguments go to CMake's configure step; BUILD_TARGET names a single
# target to build instead of everything. Where ccache is installed, compiles go
# through it, so that another clone or build folder of the same sources builds
# from its cache.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
