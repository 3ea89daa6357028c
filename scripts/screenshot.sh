#!/usr/bin/env bash
# Makes docs/screenshot.png: Quillo's main window on a private 1280x800 display,
# after a few texts and images were copied with xclip, with a private XDG home;
# docs/popup.png: the paste history, opened by its hot key over another
# program, and docs/popup-search.png: the same with a search and a preview;
# docs/about.png: the about window, opened from the Help menu, with the
# keyboard's focus on its first button; and
# docs/preferences.png: the preferences window, and docs/preferences-<tab>.png: the
# General, Keywords, Cloud Sync and Archive panes (drawn offscreen, built with
# the tests).
#
#   scripts/screenshot.sh [build folder]   (default: build/; built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != --inside ]; then
  build=${1:-$root/build}
  [ -x "$build/app/quillo" ] || "$root/scripts/build.sh" "$build"
  appid=$(sed -n 's/^QUILLO_APP_ID:STRING=//p' "$build/CMakeCache.txt")
  mkdir -p "$root/docs"
  # docs/preferences-<tab>.png: each pane of the preferences window, drawn offscreen.
  if [ -x "$build/tests/support/tools/preferences_screenshots" ]; then
    QT_QPA_PLATFORM=offscreen "$build/tests/support/tools/preferences_screenshots" "$root/docs"
  fi
  exec "$root/scripts/xsession.sh" "$0" --inside "$build/app/quillo" "${appid:-app.quillo.Quillo}" \
    "$root/docs/screenshot.png" "$root/docs/popup.png" "$root/docs/about.png" "$root/docs/preferences.png"
fi

# From here on: inside the private display.
quillo=$2
appid=$3
out=$4
popup_out=$5
about_out=$6
preferences_out=$7
work=$(mktemp -d "${TMPDIR:-/tmp}/screenshot.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The maker's site: nobody answers, the picture shows no news.
export QUILLO_MAKER_URL=http://127.0.0.1:9
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
data=$XDG_DATA_HOME/$appid
mkdir -p "$data"
# Images are kept only below a size limit: 5 MB. The tray icon shows too.
echo '{"SnapsoUserDefaultsSizeLimits": 5, "SnapsoUserDefaultsUseMenulet": 1}' >"$data/snapso.settings"
mkdir -p "$XDG_CONFIG_HOME/$appid"
printf '[values]\nglobalShowWindow=Ctrl+Shift+C\nglobalPasteHistory=Ctrl+Shift+V\n' >"$XDG_CONFIG_HOME/$appid/shortcuts.conf"

convert -size 1280x800 gradient:'#4c566a'-'#2e3440' "$work/desktop.png"
# display sets the background and still answers 1.
display -window root "$work/desktop.png" || true
trayer --edge top --align right --widthtype pixel --width 48 --height 24 --SetDockType true \
  >/dev/null 2>&1 &
pids+=($!)

"$quillo" >"$work/quillo.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Snapso' >/dev/null 2>&1 && break
  sleep 0.1
done

stored() {
  sqlite3 "$data/snapso.sqlite" "SELECT count(*) FROM Copy;" 2>/dev/null || echo 0
}
# Each copy a little over a second apart, as the program looks once a second.
copied=0
settle() {
  copied=$((copied + 1))
  for _ in $(seq 50); do
    [ "$(stored)" -ge "$copied" ] && break
    sleep 0.1
  done
  sleep 1.1
}
copy_text() {
  printf '%s' "$1" | xclip -selection clipboard
  settle
}
copy_image() {
  xclip -selection clipboard -t image/png -i "$1"
  settle
}

convert -size 480x300 -seed 7 plasma:'#88c0d0'-'#5e81ac' -blur 0x1 -strip "$work/lake.png"
convert -size 360x360 radial-gradient:'#ebcb8b'-'#d08770' -strip "$work/sunset.png"

copy_text "+49 30 1234 5678"
copy_image "$work/sunset.png"
copy_text "git log --oneline --graph --decorate"
copy_text "Café au lait ☕️ ×2 — 7,40 €"
copy_text "https://www.debian.org/releases/bookworm/"
copy_image "$work/lake.png"
copy_text "Dear Ana,
thanks for the photos from the trip, the one from the lighthouse is my favourite 📸
See you on Sunday!"
copy_text "Meeting notes: ship Quillo 2.0 on Friday ☀️"

window=$(xdotool search --onlyvisible --name '^Snapso' | head -n1)
xdotool windowmove --sync "$window" 160 60
xdotool windowactivate --sync "$window"
# Into the list from the search field: the highlighted current row is the third.
xdotool key Down Down Down
sleep 1
import -window root "$out"
echo "wrote $out"

# The paste history over another program: the main window goes, a note is in
# front, the pointer rests in it and the hot key brings up the popup there.
xdotool key --window "$window" ctrl+w
xmessage -geometry 560x260+180+160 -xrm '*font: -*-dejavu sans-medium-r-*-*-17-*-*-*-*-*-*-*' \
  "Dear Ana,

here is the number of the hotel you asked for:

" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  other=$(xdotool search --onlyvisible --class xmessage 2>/dev/null | head -n1 || true)
  [ -n "$other" ] && break
  sleep 0.1
done
xdotool windowactivate --sync "$other"
xdotool mousemove 420 300
sleep 0.5
xdotool key ctrl+shift+v
sleep 0.5
xdotool key Down Down Down Down Down
sleep 1
import -window root "$popup_out"
echo "wrote $popup_out"

# The same with a search and the preview of the copy it found.
popup_search_out=${popup_out%.png}-search.png
xdotool key Tab
xdotool type "photos"
xdotool key Tab Down space
sleep 1
import -window root "$popup_search_out"
echo "wrote $popup_search_out"
xdotool key space Tab ctrl+a BackSpace

# The about window from the main window's Help menu.
xdotool key Escape
"$quillo" >/dev/null 2>&1 || true
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Snapso' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
xdotool windowactivate --sync "$window"
sleep 0.5
xdotool key alt+h
sleep 0.5
xdotool key Return
for _ in $(seq 100); do
  about=$(xdotool search --onlyvisible --name '^About Snapso' 2>/dev/null | head -n1 || true)
  [ -n "$about" ] && break
  sleep 0.1
done
xdotool windowmove --sync "$about" 760 100
xdotool windowactivate --sync "$about"
# Tab from the version line to the first button: its focus ring shows.
xdotool key Tab
sleep 1
import -window root "$about_out"
echo "wrote $about_out"

# The preferences window, from the main window with Ctrl+, (its General tab,
# with the tray icon and notifications on).
xdotool windowactivate --sync "$window"
xdotool key ctrl+comma
for _ in $(seq 100); do
  preferences=$(xdotool search --onlyvisible --name '^Preferences$' 2>/dev/null | head -n1 || true)
  [ -n "$preferences" ] && break
  sleep 0.1
done
xdotool windowactivate --sync "$preferences"
xdotool key space
sleep 1
import -window "$preferences" "$preferences_out"
echo "wrote $preferences_out"
