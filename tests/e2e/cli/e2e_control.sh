#!/usr/bin/env bash
# What the user controls of what is kept, against the real quillo with a
# private XDG home, on the display and session bus that scripts/xsession.sh
# makes: pausing capture (xclip copies made while paused must not be kept),
# resuming, a pause that ends by itself, clearing the history, and clearing the
# clipboard when the screen locks.
#
#   e2e_control.sh <quillo binary> <application id>
set -uo pipefail
quillo=$1
appid=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_control.XXXXXX")
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
store=$XDG_DATA_HOME/$appid/snapso.sqlite
source "$(dirname "$0")/../../support/e2e.sh"
mkdir -p "$XDG_DATA_HOME/$appid"
echo '{"SnapsoUserDefaultsSizeLimits": 5, "QuilloClearClipboardOnLock": 1}' >"$XDG_DATA_HOME/$appid/snapso.settings"
chmod -R go-rwx "$work"

introspect() { gdbus introspect --session --dest "$appid" --object-path /app/quillo/Quillo; }
paused_is() {
  [ "$(gdbus call --session --dest "$appid" --object-path /app/quillo/Quillo \
    --method org.freedesktop.DBus.Properties.Get app.quillo.Quillo Paused)" = "(<$1>,)" ]
}
run() {
  "$quillo" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
holds() { [ "$(sqlite3 "$store" "SELECT count(*) FROM Copy WHERE content = '$1';")" = 1 ]; }
# Neither the store's files nor the caches hold the text, in any form grep sees.
not_in_store_files() { ! grep -rqa -- "$1" "$XDG_DATA_HOME/$appid" "$XDG_CACHE_HOME/$appid"; }
succeeded_and() { [ "$status" = 0 ] && "$@"; }
failed_and() { [ "$status" = 1 ] && "$@"; }
cached_files() { find "$XDG_CACHE_HOME/$appid/files" -mindepth 1 2>/dev/null | wc -l; }

"$quillo" >"$work/quillo.log" 2>&1 &
pids+=($!)
check "Quillo owns its name on the session bus" eventually introspect
gdbus monitor --session --dest "$appid" >"$work/monitor" 2>&1 &
pids+=($!)
check "gdbus monitor follows the name" eventually grep -q "is owned by" "$work/monitor"
dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" >"$work/notifications" 2>&1 &
pids+=($!)
check "dbus-monitor watches the notifications" eventually grep -q "NameAcquired" "$work/notifications"
check "a copy before the pause is kept" copy_and_wait_stored "before the pause"

# ---- pause until resumed
run pause
check "pause: exit 0" [ "$status" = 0 ]
check "... Paused is true" paused_is true
check "... announced with PropertiesChanged" eventually grep -q "'Paused': <true>" "$work/monitor"
printf 'copied while paused' | xclip -selection clipboard
printf 'hunter2 while paused' | xclip -selection clipboard
run resume
check "resume: exit 0, Paused is false" succeeded_and paused_is false
check "... announced with PropertiesChanged" eventually grep -q "'Paused': <false>" "$work/monitor"
# Passes keep their order: once this one is stored, one for the copies made
# while paused would have been stored too.
check "a copy after the pause is kept" copy_and_wait_stored "after the pause"
check "... the copies made while paused are not" [ "$(stored)" = 2 ]
check "... nor is anything of them in the store's files" not_in_store_files "while paused"

# ---- a pause with an end
run pause 1s
check "pause 1s: exit 0" [ "$status" = 0 ]
check "... the pause ends by itself" eventually paused_is false
check "... and says so in a notification" eventually grep -q "The pause is over" "$work/notifications"
check "after a pause that ended, copies are kept again" copy_and_wait_stored "after the timed pause"
run pause 31d
check "pause 31d: a mistake (exit 2)" [ "$status" = 2 ]
gdbus call --session --dest "$appid" --object-path /app/quillo/Quillo --method app.quillo.Quillo.Pause 4000000 \
  >/dev/null 2>"$work/err"
check "Pause of more than 30 days over the bus is refused" grep -q 'InvalidArgs' "$work/err"
check "... and pauses nothing" paused_is false

# ---- clear
python3 -c "
import struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
raw = b''.join(b'\0' + b'\xff\0\0' * 8 for _ in range(8))
open('$work/picture.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 8, 8, 8, 2, 0, 0, 0))
    + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))"
run add --file "$work/picture.png"
check "an image file is kept, with cached files" succeeded_and eventually [ "$(cached_files)" -gt 0 ]
before=$(stored)
run clear </dev/null
check "clear without an answer deletes nothing (exit 1)" failed_and grep -q 'nothing deleted' "$work/err"
check "... after asking" grep -q "Delete all $before copies" "$work/err"
check "... and every copy stays" [ "$(stored)" = "$before" ]
echo n | "$quillo" clear >/dev/null 2>&1
check "clear answered n deletes nothing" [ "$(stored)" = "$before" ]
echo y | "$quillo" clear >"$work/out" 2>"$work/err"
check "clear answered y deletes every copy" [ "$(stored)" = 0 ]
check "... and their cached files" eventually [ "$(cached_files)" = 0 ]
check "... and Count says so" [ "$("$quillo" count)" = 0 ]
run clear --yes --all
check "clear --yes --all of an empty history: exit 0" [ "$status" = 0 ]
check "copies are kept after a clear" copy_and_wait_stored "after the clear"

# ---- the screen locks
clipboard_empty() { [ -z "$(xclip -selection clipboard -o 2>/dev/null)" ]; }
check "a copy before the screen locks is kept" copy_and_wait_stored "on screen before the lock"
dbus-send --session --type=signal /org/freedesktop/ScreenSaver org.freedesktop.ScreenSaver.ActiveChanged boolean:true
check "the screen saver's lock empties the clipboard" eventually clipboard_empty
check "... and keeps the copy" [ "$(sqlite3 "$store" "SELECT count(*) FROM Copy WHERE content = 'on screen before the lock';")" = 1 ]

echo "# $passed passed, $failed failed"
[ "$failed" = 0 ]
