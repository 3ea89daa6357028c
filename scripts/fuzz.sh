#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (address and undefined
# behaviour sanitizers) and, when a target is named, runs it.
#
#   scripts/fuzz.sh                  build every target
#   scripts/fuzz.sh rtf [seconds]    build, then fuzz fuzz_rtf (default 180 s)
#
# Targets, new corpus entries and findings (crash-*, timeout-*, leak-*) go to
# build-fuzz/ (or $FUZZ_BUILD_DIR). The seeds in tests/fuzz/corpus/<target>/ are
# only read. A CMake build with clang also builds these targets and runs each
# once over its seeds (tests/fuzz/CMakeLists.txt); this script fuzzes for long.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++-14}

# target -> the program's sources it exercises
declare -A sources=(
  [rtf]="app/core/RtfReader.cpp"
  [image_source]="app/core/ImageSource.cpp"
)
# extra libFuzzer options per target
declare -A options=(
  [rtf]="-max_len=8192 -dict=$root/tests/fuzz/rtf.dict"
  [image_source]="-max_len=4096"
)

build() {
  local target=$1 files=()
  for f in ${sources[$target]}; do files+=("$root/$f"); done
  mkdir -p "$out"
  # Qt is built for position-independent code; its headers insist on -fPIC.
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Wall -Wextra -Wpedantic -I"$root/app" $(pkg-config --cflags Qt6Core) \
    "$root/tests/fuzz/fuzz_$target.cpp" "${files[@]}" \
    $(pkg-config --libs Qt6Core) -o "$out/fuzz_$target"
  echo "built $out/fuzz_$target"
}

if [ $# -eq 0 ]; then
  for target in "${!sources[@]}"; do build "$target"; done
  exit 0
fi

target=$1
seconds=${2:-180}
if [ -z "${sources[$target]+set}" ]; then
  echo "ERROR: unknown fuzz target: $target (known: ${!sources[*]})" >&2
  exit 2
fi
build "$target"
mkdir -p "$out/corpus/$target" "$out/findings/$target"
# shellcheck disable=SC2086
exec "$out/fuzz_$target" "$out/corpus/$target" "$root/tests/fuzz/corpus/$target" \
  -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$out/findings/$target/" ${options[$target]}
