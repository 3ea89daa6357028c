#!/usr/bin/env bash
# Global keys and the paste history on a Wayland desktop: quillo runs natively
# on a headless sway with a private session bus on which a stand-in portal
# offers GlobalShortcuts. Quillo binds its shortcuts there; the portal's
# Activated and `quillo paste-history` bring up the paste history as a focused
# window at the screen's centre; a copy chosen with the keys (wtype) is what
# wl-paste then gives. Skips (77) when sway cannot start. With SCREENSHOT_DIR
# set, grim leaves a picture of the paste history there.
set -uo pipefail
quillo=$1
fake_portal=$(cd "$(dirname "$0")/../../support" && pwd)/fake_portal.py
bus_config=$(cd "$(dirname "$0")/../../../scripts" && pwd)/private-session-bus.conf

source "$(dirname "$0")/../../support/sway_session.sh"

mkdir -p "$home/config/$app_id"
printf '[values]\nglobalShowWindow=Ctrl+Alt+H\nglobalPasteHistory=Ctrl+Shift+V\n' \
  >"$home/config/$app_id/shortcuts.conf"
write_settings '{"SnapsoUserDefaultsKeepClipboard": 0}'

# The desktop's own session bus, and the portal on it.
bus=$(desktop dbus-daemon --config-file="$bus_config" --fork --print-address=1 --print-pid=1)
pids+=("$(sed -n 2p <<<"$bus")")
session+=(DBUS_SESSION_BUS_ADDRESS="$(head -1 <<<"$bus")")
desktop "$fake_portal" >"$work/portal.out" 2>&1 &
pids+=($!)
eventually grep -q "fake portal ready" "$work/portal.out" || { echo "FAILED: the portal did not start"; exit 1; }
portal_log() {
  desktop dbus-send --session --print-reply=literal --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop test.FakePortal.Calls
}
activate() { # shortcut id
  desktop gdbus call --session --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop --method test.FakePortal.Activate "$1" >/dev/null
}

start_quillo "$quillo"
check "quillo takes its keys through the portal" \
  "eventually grep -q 'global shortcuts: bound through the desktop portal' '$work/quillo.out'"
bound() {
  portal_log | jq -e '[.calls[] | select(.call == "BindShortcuts")] | last | .shortcuts
    | .["values.globalPasteHistory"].preferred_trigger == "CTRL+SHIFT+v"
      and .["values.globalShowWindow"].preferred_trigger == "CTRL+ALT+h"' >/dev/null
}
check "both shortcuts are bound with the user's keys as preferred triggers" "eventually bound"
check "the portal saw no wrong call" "[ \"\$(portal_log | jq '.errors | length')\" = 0 ]"

# A native terminal has the focus; two copies.
desktop foot --app-id=focus-holder sleep 600 >"$work/foot.out" 2>&1 &
pids+=($!)
eventually in_tree focus-holder
desktop swaymsg '[app_id="focus-holder"] focus' >/dev/null
check "a native terminal has the focus" "wait_focus focus-holder"
desktop wl-copy "alpha text"
wait_row "SELECT COUNT(*) FROM Copy WHERE content = 'alpha text';" 1
desktop wl-copy "beta text"
wait_row "SELECT COUNT(*) FROM Copy WHERE content = 'beta text';" 1

# The paste history's window: Quillo's floating one (the main window is tiled),
# focused, at the centre of the 1024x768 output.
history() { desktop swaymsg -t get_tree | jq "[.. | select(.type? == \"floating_con\" and .app_id? == \"$app_id\")]"; }
history_centred() {
  history | jq -e 'length == 1 and .[0].focused
    and (.[0].rect | ((.x + .width / 2 - 512) | fabs) <= 2 and ((.y + .height / 2 - 384) | fabs) <= 2)' >/dev/null
}
history_gone() { history | jq -e 'length == 0' >/dev/null; }

activate values.globalPasteHistory
check "the portal's press brings up the paste history, focused and centred" "eventually history_centred"
if [ -n "${SCREENSHOT_DIR:-}" ]; then
  sleep 0.5
  desktop grim "$home/history.png" && cp "$home/history.png" "$SCREENSHOT_DIR/wayland-paste-history.png"
fi
# A new virtual keyboard brings its key map with its first key, which the
# window may take for the map alone: a lone Control key goes first.
desktop wtype -d 50 -k Control_L -k Down -k Return
check "the chosen copy is what wl-paste gives" "eventually pasted_is 'alpha text'"
desktop wtype -d 50 -k Control_L -k Escape
check "Escape closes the paste history" "eventually history_gone"
check "the focus goes back to the terminal" "wait_focus focus-holder"
check "the put-back is not stored again" \
  "[ \"\$(rows \"SELECT COUNT(*) FROM Copy WHERE content = 'alpha text';\")\" = 1 ]"

# The command a compositor's key binding runs.
desktop "$quillo" paste-history
check "quillo paste-history brings up the paste history, focused and centred" "eventually history_centred"
desktop wtype -d 50 -k Control_L -k Return -k Escape
check "its newest copy, highlighted on opening, is put back" "eventually pasted_is 'beta text'"
check "and it closes again" "eventually history_gone"

if [ "$failures" -gt 0 ]; then
  echo "--- quillo"; tail -30 "$work/quillo.out"
  echo "--- portal"; tail -10 "$work/portal.out"
  exit 1
fi
