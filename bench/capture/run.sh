#!/usr/bin/env bash
# Runs the capture benchmark on a private X display against a quillo with an
# empty home. Build first (scripts/build.sh); pass the build folder if not build/.
#   bench/capture/run.sh [build folder] [rounds] [idle seconds] [settle seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
ROOT=$root exec "$root/scripts/xsession.sh" bash -c '
  set -euo pipefail
  source "$ROOT/bench/support/quillo_in_empty_home.sh" "$1"
  sleep 1
  "$1/bench/capture/capture_bench" "$store" "$pid" "$2" "$3" "$4"
  kill $pid
' bench "$build" "${2:-200}" "${3:-60}" "${4:-0}"
