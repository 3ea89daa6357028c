#!/usr/bin/env bash
# GNOME's compositor, mutter, offers no data-control protocol but passes every
# native Wayland copy on to its Xwayland at once. Quillo, asked for Qt's Wayland
# platform, runs on X11 through Xwayland there: several native copies in a row
# are each kept, and a copy put back pastes in native programs. mutter runs nested on a private Xvfb, which gives it a seat
# with a keyboard. Skips (77) when the desktop cannot start.
set -uo pipefail
quillo=$1

source "$(dirname "$0")/../../support/desktop_user.sh"

eventually() { for _ in $(seq 600); do eval "$1" && return 0; sleep 0.05; done; return 1; }
skip() { echo "SKIP: $1"; tail -5 "$2"; exit 77; }
user_run=("${as_user[@]}" "${session[@]}")
command -v mutter >/dev/null || { echo "SKIP: no mutter"; exit 77; }

"${user_run[@]}" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/xvfb.display" 2>"$work/xvfb.out" &
pids+=($!)
eventually "[ -s '$work/xvfb.display' ]" || skip "Xvfb did not start" "$work/xvfb.out"
screen=":$(head -n1 "$work/xvfb.display")"

"${user_run[@]}" dbus-daemon --config-file="$(cd "$(dirname "$0")/../../../scripts" && pwd)/private-session-bus.conf" --fork --print-address=1 --print-pid=1 >"$work/bus" ||
  skip "no session bus" "$work/bus"
bus=$(sed -n 1p "$work/bus")
pids+=("$(sed -n 2p "$work/bus")")

"${user_run[@]}" DISPLAY="$screen" DBUS_SESSION_BUS_ADDRESS="$bus" mutter --nested --wayland --wayland-display=wayland-1 \
  >"$work/mutter.out" 2>&1 &
pids+=($!)
eventually "grep -q 'Using public X11 display' '$work/mutter.out' && ls '$home/run/'.mutter-Xwaylandauth.* >/dev/null 2>&1" ||
  skip "mutter did not start" "$work/mutter.out"
xwayland=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$work/mutter.out" | head -1)
auth=$(ls "$home/run/".mutter-Xwaylandauth.* | head -1)
desktop=("${user_run[@]}" XDG_CURRENT_DESKTOP=GNOME WAYLAND_DISPLAY=wayland-1 DISPLAY="$xwayland" XAUTHORITY="$auth" DBUS_SESSION_BUS_ADDRESS="$bus")

"${desktop[@]}" QT_QPA_PLATFORM=wayland "$quillo" >"$work/quillo.out" 2>&1 &
pids+=($!)
eventually "[ -f '$store' ] && grep -q Launched '$work/quillo.out'"
check "Quillo asked for Wayland runs on X11 through Xwayland" "grep -q 'runs on X11 through Xwayland' '$work/quillo.out'"
check "... and says that the application filter sees X11 programs only" \
  "grep -q 'application filter applies to X11 programs only' '$work/quillo.out'"

kept() { [ "$(rows "SELECT COUNT(*) FROM Copy WHERE content = '$1';")" = 1 ]; }
# What is on the clipboard before Quillo watches it is never taken, and a slow
# (sanitizer) build may start watching well after it says it launched: copy
# until a copy is kept.
watching() {
  "${desktop[@]}" wl-copy "Quillo is watching" >/dev/null 2>&1
  for _ in $(seq 40); do kept 'Quillo is watching' && return 0; sleep 0.05; done
  return 1
}
check "Quillo keeps a native copy" "eventually watching"
# Native copies in a row, each served until the next replaces it.
for n in 1 2 3; do
  "${desktop[@]}" wl-copy "native copy $n" >/dev/null 2>&1
  check "native copy $n is kept" "eventually \"kept 'native copy $n'\""
done

# A copy put back from the history pastes in a native program.
"${desktop[@]}" "$quillo" copy "$(rows "SELECT md5 FROM Copy WHERE content = 'native copy 1';")" >/dev/null
pasted() { [ "$("${desktop[@]}" timeout 5 wl-paste --no-newline 2>/dev/null)" = "$1" ]; }
check "a copy put back pastes in a native program" "eventually \"pasted 'native copy 1'\""

if [ "$failures" -gt 0 ]; then
  echo "--- quillo"; tail -30 "$work/quillo.out"
  echo "--- mutter"; tail -10 "$work/mutter.out"
  exit 1
fi
