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
keyring_pid=
cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

bus=$(dbus-daemon --config-file="$bus_config" --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
bus_pid=${bus##*$'\n'}

if [ "$keyring" = with ]; then
  # The login keyring is made with this password and left unlocked.
  printf 'keyring test' | gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null &
  keyring_pid=$!
  for _ in $(seq 1 200); do
    if gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
        --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Service Collections 2>/dev/null \
        | grep -q collection/login; then
      break
    fi
    sleep 0.1
  done
fi

KEYRING_EXPECTED=$keyring "$test_program"
