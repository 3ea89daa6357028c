#!/usr/bin/env bash
# Cloud sync on a loopback PostgreSQL server (started and stopped here):
#  - the digest-only check of 30,000 records (the common download: nothing new);
#  - the first download of 20,000 records (19,900 texts, 100 pictures) into an
#    empty store, alongside 1,010 records that a computer refuses (named by the
#    digest of other content), from quillo's start until its store holds all
#    20,000, in a few rounds;
#  - the time from a copy on one computer to its row on the other, through the
#    server's notifications: two quillos on two private displays, each with a
#    keyring of its own, on an encrypted account;
#  - the peak memory of downloading a 200 MB file, in slices and whole.
# A step that does not finish in its time fails the run (exit status 1).
#   bench/sync/run.sh [build folder] [rounds of the digest-only check] [rounds of the first download]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
exec bash "$root/tests/support/with_cloud_server.sh" "$root/scripts/cloud-server.sh" \
  "$root/scripts/xsession.sh" bash -c '
  set -euo pipefail
  build=$1 root=$2 rounds=$3 downloads=$4 appid=app.quillo.Quillo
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
  # Rows of the store, except those of the hostile records.
  rows() { sqlite3 "$1/data/$appid/snapso.sqlite" "SELECT count(*) FROM Copy WHERE content NOT LIKE '\''%hostile%'\'';" 2>/dev/null || echo 0; }
  hostile_rows() { sqlite3 "$1/data/$appid/snapso.sqlite" "SELECT count(*) FROM Copy WHERE content LIKE '\''%hostile%'\'';"; }
  failed() { echo "FAILED: $*" >&2; exit 1; }

  use_account alice
  "$bench" seed 30000 0
  "$bench" digests "$rounds"
  large=$("$bench" asset-seed 200)
  "$bench" asset-fetch "$large"
  "$bench" asset-fetch "$large" whole

  use_account bob
  "$bench" seed 19900 100
  "$bench" seed-hostile 1000 10
  times=()
  for round in $(seq "$downloads"); do
    home=$work/download$round
    start=$(date +%s%N)
    start_quillo "$home"
    until [ "$(rows "$home")" -ge 20000 ]; do
      sleep 0.05
      if [ $(( $(date +%s%N) - start )) -ge 300000000000 ]; then
        kill $pid; wait $pid || true
        failed "first download: $(rows "$home") of 20,000 records stored after 300 s"
      fi
    done
    times+=($(( ($(date +%s%N) - start) / 1000000 )))
    echo "first download, round $round: ${times[-1]} ms ($(hostile_rows "$home") hostile records stored)"
    kill $pid; wait $pid || true
  done
  sorted=$(printf "%s\n" "${times[@]}" | sort -n)
  echo "first download of 20,000 records into an empty store: median $(sed -n "$(( (${#times[@]} + 1) / 2 ))p" <<<"$sorted") ms" \
    "[$(head -n 1 <<<"$sorted")-$(tail -n 1 <<<"$sorted")] of ${#times[@]} rounds"

  echo "carol pass" | "$CLOUD_SERVER_SCRIPT" add-account "$CLOUD_SERVER_DIR" "$CLOUD_SERVER_PORT" carol \
    | sed -n "/^\[quillo\]/,/^$/p" >"$work/carol.service"
  printf "127.0.0.1:%s:quillo:carol:carol pass\n" "$CLOUD_SERVER_PORT" >"$work/carol.pgpass"
  chmod 600 "$work/carol.pgpass"
  # Encrypted, as a new account is: each computer has a keyring of its own; the
  # first makes the account key and the second joins with its recovery key.
  use_account carol
  keyring=$root/tests/support/with_keyring.sh
  start_quillo "$work/first" "$keyring"
  first=$pid
  for _ in $(seq 600); do
    "$build/app/quillo" sync key --show >"$work/recovery-key" 2>/dev/null && break
    sleep 0.1
  done
  [ -s "$work/recovery-key" ] || failed "the first computer made no account key within 60 s"
  start_quillo "$work/second" "$root/scripts/xsession.sh" \
    bash -c '\''echo "$DBUS_SESSION_BUS_ADDRESS" >"$0"; exec "$@"'\'' "$work/second.bus" "$keyring"
  second=$pid
  on_second() { DBUS_SESSION_BUS_ADDRESS=$(cat "$work/second.bus" 2>/dev/null) "$build/app/quillo" "$@"; }
  for _ in $(seq 600); do
    [[ $(on_second sync key --show 2>&1) == *"enter its recovery key"* ]] && break
    sleep 0.1
  done
  on_second sync key --enter <"$work/recovery-key" >/dev/null || failed "the second computer refused the recovery key"
  # Both stores exist once both have started, which a busy machine may delay.
  for _ in $(seq 600); do
    [ -f "$work/first/data/$appid/snapso.sqlite" ] && [ -f "$work/second/data/$appid/snapso.sqlite" ] && break
    sleep 0.1
  done
  [ -f "$work/second/data/$appid/snapso.sqlite" ] || failed "the second computer did not start within 60 s"
  sleep 1
  "$bench" latency "$work/second/data/$appid/snapso.sqlite" 50 2000
  kill $first $second; wait || true
' sync "$build" "$root" "${2:-10}" "${3:-3}"
