#!/usr/bin/env bash
# A Wayland desktop without data-control: weston with Xwayland. Quillo says
# once, on its console and in a notification, that it cannot watch the
# desktop's own clipboard, and runs on X11 through Xwayland, where a copy made
# in an X11 program is kept. weston's headless backend has no seat, and weston
# 10 stops at the first X11 clipboard change without one; its X11 backend, on a
# private Xvfb, gives it one. Skips (77) when the desktop cannot start.
set -uo pipefail
quillo=$1

source "$(dirname "$0")/../../support/desktop_user.sh"

eventually() { for _ in $(seq 600); do eval "$1" && return 0; sleep 0.05; done; return 1; }
skip() { echo "SKIP: $1"; tail -5 "$2"; exit 77; }
# A command as the desktop's user; not a function, so that `$!` of one started
# in the background is the command itself, for the cleanup to end.
user_run=("${as_user[@]}" "${session[@]}")

# A screen for weston to draw into, on a free display number.
"${user_run[@]}" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/xvfb.display" 2>"$work/xvfb.out" &
pids+=($!)
eventually "[ -s '$work/xvfb.display' ]" || skip "Xvfb did not start" "$work/xvfb.out"
screen=":$(head -n1 "$work/xvfb.display")"

# A session bus with a notification server, and a record of what is notified.
"${user_run[@]}" dbus-daemon --config-file="$(cd "$(dirname "$0")/../../../scripts" && pwd)/private-session-bus.conf" --fork --print-address=1 --print-pid=1 >"$work/bus" ||
  skip "no session bus" "$work/bus"
bus=$(sed -n 1p "$work/bus")
pids+=("$(sed -n 2p "$work/bus")")
"${user_run[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" DISPLAY="$screen" dunst >"$work/dunst.out" 2>&1 &
pids+=($!)
"${user_run[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" dbus-monitor --session \
  "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" >"$work/notified" 2>&1 &
pids+=($!)

"${user_run[@]}" DISPLAY="$screen" weston --backend=x11-backend.so --xwayland --socket=wayland-1 --idle-time=0 \
  >"$work/weston.out" 2>&1 &
pids+=($!)
eventually "grep -q 'xserver listening on display' '$work/weston.out'" || skip "weston did not start" "$work/weston.out"
xwayland=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.out" | head -1)
desktop=("${user_run[@]}" WAYLAND_DISPLAY=wayland-1 DISPLAY="$xwayland" DBUS_SESSION_BUS_ADDRESS="$bus")

"${desktop[@]}" "$quillo" >"$work/quillo.out" 2>&1 &
pids+=($!)
eventually "[ -f '$store' ] && grep -q Launched '$work/quillo.out'"
limitation='does not let Quillo watch its clipboard'
check "Quillo says once on its console that it cannot watch the clipboard" \
  "[ \"\$(grep -c '$limitation' '$work/quillo.out')\" = 1 ]"
check "and in a notification" "eventually \"grep -q '$limitation' '$work/notified'\""
check "it does not take the compositor's clipboard for a data-control one" \
  "! grep -q 'clipboard: Wayland' '$work/quillo.out'"

# Through Xwayland: an X11 program's copy is kept.
# (xclip stays on as the owner: its output must not hold this script's.)
printf '%s' "copied in an X11 program" | "${desktop[@]}" xclip -selection clipboard -i >/dev/null 2>&1
check "an X11 program's copy is kept" \
  "eventually \"[ \\\"\\\$(sqlite3 '$store' \\\"SELECT COUNT(*) FROM Copy WHERE content = 'copied in an X11 program';\\\")\\\" = 1 ]\""
check "weston is still running" "pgrep -u '${user:-$(id -un)}' -x weston >/dev/null"

if [ "$failures" -gt 0 ]; then
  echo "--- quillo"; tail -30 "$work/quillo.out"
  echo "--- weston"; tail -10 "$work/weston.out"
  exit 1
fi
