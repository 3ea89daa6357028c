#!/usr/bin/env bash
# End-to-end tests of the Keywords and Archive panes: the real quillo with a
# private XDG home on the display that scripts/xsession.sh makes, keys through
# xdotool, copies through xclip, the store read with sqlite3.
#
#   e2e_filters.sh <quillo binary> <application id>
set -uo pipefail
quillo=$1
appid=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_filters.XXXXXX")
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
data=$XDG_DATA_HOME/$appid
files=$XDG_CACHE_HOME/$appid/files
store=$data/snapso.sqlite
source "$(dirname "$0")/../../support/e2e.sh"

active_is() {
  [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]
}
rows_with() {
  sqlite3 "$store" "SELECT count(*) FROM Copy WHERE $1;"
}
stored() {
  [ "$(rows_with "content = '$1'")" = 1 ]
}
copy_text() {
  printf '%s' "$1" | xclip -selection clipboard -i -loops 1 >/dev/null 2>&1 &
  xclip_pid=$!
}
served() { ! kill -0 "$xclip_pid" 2>/dev/null; }

# Copies of this month, of last month and three of eight months ago, long
# before the months Quillo loads at start: the archive leaves out the two
# newest months with copies and reads that older one from the store, so it
# shows those three. Each has a cache folder, as a copied file would.
mkdir -p "$data" "$files"
middle=$(date +%Y-%m-15)
old=$(date -d "$middle -8 months" +%s)
recent=$(date -d "$middle -1 month" +%s)
now=$(date +%s)
sqlite3 "$store" <<SQL
CREATE TABLE Copy (id INTEGER PRIMARY KEY, content TEXT, created INTEGER, curl TEXT, md5 TEXT, url TEXT);
CREATE UNIQUE INDEX Copy_md5 ON Copy(md5);
CREATE INDEX Copy_created ON Copy(created);
INSERT INTO Copy (content, created, curl, md5, url) VALUES
  ('archived one', $old, '', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', ''),
  ('archived two', $((old - 60)), '', 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', ''),
  ('archived three', $((old - 120)), '', 'cccccccccccccccccccccccccccccccc', ''),
  ('last month', $recent, '', 'dddddddddddddddddddddddddddddddd', ''),
  ('this month', $now, '', 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee', '');
SQL
for md5 in aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb cccccccccccccccccccccccccccccccc; do
  mkdir -p "$files/$md5" && echo cached >"$files/$md5/file.txt"
done

"$quillo" >"$work/quillo.log" 2>&1 &
pids+=($!)
check "the main window comes up" eventually active_is Snapso

# Keywords pane from the keyboard: its first box turns the keyword filter on,
# the field after it takes the keywords.
xdotool key ctrl+comma
check "Ctrl+, opens the preferences window" eventually active_is Preferences
xdotool key ctrl+Tab
check "Ctrl+Tab selects the Keywords tab" eventually active_is Keywords
xdotool key space Tab
xdotool type --delay 20 'hunter2,swordfish'
# Leaving the tab puts the keywords in force.
xdotool key ctrl+Tab
check "... and Ctrl+Tab the Cloud Sync tab" eventually active_is "Cloud Sync"
xdotool key ctrl+Tab
check "... then the Shortcuts tab" eventually active_is Shortcuts

copy_text swordfish
# xclip serves one paste and ends: Quillo has read the keyword.
eventually served
copy_text 'an ordinary copy'
check "a copy that is a keyword is not stored, the next copy is" eventually stored 'an ordinary copy'
check "... and the keyword never was" [ "$(rows_with "content = 'swordfish'")" = 0 ]
# The new copy reaches the lists before the Archive is used, so that its
# arrival does not reload the table between the keys below.
listed() { "$quillo" list | grep -q 'an ordinary copy'; }
eventually listed

# Archive pane: month pop-up, search field, table. Two rows selected from the
# keyboard and deleted with the Delete key.
xdotool key ctrl+Tab
check "Ctrl+Tab selects the Archive tab" eventually active_is Preferences
xdotool key Tab Tab
xdotool key Home shift+Down
xdotool key Delete
archived_left() { [ "$(rows_with "content LIKE 'archived %'")" = "$1" ]; }
check "deleting two archive rows removes them from the store" eventually archived_left 1
check "... the oldest one stays" stored 'archived three'
check "... and their cache folders go" eventually \
  [ ! -e "$files/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" -a ! -e "$files/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb" ]
check "... the other's stays" [ -e "$files/cccccccccccccccccccccccccccccccc/file.txt" ]

xdotool key Escape
check "closing the window writes the keywords to the settings file" eventually \
  grep -q '"swordfish"' "$data/snapso.settings"

echo "# passed $passed, failed $failed"
if [ "$failed" -gt 0 ]; then
  sed 's/^/quillo: /' "$work/quillo.log"
  exit 1
fi
