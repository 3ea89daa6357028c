#!/usr/bin/env bash
# End-to-end tests of the preferences window: the real quillo with a private XDG
# home on the display that scripts/xsession.sh makes, keys through xdotool,
# another program (xmessage) in front for the global shortcuts.
#
#   e2e_preferences.sh <quillo binary> <application id>
set -uo pipefail
quillo=$1
appid=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_preferences.XXXXXX")
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
data=$XDG_DATA_HOME/$appid
conf=$XDG_CONFIG_HOME/$appid/shortcuts.conf
source "$(dirname "$0")/../../support/e2e.sh"

window_named() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}
shown() {
  [ -n "$(window_named "$1")" ]
}
hidden() {
  ! shown "$1"
}
active_is() {
  [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]
}
setting_is() {
  grep -q "\"$1\": $2\b" "$data/snapso.settings"
}

mkdir -p "$XDG_CONFIG_HOME/$appid" "$data"
printf '[values]\nglobalShowWindow=Ctrl+Shift+C\n' >"$conf"

"$quillo" >"$work/quillo.log" 2>&1 &
quillo_pid=$!
pids+=("$quillo_pid")
check "the main window comes up" eventually active_is Snapso

xdotool key ctrl+comma
check "Ctrl+, opens the preferences window" eventually active_is Preferences

# The General pane from the keyboard: the first box has the focus.
xdotool key space
xdotool key Escape
check "Escape closes the preferences window" eventually hidden Preferences
check "closing writes the settings file" eventually setting_is SnapsoUserDefaultsUseNotification 1

xdotool windowactivate --sync "$(window_named Snapso)" >/dev/null 2>&1
xdotool key ctrl+comma
check "the window comes back" eventually active_is Preferences
xdotool key ctrl+Tab
check "Ctrl+Tab selects the next tab and its title" eventually active_is Keywords
xdotool key ctrl+Tab
check "... then the Cloud Sync tab" eventually active_is "Cloud Sync"
xdotool key ctrl+Tab
check "... and the Shortcuts tab after it" eventually active_is Shortcuts
# The focus moved into the pane, to the main window's recorder; Space starts
# recording.
xdotool key space
xdotool key ctrl+alt+k
check "a recorded shortcut is stored at once" eventually grep -qx 'globalShowWindow=Ctrl+Alt+K' "$conf"

# With another program in front and the preferences still open, the new
# shortcut brings the main window; the old one is let go.
xmessage -name other -geometry 300x100+700+500 "the program the user types in" >/dev/null 2>&1 &
pids+=($!)
eventually xdotool search --onlyvisible --class xmessage
other=$(xdotool search --onlyvisible --class xmessage | head -n1)
xdotool windowactivate --sync "$other" >/dev/null 2>&1
check "the other program is in front" eventually active_is other
xdotool key ctrl+shift+c
sleep 1
check "the old shortcut does nothing any more" active_is other
xdotool windowactivate --sync "$other" >/dev/null 2>&1
eventually active_is other
xdotool key ctrl+alt+k
check "the new shortcut works without a restart" eventually active_is Snapso
check "the preferences window stayed open" shown Shortcuts

# Ctrl+W closes the preferences window, not the main window.
xdotool windowactivate --sync "$(window_named Shortcuts)" >/dev/null 2>&1
xdotool key ctrl+w
check "Ctrl+W closes the preferences window" eventually hidden Shortcuts
check "... and leaves the main window" shown Snapso

echo "# passed $passed, failed $failed"
if [ "$failed" -gt 0 ]; then
  sed 's/^/quillo: /' "$work/quillo.log"
  exit 1
fi
