#!/usr/bin/env bash
# Runs the capture benchmark on a private X display against a quillo with an
# empty home. Build first (scripts/build.sh); pass the build folder if not build/.
#   bench/capture/run.sh [build folder] [rounds] [idle seconds] [settle seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
exec "$root/scripts/xsession.sh" bash -c '
  set -euo pipefail
  home=$(mktemp -d); trap "rm -rf $home" EXIT
  export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config QT_QPA_PLATFORM=xcb
  "$1/app/quillo" >"$home/quillo.out" 2>&1 &
  pid=$!
  store=$home/data/app.quillo.Quillo/snapso.sqlite
  for _ in $(seq 200); do [ -f "$store" ] && break; sleep 0.05; done
  sleep 1
  "$1/bench/capture/capture_bench" "$store" "$pid" "$2" "$3" "$4"
  kill $pid
' bench "$build" "${2:-200}" "${3:-60}" "${4:-0}"
