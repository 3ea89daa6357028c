#!/usr/bin/env bash
# End-to-end tests of the global hot keys and the paste history popup: the real
# quillo with a private XDG home on the display that scripts/xsession.sh makes,
# shortcuts written to shortcuts.conf before the start, another program
# (xmessage) in front, keys through xdotool and the clipboard through xclip.
#
#   e2e_popup.sh <quillo binary> <application id>
set -uo pipefail
quillo=$1
appid=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_popup.XXXXXX")
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
data=$XDG_DATA_HOME/$appid
store=$data/snapso.sqlite
source "$(dirname "$0")/../../support/e2e.sh"

copy_text() {
  copy_and_wait_stored "$1"
  sleep 0.2
}

clipboard_is() {
  [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]
}

# The popup: the program's override-redirect window on screen.
popup_window() {
  local id
  for id in $(xdotool search --onlyvisible --class quillo 2>/dev/null); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: yes' \
      && xwininfo -id "$id" 2>/dev/null | grep -q 'Width: [1-9][0-9][0-9]'; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

popup_shown() {
  popup_window >/dev/null
}

popup_hidden() {
  ! popup_shown
}

# The other program is the active one and has the keyboard focus.
other_window_active() {
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$other" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$other" ]
}

main_window_active() {
  [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "Snapso" ]
}

# The shortcuts, written before the first start as a user or a script would;
# images are kept (up to 5 MB).
mkdir -p "$XDG_CONFIG_HOME/$appid" "$data"
echo '{"SnapsoUserDefaultsSizeLimits": 5}' >"$data/snapso.settings"
cat >"$XDG_CONFIG_HOME/$appid/shortcuts.conf" <<'CONF'
[values]
globalShowWindow=Ctrl+Shift+C
globalPasteHistory=Ctrl+Shift+V
CONF

"$quillo" >"$work/quillo.log" 2>&1 &
quillo_pid=$!
pids+=("$quillo_pid")
eventually test -e "$store" || { echo "not ok - quillo did not start"; cat "$work/quillo.log"; exit 1; }

copy_text "alpha"
copy_text "beta"
copy_text "gamma"

xmessage -name other -geometry 400x200+600+100 "the program the user types in" >/dev/null 2>&1 &
pids+=($!)
eventually xdotool search --onlyvisible --class xmessage
other=$(xdotool search --onlyvisible --class xmessage | head -n1)
xdotool windowactivate --sync "$other" >/dev/null 2>&1
check "another program is active" eventually other_window_active

xdotool mousemove 100 100
xdotool key ctrl+shift+v
check "the paste history hot key opens the popup" eventually popup_shown
check "the other program stays active under the popup" other_window_active
check "the popup opens at the pointer" bash -c "xwininfo -id $(popup_window) | grep -q 'Absolute upper-left X:  100'"

# The newest copy is selected at first: Down selects the one before.
xdotool key Down Return
check "Down and Return put the chosen copy on the clipboard" eventually clipboard_is "beta"
check "the copy put back is not stored again" bash -c "[ $(stored) -eq 3 ]"
xdotool key Escape
check "Escape closes the popup" eventually popup_hidden
check "the other program is still active" other_window_active

# Typing narrows the list.
xdotool key ctrl+shift+v
check "the popup opens again" eventually popup_shown
xdotool key Tab
xdotool type "ALP"
xdotool key Down Return
check "a search finds the copy in any letter case" eventually clipboard_is "alpha"
xdotool key Escape
eventually popup_hidden

# The highlighted row is the selected one, however the list is entered: after a
# search, Tab back into the list and Down select the first match. Each opening
# starts with an empty field.
search_then() {
  xdotool key ctrl+shift+v
  eventually popup_shown
  xdotool key Tab
  xdotool type "$1"
  shift
  xdotool key "$@"
}
search_then "bet" Tab Down Return
check "one match: Tab, Down and Return put it on the clipboard" eventually clipboard_is "beta"
xdotool key Escape
eventually popup_hidden
search_then "a" Tab Down Return
check "several matches: Tab and Down select the first" eventually clipboard_is "gamma"

# The text preview leaves the keyboard with the list: Space or Escape close it,
# the popup stays, and the arrows and Return go on reaching the list.
xdotool key Escape
eventually popup_hidden
xdotool key ctrl+shift+v
eventually popup_shown
xdotool key Down space
sleep 0.5
xdotool key space Down Return
check "Space closes the text preview and the list keeps the keys" eventually clipboard_is "alpha"
check "... and the popup stays" popup_shown
xdotool key space
sleep 0.5
xdotool key Escape Up Return
check "Escape closes the text preview and the list keeps the keys" eventually clipboard_is "beta"
check "... and the popup stays" popup_shown
# Escape in the field closes the popup.
xdotool key Tab Escape
check "Escape then closes the popup" eventually popup_hidden

# An image previews beside the popup, and the other program stays the active one.
active_window() {
  printf '%d' "$(xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}')"
}
image_preview_shown() {
  xdotool search --onlyvisible --name '\.png$' >/dev/null
}
convert -size 300x200 gradient:blue-yellow "$work/picture.png"
before=$(stored)
xclip -selection clipboard -t image/png -i "$work/picture.png"
eventually stored_at_least $((before + 1))
sleep 1 # its file is cached
xdotool key ctrl+shift+v
eventually popup_shown
xdotool key space
check "Space on an image copy shows its preview" eventually image_preview_shown
sleep 0.5
check "... the other program stays the active one" [ "$(active_window)" = "$other" ]
check "... and the popup stays open" popup_shown
xdotool key space
check "Space closes the image preview" eventually eval '! image_preview_shown'
check "... and the popup stays open" popup_shown
xdotool key space
eventually image_preview_shown
xdotool key Escape
check "Escape closes the image preview" eventually eval '! image_preview_shown'
check "... and the popup stays open" popup_shown
check "... over the program that stays active" [ "$(active_window)" = "$other" ]
xdotool key Escape
eventually popup_hidden

# Delete deletes the highlighted copy, here the newest, and the popup stays.
xdotool key ctrl+shift+v
eventually popup_shown
before=$(stored)
xdotool key Delete
check "Delete in the popup deletes the highlighted copy" eventually eval '[ "$(stored)" -eq $((before - 1)) ]'
check "... and the popup stays open" popup_shown
xdotool key Escape
eventually popup_hidden

# The main window's hot key brings the window forward, also from under the
# popup, which goes.
xdotool key ctrl+shift+v
eventually popup_shown
xdotool key ctrl+shift+c
check "the main window hot key brings the main window forward" eventually main_window_active
check "the main window hot key closes the popup" eventually popup_hidden

# The popup is for pasting into other programs: not over Quillo itself.
xdotool key ctrl+shift+v
sleep 1
check "the paste history hot key does nothing while Quillo is in front" popup_hidden

echo "# passed $passed, failed $failed"
if [ "$failed" -gt 0 ]; then
  sed 's/^/quillo: /' "$work/quillo.log"
  exit 1
fi
