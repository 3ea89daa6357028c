#!/usr/bin/env bash
# End-to-end tests of the main window, the tray menu, reopening and quitting: the
# real quillo with a private XDG home on the display that scripts/xsession.sh
# makes, trayer as the tray, the clipboard through xclip, keys and clicks through
# xdotool. Screenshots are left in $E2E_ARTIFACTS (default: the current folder).
#
#   e2e_window.sh <quillo binary> <application id> <desktop entry>
set -uo pipefail
quillo=$1
appid=$2
desktop_entry=$3
artifacts=${E2E_ARTIFACTS:-$PWD}
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_window.XXXXXX")
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
data=$XDG_DATA_HOME/$appid
store=$data/snapso.sqlite
source "$(dirname "$0")/../../support/e2e.sh"

copy_text() {
  printf '%s' "$1" | xclip -selection clipboard
}

clipboard_is() {
  [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]
}

newest_copies() {
  sqlite3 "$store" "SELECT content FROM Copy ORDER BY created DESC, rowid DESC;" 2>/dev/null | paste -sd, -
}

newest_copies_are() {
  [ "$(newest_copies)" = "$1" ]
}

main_window() {
  xdotool search --onlyvisible --name '^Snapso' 2>/dev/null | sed -n 1p
}

main_window_shown() {
  [ -n "$(main_window)" ]
}

main_window_hidden() {
  [ -z "$(main_window)" ]
}

# How many windows of the program are on screen; a menu that opens adds one.
shown_windows() {
  xdotool search --onlyvisible --class quillo 2>/dev/null | wc -l
}

more_windows_than() {
  [ "$(shown_windows)" -gt "$1" ]
}

# Runs an xdotool command that opens a menu, and waits for the menu.
open_menu_with() {
  local before
  before=$(shown_windows)
  xdotool "$@"
  eventually more_windows_than "$before"
  sleep 0.2
}

