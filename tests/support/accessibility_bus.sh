#!/usr/bin/env bash
# Runs a command with an accessibility bus of its own (AT-SPI): a private
# dbus-daemon with scripts/private-accessibility-bus.conf, announced on the
# session bus as the desktop's bus launcher does, and the AT-SPI registry on it;
# all are stopped again when the command ends. Programs and clients (Qt,
# pyatspi) find the bus through the session bus, so run this inside
# scripts/xsession.sh, whose session bus is private too.
#
#   tests/support/accessibility_bus.sh <command> [arguments...]
set -uo pipefail

registryd=/usr/libexec/at-spi2-registryd
if [ ! -x "$registryd" ] || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "SKIP: at-spi2-core or python3-pyatspi is missing; run scripts/deps.sh"
  exit 77
fi

pids=()
stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
  done
  wait 2>/dev/null
}
trap stop_all EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to a minute for a condition: a busy machine may take that long to
# start a server.
wait_for() {
  for _ in $(seq 600); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

bus_name_owned() {
  dbus-send "$1" --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:"$2" 2>/dev/null | grep -q true
}

conf="$(dirname "$0")/../../scripts/private-accessibility-bus.conf"
bus=$(dbus-daemon --config-file="$conf" --fork --print-address=1 --print-pid=1) || {
  echo "ERROR: the accessibility bus did not start" >&2
  exit 1
}
address=$(sed -n 1p <<<"$bus")
pids+=("$(sed -n 2p <<<"$bus")")

# Qt 6.4 publishes its windows only when the session bus says accessibility is
# on; with the bus's address in AT_SPI_BUS_ADDRESS it connects without
# publishing anything. So nothing here sets that variable.
unset AT_SPI_BUS_ADDRESS
/usr/bin/python3 "$(dirname "$0")/accessibility_launcher.py" "$address" &
pids+=($!)
wait_for bus_name_owned --session org.a11y.Bus || {
  echo "ERROR: the accessibility bus was not announced" >&2
  exit 1
}

"$registryd" >/dev/null 2>&1 &
pids+=($!)
wait_for bus_name_owned --bus="$address" org.a11y.atspi.Registry || {
  echo "ERROR: the AT-SPI registry did not start" >&2
  exit 1
}

# In the background with this script waiting, so that a signal stops the
# helpers at once (see scripts/xsession.sh).
"$@" <&0 &
pids+=($!)
wait $!
