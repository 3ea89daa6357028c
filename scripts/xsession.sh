#!/usr/bin/env bash
# Runs a command on a private X display: Xvfb (1280x800x24) on a free display
# number, openbox, a private D-Bus session bus and dunst as notification server.
# Everything started here is stopped again when the command ends, fails or this
# script is killed (a watchdog covers SIGKILL, as from a test timeout).
#
#   scripts/xsession.sh <command> [arguments...]
#
# XSESSION_WINDOW_MANAGER=none leaves out the window manager.
# The exit status is the command's.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [arguments...]" >&2
  exit 2
fi
for tool in Xvfb openbox dbus-daemon dunst xprop dbus-send; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "ERROR: $tool is missing; run scripts/deps.sh" >&2
    exit 1
  fi
done

# An X session only: the caller's Wayland desktop is not this one's.
unset WAYLAND_DISPLAY WAYLAND_SOCKET

workdir=$(mktemp -d "${TMPDIR:-/tmp}/xsession.XXXXXX")
pids=()

# Remembers a helper process, also for the watchdog below.
started() {
  pids+=("$1")
  echo "$1" >>"$workdir/pids"
}

stop_all() {
  kill "$watchdog" 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
  done
  rm -rf "$workdir"
}

# The watchdog stops the helpers should this script die without running its trap.
(
  while kill -0 $$ 2>/dev/null; do sleep 1; done
  [ -f "$workdir/pids" ] && kill $(cat "$workdir/pids")
  rm -rf "$workdir"
) >/dev/null 2>&1 &
watchdog=$!
trap stop_all EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "ERROR: $*" >&2
  for log in "$workdir"/*.log; do
    [ -s "$log" ] && sed "s|^|$(basename "$log" .log): |" "$log" >&2
  done
  exit 1
}

# Waits up to thirty seconds for a shell condition to hold: a busy machine may
# take that long to start a server.
wait_for() {
  for _ in $(seq 600); do
    sh -c "$1" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

# Programs on this display want a private runtime folder; give them one if the
# caller has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 0700 "$workdir/runtime"
  export XDG_RUNTIME_DIR="$workdir/runtime"
fi

bus=$(dbus-daemon --config-file="$(dirname "$0")/private-session-bus.conf" --fork --print-address=1 --print-pid=1) || fail "dbus-daemon did not start"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
export DBUS_SESSION_BUS_ADDRESS
started "$(sed -n 2p <<<"$bus")"

# Starts Xvfb, which picks a free display number itself and reports it on a
# pipe, and openbox on it; false when either does not come up.
start_display() {
  : >"$workdir/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$workdir/display" 2>"$workdir/xvfb.log" &
  xvfb=$!
  started $xvfb
  wait_for "test -s '$workdir/display'" || return 1
  export DISPLAY=":$(head -n1 "$workdir/display")"
  wait_for "xprop -root -notype _NET_SUPPORTING_WM_CHECK" || return 1
  if [ "${XSESSION_WINDOW_MANAGER:-openbox}" != none ]; then
    openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
    openbox=$!
    started $openbox
    wait_for "xprop -root -notype _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || return 1
    kill -0 $openbox 2>/dev/null || return 1
  fi
  kill -0 $xvfb 2>/dev/null
}

# Servers starting at once, or a socket left behind by a killed one, can leave
# the number Xvfb reports unreachable, or reaching a server that is going away:
# then the display starts again.
for attempt in 1 2 3 4 5; do
  start_display && break
  [ "$attempt" -eq 5 ] && fail "the display did not start"
  kill ${openbox:-} $xvfb 2>/dev/null
  wait ${openbox:-} $xvfb 2>/dev/null
  unset openbox
  sleep 0.$((RANDOM % 9 + 1))
done

dunst >"$workdir/dunst.log" 2>&1 &
started $!
wait_for "dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q true" \
  || fail "dunst did not start"

# In the background with this script waiting: bash runs a trap only once the
# foreground command has ended, so a script killed while a program runs here
# would wait for that program forever instead of stopping it.
"$@" <&0 &
started $!
wait $!
