#!/usr/bin/env bash
# The clipboard outlives the program that copied: the real quillo with a private
# XDG home on the display that scripts/xsession.sh makes; owners that vanish
# (xclip killed: only their own kept copy comes back) and owners that hand
# their clipboard over as they quit (clipboard_handover, as GTK and Qt programs
# do); the setting turned off.
#
#   e2e_keep.sh <quillo binary> <clipboard_handover binary> <application id>
set -uo pipefail
quillo=$1
handover=$2
appid=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_keep.XXXXXX")
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
data=$XDG_DATA_HOME/$appid
store=$data/snapso.sqlite
source "$(dirname "$0")/../../support/e2e.sh"

rows() { sqlite3 "$store" "$1" 2>/dev/null; }
stored() { [ "$(rows "SELECT count(*) FROM Copy WHERE content = '$1';")" = 1 ]; }
created() { rows "SELECT created FROM Copy WHERE content = '$1';"; }
clipboard_is() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }
clipboard_empty() { ! xclip -selection clipboard -o >/dev/null 2>&1; }
offers() { xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -qx "$1"; }

start_quillo() {
  "$quillo" >>"$work/quillo.log" 2>&1 &
  quillo_pid=$!
  pids+=("$quillo_pid")
  eventually grep -q Launched "$work/quillo.log" && eventually test -e "$store"
  sleep 0.5
}

# Puts a text on the clipboard with xclip, which stays until it is killed, and
# waits until the copy is stored.
xclip_owner() {
  printf '%s' "$1" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  xclip_pid=$!
  pids+=("$xclip_pid")
  eventually stored "$1"
}

# Starts a program that hands its clipboard over at quit; the text is stored
# unless it is marked secret.
handover_owner() {
  "$handover" "$@" >"$work/handover.out" 2>&1 &
  handover_pid=$!
  pids+=("$handover_pid")
  eventually grep -q ready "$work/handover.out"
}

# Quits it and waits for it to be gone.
quit_handover() {
  kill -TERM "$handover_pid"
  wait "$handover_pid" 2>/dev/null
}

mkdir -p "$data"
start_quillo

xclip_owner "the earlier copy"
xclip_owner "kept after xclip"
copies=$(rows "SELECT count(*) FROM Copy;")
before=$(created "kept after xclip")
sleep 1.1 # a bump would now change the date
kill "$xclip_pid"
check "an xclip owner killed: the clipboard still gives its text" eventually clipboard_is "kept after xclip"
check "the put-back made no new copy" [ "$(rows "SELECT count(*) FROM Copy;")" = "$copies" ]
check "and did not bump the copy's date" [ "$(created "kept after xclip")" = "$before" ]

# An owner whose copy was not kept (a text over the length limit) gets nothing
# back: not the newest kept copy, which is older and unrelated.
long=$(printf 'x%.0s' $(seq 3000))
printf '%s' "$long" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
xclip_pid=$!
pids+=("$xclip_pid")
eventually clipboard_is "$long"
kill "$xclip_pid"
sleep 1.5
check "an xclip owner of a text over the limit killed: the clipboard stays empty" clipboard_empty
check "the text was not stored" [ "$(rows "SELECT count(*) FROM Copy WHERE content LIKE 'xxx%';")" = 0 ]

# As GTK does: the targets to keep named on the request's property.
handover_owner --list UTF8_STRING="handed over by GTK" text/plain="handed over by GTK" \
  application/x-private-notes="notes of the program"
eventually stored "handed over by GTK"
before=$(created "handed over by GTK")
sleep 1.1
quit_handover
check "a program that hands its clipboard over at quit is answered" grep -qx saved "$work/handover.out"
check "after it quit the clipboard gives its text" eventually clipboard_is "handed over by GTK"
check "and its other targets, byte for byte" \
  [ "$(xclip -selection clipboard -o -t application/x-private-notes 2>/dev/null)" = "notes of the program" ]
check "keeping it made no new copy" [ "$(rows "SELECT count(*) FROM Copy WHERE content LIKE 'handed over%';")" = 1 ]
check "and did not bump its date" [ "$(created "handed over by GTK")" = "$before" ]

# As Qt does: no list, everything is kept.
handover_owner UTF8_STRING="handed over by Qt"
eventually stored "handed over by Qt"
quit_handover
check "a hand-over that names no targets keeps what the program offers" eventually clipboard_is "handed over by Qt"

# A password manager's copy is never served again, neither the handed-over
# content nor, once its owner is gone, anything that claims to be it.
handover_owner UTF8_STRING=hunter2-secret x-kde-passwordManagerHint=secret
sleep 1
quit_handover
sleep 1
check "a secret copy is not stored" [ "$(rows "SELECT count(*) FROM Copy WHERE content LIKE 'hunter2%';")" = 0 ]
check "nor served after its program quit" bash -c "! xclip -selection clipboard -o 2>/dev/null | grep -q hunter2"
check "Quillo refused to keep it" grep -q "filtered as secret" "$work/quillo.log"
check "its marker is not offered either" bash -c "! xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -q passwordManagerHint"
check "nor is an older copy put back in its place" clipboard_empty

# Turned off: nothing is kept, and the manager's role is free for others.
kill -TERM "$quillo_pid"
wait "$quillo_pid"
sed -i 's/"SnapsoUserDefaultsKeepClipboard": 1/"SnapsoUserDefaultsKeepClipboard": 0/' "$data/snapso.settings"
check "the setting is a key of the settings file" grep -q '"SnapsoUserDefaultsKeepClipboard": 0' "$data/snapso.settings"
start_quillo
xclip_owner "not kept when off"
kill "$xclip_pid"
sleep 1.5
check "off: a killed owner leaves the clipboard empty" clipboard_empty
handover_owner --list UTF8_STRING="not handed over when off"
eventually stored "not handed over when off"
quit_handover
check "off: a quitting program finds no clipboard manager" grep -qx "no manager" "$work/handover.out"
sleep 1
check "off: and its clipboard is gone with it" clipboard_empty

echo "$passed passed, $failed failed"
if [ "$failed" -gt 0 ]; then
  tail -30 "$work/quillo.log"
  exit 1
fi