# Moves the pointer over the program's tray icon.
point_at_tray_icon() {
  local geometry
  geometry=$(xwininfo -root -tree | awk '/"Quillo": \("quillo" "Quillo"\)/ && !/Snapso/ && !found {print $(NF-1), $NF; found=1}')
  local size=${geometry%% *} at=${geometry##* }
  local width=${size%%x*} height=${size##*x}
  height=${height%%+*}
  at=${at#+}
  local x=${at%%+*} y=${at##*+}
  xdotool mousemove $((x + width / 2)) $((y + height / 2))
}

# Right-clicks the program's tray icon and waits for its menu.
open_tray_menu() {
  point_at_tray_icon
  open_menu_with click 3
}

tray_icon_docked() {
  local tree
  tree=$(xwininfo -root -tree)
  grep -q '"Quillo": ("quillo" "Quillo")  2[0-9]x2[0-9]' <<<"$tree"
}

tray_icon_gone() {
  ! tray_icon_docked
}

process_gone() {
  ! kill -0 "$1" 2>/dev/null
}

# The main window's place and size on screen, as the window manager shows it.
window_geometry() {
  xwininfo -id "$(main_window)" | awk -F: '
    /Absolute upper-left X/ {x = $2 + 0} /Absolute upper-left Y/ {y = $2 + 0}
    /Width/ {w = $2 + 0} /Height/ {h = $2 + 0} END {print w "x" h "+" x "+" y}'
}

main_window_active() {
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$(main_window)" ]
}

# Starts the program a second time; it hands over to the running one and leaves.
start_again() {
  timeout 10 "$quillo" >"$work/again.log" 2>&1
}

mkdir -p "$data"
# The tray icon, and images up to 5 MB.
echo '{"SnapsoUserDefaultsUseMenulet": 1, "SnapsoUserDefaultsSizeLimits": 5}' >"$data/snapso.settings"

start_tray() {
  trayer --edge top --align right --widthtype pixel --width 48 --height 24 --SetDockType true \
    >"$work/trayer.log" 2>&1 &
  tray_pid=$!
  pids+=("$tray_pid")
}

"$quillo" >"$work/quillo.log" 2>&1 &
quillo_pid=$!
pids+=("$quillo_pid")

check "the main window comes up at start" eventually main_window_shown
# Docks and task bars find the desktop entry (its name, its icon) by the window's class.
wm_class=$(xprop -id "$(main_window)" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
check "the window's class is the desktop entry's StartupWMClass" grep -qx "StartupWMClass=$wm_class" "$desktop_entry"
# The tray comes and goes while the program runs.
start_tray
check "the tray icon docks in a tray that starts later" eventually tray_icon_docked
kill "$tray_pid"
wait "$tray_pid" 2>/dev/null
check "the tray icon leaves with its tray" eventually tray_icon_gone
start_tray
check "the tray icon docks again in a new tray" eventually tray_icon_docked

copy_text alpha
check "a copied text is stored" eventually newest_copies_are alpha
sleep 1.1 # a second apart, so the creation times order them
copy_text beta
check "the newest copy comes first" eventually newest_copies_are beta,alpha
import -window root "$artifacts/e2e_window_main.png"

# The second row's copy action from its context menu, through the keyboard.
win=$(main_window)
xdotool windowactivate --sync "$win"
eval "$(xwininfo -id "$win" | awk -F: '
  /Absolute upper-left X/ {print "X=" $2+0} /Absolute upper-left Y/ {print "Y=" $2+0}
  /Width/ {print "W=" $2+0} /Height/ {print "H=" $2+0}')"
xdotool mousemove $((X + W / 2)) $((Y + H - 40)) click 1 # the list, below its rows
sleep 0.3
open_menu_with key Down Down Menu
xdotool key Down Down Return
check "the row's copy action puts its copy on the clipboard" eventually clipboard_is alpha
sleep 1.5
check "a copy put back is not collected again" newest_copies_are beta,alpha

open_tray_menu
import -window root "$artifacts/e2e_window_tray.png"
xdotool key Down Return
check "the tray menu's first copy goes on the clipboard" eventually clipboard_is beta

# The keyboard alone: the search field has the focus, a word narrows the list,
# Down enters it on its first row, Return copies that row back and hides the window.
xdotool windowactivate --sync "$(main_window)"
sleep 0.3
xdotool type --delay 60 alp
xdotool key Down
sleep 0.3
import -window root "$artifacts/e2e_window_keys.png"
xdotool key Return
check "typing a word, Down and Return put the chosen copy on the clipboard" eventually clipboard_is alpha
check "Return hides the main window" eventually main_window_hidden
start_again
check "a second start brings the hidden window back" eventually main_window_shown
xdotool windowactivate --sync "$(main_window)"
sleep 0.3
xdotool type --delay 60 zzz
sleep 0.8
import -window root "$artifacts/e2e_window_no_match.png"
xdotool key Escape
sleep 0.5
check "Escape with a search clears it and keeps the window" main_window_shown
xdotool key Escape
check "Escape with no search hides the window" eventually main_window_hidden

# A minimised window, and one on another desktop, come to the user on a second start.
start_again
check "the window is back" eventually main_window_shown
win=$(main_window)
xdotool windowminimize --sync "$win"
check "a minimised window is off screen" eventually main_window_hidden
start_again
check "a second start restores a minimised window" eventually main_window_shown
check "... and makes it the active window" eventually main_window_active
xdotool set_desktop_for_window "$win" 2
check "a window on another desktop is off screen" eventually main_window_hidden
start_again
check "a second start brings a window from another desktop" eventually main_window_shown
check "... onto the current desktop" [ "$(xdotool get_desktop_for_window "$win")" = "$(xdotool get_desktop)" ]

# An image goes back both as its file and as PNG data.
convert -size 64x48 gradient:red-blue "$work/picture.png"
xclip -selection clipboard -t image/png -i "$work/picture.png"
image_stored() {
  [ "$(sqlite3 "$store" "SELECT count(*) FROM Copy WHERE url != '';" 2>/dev/null)" = 1 ]
}
check "a copied image is stored" eventually image_stored
xdotool windowactivate --sync "$(main_window)"
sleep 0.3
xdotool key Down Return
image_is_back() {
  xclip -selection clipboard -o -t TARGETS | grep -qx image/png \
    && xclip -selection clipboard -o -t TARGETS | grep -qx text/uri-list \
    && xclip -selection clipboard -o -t image/png >"$work/pasted.png" \
    && [ "$(identify -format %wx%h "$work/pasted.png")" = 64x48 ]
}
check "copying an image back offers its PNG data beside its file" eventually image_is_back

start_again
check "the window is shown again" eventually main_window_shown
# A size and place of the user's, kept for the next run.
xdotool windowsize --sync "$(main_window)" 700 500
xdotool windowmove --sync "$(main_window)" 230 170
sleep 0.3
placed=$(window_geometry)
xdotool windowactivate --sync "$(main_window)"
xdotool key ctrl+w
check "Ctrl+W hides the main window" eventually main_window_hidden
check "the program keeps running with no window" kill -0 "$quillo_pid"
point_at_tray_icon
xdotool click 1
check "a click on the tray icon brings the hidden window back" eventually main_window_shown
xdotool windowactivate --sync "$(main_window)"
xdotool key ctrl+w
eventually main_window_hidden

timeout 10 "$quillo" >"$work/second.log" 2>&1
second=$?
check "a second start leaves at once" [ "$second" -eq 0 ]
check "a second start says so" grep -q "running already" "$work/second.log"
check "a second start brings the main window up" eventually main_window_shown

open_tray_menu
xdotool key Up Return # the last item: Quit
check "Quit in the tray menu ends the program" eventually process_gone "$quillo_pid"
wait "$quillo_pid"
check "the program exits with 0" [ $? -eq 0 ]
check "quitting saves the settings" grep -q SnapsoUserDefaultsWordLimits "$data/snapso.settings"

"$quillo" >"$work/third.log" 2>&1 &
third_pid=$!
pids+=("$third_pid")
check "the next run opens its window" eventually main_window_shown
sleep 0.5
check "... with the size and place it had ($placed)" [ "$(window_geometry)" = "$placed" ]
xdotool windowactivate --sync "$(main_window)"
open_menu_with key alt+f
import -window root "$artifacts/e2e_window_file_menu.png"
xdotool key Up Return # the last item: Quit
check "Quit in the main window's File menu ends the program" eventually process_gone "$third_pid"
wait "$third_pid"
check "... with 0" [ $? -eq 0 ]

# From the tray only, a second start finds no window to bring and says so.
export XDG_DATA_HOME=$work/tray-only
mkdir -p "$XDG_DATA_HOME/$appid"
echo '{"SnapsoUserDefaultsUseHideAppIcon": 1}' >"$XDG_DATA_HOME/$appid/snapso.settings"
"$quillo" >"$work/tray-only.log" 2>&1 &
tray_only_pid=$!
pids+=("$tray_only_pid")
eventually grep -q "Launched" "$work/tray-only.log"
sleep 0.5
start_again
check "a second start from the tray only says no window comes" grep -q "from the tray only" "$work/again.log"
claims_a_window() {
  grep -q "comes forward" "$work/again.log"
}
check "... and does not claim one comes forward" eval '! claims_a_window'
check "... and no window shows" main_window_hidden
kill "$tray_only_pid"

if [ "$failed" -gt 0 ]; then
  sed 's/^/quillo: /' "$work/quillo.log"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
