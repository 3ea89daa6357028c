#!/usr/bin/env bash
# Runs the paste history benchmark on a private X display with a window manager.
# Build first (scripts/build.sh); pass the build folder if not build/.
#   bench/popup/run.sh [build folder] [presses]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
QT_QPA_PLATFORM=xcb exec "$root/scripts/xsession.sh" "$build/bench/popup/popup_bench" "${2:-10}"
