#!/usr/bin/env bash
# Runs a command with an unlocked GNOME Keyring on the session bus of
# DBUS_SESSION_BUS_ADDRESS: its login keyring lies under $XDG_DATA_HOME/keyrings
# (made with a fixed password at the first run, unlocked with it at the next)
# and its sockets under $XDG_RUNTIME_DIR. The keyring ends with the command,
# which gets the signals that end this script. The exit status is the command's.
#
#   tests/support/with_keyring.sh <command> [arguments...]
set -uo pipefail
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
printf 'keyring test' | gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null' EXIT
unlocked() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Service Collections 2>/dev/null \
    | grep -q collection/login
}
for _ in $(seq 600); do
  unlocked && break
  sleep 0.1
done
unlocked || { echo "ERROR: the keyring did not come up on the session bus" >&2; exit 1; }

"$@" &
command=$!
trap 'kill -TERM "$command" 2>/dev/null' TERM INT HUP
# A signal ends a wait early: wait again until the command has ended.
while true; do
  wait "$command"
  status=$?
  kill -0 "$command" 2>/dev/null || exit "$status"
done
