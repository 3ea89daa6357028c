#!/usr/bin/env bash
# Runs a test on a private session bus with its own home folders: with an
# unlocked GNOME Keyring on it ("with"), or with no keyring at all ("without").
# Nothing of the machine's own keyrings or buses is seen or touched.
set -euo pipefail
test_program=$1
keyring=$2
here=$(cd "$(dirname "$0")" && pwd)
bus_config="$here/../../../scripts/private-session-bus.conf"

home=$(mktemp -d)
bus_pid=
cleanup() {
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"

bus=$(dbus-daemon --config-file="$bus_config" --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
bus_pid=${bus##*$'\n'}

if [ "$keyring" = with ]; then
  KEYRING_EXPECTED=with "$here/../../support/with_keyring.sh" "$test_program"
else
  KEYRING_EXPECTED=without "$test_program"
fi
