#!/usr/bin/env bash
# Cloud sync on a loopback PostgreSQL server (started and stopped here):
#  - the digest-only check of 30,000 records (the common download: nothing new);
#  - the first download of 5,000 texts and 100 pictures into an empty store,
#    from quillo's start until its store holds them all;
#  - the time from a copy on one computer to its row on the other, through the
#    server's notifications: two quillos on two private displays;
#  - the peak memory of downloading a 200 MB file, in slices and whole.
#   bench/sync/run.sh [build folder] [rounds of the digest-only check]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
exec bash "$root/tests/support/with_cloud_server.sh" "$root/scripts/cloud-server.sh" \
  "$root/scripts/xsession.sh" bash -c '
  set -euo pipefail
  build=$1 root=$2 rounds=$3 appid=app.quillo.Quillo
  bench=$build/bench/sync/sync_bench
  work=$CLOUD_TEST_FOLDER
  use_account() { export PGSERVICEFILE=$work/$1.service PGPASSFILE=$work/$1.pgpass; }
  # A quillo with an empty home and sync on, in the background; sets pid.
  start_quillo() { # home, [command prefix...]
    local home=$1; shift
    mkdir -p "$home/data/$appid" "$home/cache" "$home/config" && mkdir -m 700 "$home/run"
    echo "{\"SnapsoUserDefaultsUseICloudSync\": 1, \"SnapsoUserDefaultsSizeLimits\": 5}" \
      >"$home/data/$appid/snapso.settings"
    XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run \
      "$@" "$build/app/quillo" >"$home/quillo.out" 2>&1 &
    pid=$!
  }
  rows() { sqlite3 "$1/data/$appid/snapso.sqlite" "SELECT count(*) FROM Copy;" 2>/dev/null || echo 0; }

  use_account alice
  "$bench" seed 30000 0
  "$bench" digests "$rounds"
  large=$("$bench" asset-seed 200)
  "$bench" asset-fetch "$large"
  "$bench" asset-fetch "$large" whole

  use_account bob
  "$bench" seed 5000 100
  start=$(date +%s%N)
  start_quillo "$work/download"
  until [ "$(rows "$work/download")" -ge 5100 ]; do
    sleep 0.05
    [ $(( $(date +%s%N) - start )) -lt 120000000000 ] || { echo "first download: not done in 120 s"; break; }
  done
  echo "first download of 5,000 texts and 100 pictures into an empty store: $(( ($(date +%s%N) - start) / 1000000 )) ms"
  kill $pid; wait $pid || true

  echo "carol pass" | "$CLOUD_SERVER_SCRIPT" add-account "$CLOUD_SERVER_DIR" "$CLOUD_SERVER_PORT" carol \
    | sed -n "/^\[quillo\]/,/^$/p" >"$work/carol.service"
  printf "127.0.0.1:%s:quillo:carol:carol pass\n" "$CLOUD_SERVER_PORT" >"$work/carol.pgpass"
  chmod 600 "$work/carol.pgpass"
  use_account carol
  start_quillo "$work/first"
  first=$pid
  start_quillo "$work/second" "$root/scripts/xsession.sh"
  second=$pid
  sleep 3
  "$bench" latency "$work/second/data/$appid/snapso.sqlite" 50 2000
  kill $first $second; wait || true
' sync "$build" "$root" "${2:-10}"
