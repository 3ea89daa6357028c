#!/usr/bin/env bash
# Capture latency on Wayland: a quillo with an empty home runs natively on a
# headless sway and watches the clipboard through data-control; each copy is
# made by wl-copy, timed from its start to the committed row. Build first
# (scripts/build.sh); pass the build folder if not build/.
#   bench/capture/wayland.sh [build folder] [rounds] [idle seconds]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-200}
idle=${3:-60}
source "$root/tests/support/sway_session.sh"

start_quillo "$build/app/quillo"
grep "^clipboard:" "$work/quillo.out"
sleep 1
desktop QT_QPA_PLATFORM=offscreen QUILLO_BENCH_COPY=wl-copy \
  "$build/bench/capture/capture_bench" "$store" "$quillo_pid" "$rounds" "$idle"
