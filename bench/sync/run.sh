#!/usr/bin/env bash
# Runs the sync benchmark against a cloud server on a loopback port that is
# started for it in a temporary folder and stopped afterwards.
# Build first (scripts/build.sh); pass the build folder if not build/.
#   bench/sync/run.sh [build folder] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
exec bash "$root/tests/support/with_cloud_server.sh" "$root/scripts/cloud-server.sh" \
  "$build/bench/sync/sync_bench" "${2:-10}"
