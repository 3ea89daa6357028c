#!/usr/bin/env bash
# End-to-end test of what a screen reader finds: the real quillo on the display
# that scripts/xsession.sh makes, with the accessibility bus of
# tests/support/accessibility_bus.sh, news served from a loopback feed. Each
# window is opened from the keyboard and its accessible tree walked over AT-SPI
# (walk_window.py): every focusable control must have a name and a role that
# fits, buttons must be pressable, and the focus must be where the keys go.
#
#   e2e_accessibility.sh <quillo binary> <application id>
set -uo pipefail
quillo=$1
appid=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_accessibility.XXXXXX")
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
data=$XDG_DATA_HOME/$appid
store=$data/snapso.sqlite
source "$here/../../support/e2e.sh"

walk() {
  /usr/bin/python3 "$here/walk_window.py" "$quillo_pid" "$@"
}
active_is() {
  [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]
}

# Three news items, served as the maker's feed.
mkdir -p "$work/site" "$XDG_CONFIG_HOME/$appid" "$data"
/usr/bin/python3 - "$work/site/feed.json" <<'PY'
import json, sys
items = [{"author": {"name": "Maker"}, "banner_image": "", "content_html": "", "content_text": "",
          "date_modified": "2026-10-0%dT10:00:00+0000" % n, "date_published": "2026-10-0%dT10:00:00+0000" % n,
          "id": "news-%d" % n, "summary": "What is new, part %d" % n, "title": "News number %d" % n,
          "url": "http://127.0.0.1:9/news/%d" % n} for n in (1, 2, 3)]
feed = {"author": {"avatar": "", "name": "Maker"}, "description": "", "favicon": "", "feed_url": "",
        "home_page_url": "", "hubs": [], "icon": "", "items": items, "title": "", "user_comment": "", "version": ""}
json.dump(feed, open(sys.argv[1], "w"))
PY
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work/site" "$port" >"$work/site.log" 2>&1 &
pids+=($!)
export QUILLO_MAKER_URL=http://127.0.0.1:$port

cat >"$XDG_CONFIG_HOME/$appid/shortcuts.conf" <<'CONF'
[values]
globalShowWindow=Ctrl+Shift+C
globalPasteHistory=Ctrl+Shift+V
CONF

"$quillo" >"$work/quillo.log" 2>&1 &
quillo_pid=$!
pids+=("$quillo_pid")
check "the main window comes up" eventually active_is Snapso
copy_and_wait_stored "first words"
copy_and_wait_stored "newest words"

# The main window: the keys go to the search field, then Tab to the list.
check "main window, search field focused" walk Snapso "text:Search"
xdotool key Tab
check "main window, list focused on the newest row" walk Snapso "list item:newest words"

# The paste history over another program.
xmessage -name other -geometry 300x100+700+500 "the program the user types in" >/dev/null 2>&1 &
pids+=($!)
eventually xdotool search --onlyvisible --class xmessage
xdotool windowactivate --sync "$(xdotool search --onlyvisible --class xmessage | head -n1)" >/dev/null 2>&1
check "another program is in front" eventually active_is other
# Keys that move the focus, and what a screen reader hears then: the control
# that took it, and a usable window around it.
focus_after() {
  local expected=$1 listener
  shift
  rm -f "$work/listening"
  /usr/bin/python3 "$here/await_focus.py" "$quillo_pid" "$expected" "$work/listening" &
  listener=$!
  pids+=($listener)
  eventually test -s "$work/listening"
  xdotool key "$@"
  wait $listener
}
check "paste history: its opening says the newest row" focus_after "list item:newest words" ctrl+shift+v
check "paste history: Tab to the search field" focus_after "text:Search" Tab
xdotool key Escape
check "paste history: each opening says the newest row" focus_after "list item:newest words" Escape ctrl+shift+v
xdotool key Escape

# The preferences window, tab after tab; the window is named after its tab.
xdotool key ctrl+shift+c
check "the main window is back" eventually active_is Snapso
xdotool key ctrl+comma
check "preferences open" eventually active_is Preferences
check "preferences: the first tab has a usable tree" walk Preferences
for tab in Keywords "Cloud Sync" Shortcuts; do
  xdotool key ctrl+Tab
  check "preferences: $tab" eventually active_is "$tab"
  check "preferences: $tab has a usable tree" walk "$tab"
done
# Ctrl+Tab does not leave a shortcut recorder: the Archive tab is chosen as a
# screen reader does, by pressing it. It leaves the window its title.
check "preferences: the Archive tab is pressed" /usr/bin/python3 "$here/press.py" "$quillo_pid" Shortcuts "page tab:Archive"
check "preferences: Archive" eventually active_is Preferences
check "preferences: Archive has a usable tree" walk Preferences
xdotool key ctrl+w

# The About windows from the Help menu.
xdotool windowactivate --sync "$(xdotool search --onlyvisible --name '^Snapso$' | head -n1)" >/dev/null 2>&1
xdotool key alt+h Return
check "About opens" eventually active_is "About Snapso"
check "About: buttons with names and presses" walk "About Snapso"
check "About: the news is fetched" eventually grep -q 'News number 3' "$XDG_CACHE_HOME/$appid/.qzabout/about.plist"
check "About: the news can be opened with a press" /usr/bin/python3 "$here/press.py" "$quillo_pid" "About Snapso" \
  "push button:News"
check "About: the news list and its items are named" walk "About Snapso" "list item:News number 1"
xdotool key Escape
check "About closes" eventually active_is Snapso
xdotool key alt+h Down Return
check "Version and Links opens" eventually active_is "Version and Links"
check "Version and Links: a usable tree" walk "Version and Links"

echo "# passed $passed, failed $failed"
if [ "$failed" -gt 0 ]; then
  sed 's/^/quillo: /' "$work/quillo.log"
  exit 1
fi
