#!/usr/bin/env bash
# A real GTK 3 program, mousepad, driven by keys on the display that
# scripts/xsession.sh makes, beside the real quillo: a text of two lines copied
# is one row with LF line ends; after mousepad quits the clipboard still holds
# it; an earlier copy put back from the paste history pastes into mousepad.
#
#   e2e_mousepad.sh <quillo binary> <application id>
set -uo pipefail
quillo=$1
appid=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_mousepad.XXXXXX")
# Both programs in a private home; mousepad keeps its preferences in memory and
# asks nothing at start.
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
data=$XDG_DATA_HOME/$appid
store=$data/snapso.sqlite
source "$(dirname "$0")/../../support/e2e.sh"

rows() { sqlite3 "$store" "$1" 2>/dev/null; }
stored() { [ "$(rows "SELECT count(*) FROM Copy WHERE content = '$1';")" = 1 ]; }
clipboard_is() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }
offers() { xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -qx "$1"; }
quillo_windows() { xdotool search --onlyvisible --class quillo 2>/dev/null | wc -l; }
more_quillo_windows_than() { [ "$(quillo_windows)" -gt "$1" ]; }
quillo_windows_at_most() { [ "$(quillo_windows)" -le "$1" ]; }

# Opens a file in mousepad and brings its window to the front.
open_in_mousepad() {
  : >"$1"
  mousepad "$1" >>"$work/mousepad.log" 2>&1 &
  mousepad_pid=$!
  pids+=("$mousepad_pid")
  eventually xdotool search --onlyvisible --class mousepad
  mousepad_window=$(xdotool search --onlyvisible --class mousepad | head -n1)
  sleep 0.5
  xdotool windowactivate --sync "$mousepad_window" >/dev/null 2>&1
}

# Saves and quits with the keys, then waits until mousepad is gone.
save_and_quit_mousepad() {
  xdotool key ctrl+s
  sleep 0.5
  xdotool key ctrl+q
  eventually bash -c "! kill -0 $mousepad_pid"
}

mkdir -p "$data" "$HOME" "$XDG_CONFIG_HOME/$appid"
cat >"$XDG_CONFIG_HOME/$appid/shortcuts.conf" <<'CONF'
[values]
globalPasteHistory=Ctrl+Shift+V
CONF
"$quillo" >"$work/quillo.log" 2>&1 &
pids+=($!)
eventually grep -q Launched "$work/quillo.log" && eventually test -e "$store"
sleep 0.5

printf 'an earlier copy' | xclip -selection clipboard
eventually stored "an earlier copy"

two_lines=$'first line\nsecond line'
open_in_mousepad "$work/note.txt"
xdotool type --delay 20 "first line"
xdotool key Return
xdotool type --delay 20 "second line"
xdotool key ctrl+a ctrl+c
check "a text of two lines copied in mousepad is one row" eventually stored "$two_lines"
check "with LF line ends" [ "$(rows "SELECT count(*) FROM Copy WHERE content LIKE '%' || char(13) || '%';")" = 0 ]

save_and_quit_mousepad
check "after mousepad quit the clipboard still gives the text" eventually clipboard_is "$two_lines"
check "mousepad handed it over whole, its rich text too" offers application/x-gtk-text-buffer-rich-text

# The earlier copy, put back from the paste history over mousepad, pastes there.
open_in_mousepad "$work/pasted.txt"
windows=$(quillo_windows)
xdotool key ctrl+shift+v
check "the paste history opens over mousepad" eventually more_quillo_windows_than "$windows"
xdotool key Tab
xdotool type "earlier"
xdotool key Down Return
check "the earlier copy is put back" eventually clipboard_is "an earlier copy"
xdotool key Escape
check "the paste history closes" eventually quillo_windows_at_most "$windows"
xdotool key ctrl+v
save_and_quit_mousepad
check "and pasted into mousepad it arrives" [ "$(cat "$work/pasted.txt")" = "an earlier copy" ]

echo "$passed passed, $failed failed"
if [ "$failed" -gt 0 ]; then
  tail -30 "$work/quillo.log"
  tail -10 "$work/mousepad.log"
  exit 1
fi
