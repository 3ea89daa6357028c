#!/usr/bin/env bash
# quillo watch and the interface's signals and properties, against the real
# quillo with a private XDG home, on the display and session bus that
# scripts/xsession.sh makes: copies made with xclip and the command line, the
# watch's lines parsed with jq, the bus's signals seen with gdbus monitor.
#
#   e2e_watch.sh <quillo binary> <application id>
set -uo pipefail
quillo=$1
appid=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_watch.XXXXXX")
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
source "$(dirname "$0")/../../support/e2e.sh"
not() { ! "$@"; }
mkdir -p "$XDG_DATA_HOME/$appid"
echo '{"SnapsoUserDefaultsSizeLimits": 5}' >"$XDG_DATA_HOME/$appid/snapso.settings"
chmod -R go-rwx "$work"

md5() { printf '%s' "$1" | md5sum | cut -d' ' -f1; }
introspect() { gdbus introspect --session --dest "$appid" --object-path /app/quillo/Quillo; }
properties() {
  gdbus call --session --dest "$appid" --object-path /app/quillo/Quillo \
    --method org.freedesktop.DBus.Properties."$1" app.quillo.Quillo "${@:2}"
}
start_quillo() {
  "$quillo" >>"$work/quillo.log" 2>&1 &
  pids+=($!)
  quillo_pid=$!
}
# The events the JSON watch printed, as "event text" lines.
json_events() { jq -r '"\(.event) \(.summary)"' "$work/json"; }
json_saw() { json_events | grep -qxF "$1"; }

"$quillo" watch --json >"$work/json" 2>"$work/json.err" &
pids+=($!)
watch_pid=$!
check "watch without Quillo running waits for it, and says so" \
  eventually grep -q 'Quillo is not running; waiting for it to start' "$work/json.err"
start_quillo
check "Quillo owns its name on the session bus" eventually introspect
check "... and the watch sees it start" eventually grep -q 'Quillo runs; watching' "$work/json.err"
"$quillo" watch >"$work/plain" 2>"$work/plain.err" &
pids+=($!)
check "a second, plain watch is listening" eventually grep -q "watching Quillo's copies" "$work/plain.err"
gdbus monitor --session --dest "$appid" >"$work/monitor" 2>&1 &
pids+=($!)
check "gdbus monitor follows the name" eventually grep -q "is owned by" "$work/monitor"

check "GetAll answers Count, Version and Paused" \
  [ "$(properties GetAll)" = "({'Count': <int64 0>, 'Paused': <false>, 'Version': <'$("$quillo" --version | cut -d' ' -f2)'>},)" ]
check "Get answers one property" [ "$(properties Get Count)" = "(<int64 0>,)" ]
properties Set Paused '<true>' >/dev/null 2>"$work/err"
check "Set of a read-only property is refused" grep -q 'PropertyReadOnly\|not writable\|read-only' "$work/err"

printf 'first from xclip' | xclip -selection clipboard
check "watch --json sees an xclip copy added" eventually json_saw "added first from xclip"
"$quillo" add "second from a script" >/dev/null
check "... and a copy added by a script" eventually json_saw "added second from a script"
printf 'first from xclip' | xclip -selection clipboard
check "... the first copied again: bumped" eventually json_saw "bumped first from xclip"
"$quillo" delete "$(md5 'second from a script')"
check "... a deletion" eventually json_saw "deleted second from a script"
check "... in the order they happened" \
  [ "$(json_events)" = "$(printf '%s\n' 'added first from xclip' 'added second from a script' \
    'bumped first from xclip' 'deleted second from a script')" ]
check "... each line a JSON object with the digest, kind and an ISO 8601 date" \
  [ "$(jq -sc '.[0] | [.digest, .kind, (.date | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}(Z|[+-][0-9:]{5})$"))]' "$work/json")" \
    = "[\"$(md5 'first from xclip')\",\"text\",true]" ]
check "the plain watch printed a line for each of the four" eventually [ "$(wc -l <"$work/plain")" = 4 ]
check "... event, digest, kind, time and text" \
  grep -qE "^deleted  $(md5 'second from a script')  text   [0-9-]{10} [0-9:]{8}  second from a script$" "$work/plain"
check "the bus carried the signals with digest, kind and summary" \
  grep -qF "app.quillo.Quillo.CopyBumped ('$(md5 'first from xclip')', 'text', 'first from xclip')" "$work/monitor"
check "... and PropertiesChanged with the new Count after an addition and a deletion" \
  [ "$(grep -o "PropertiesChanged ('app.quillo.Quillo', {'Count': <int64 [0-9]*>}" "$work/monitor" | grep -o '[0-9]*>' | tr -d '>' | tr '\n' ' ')" = "1 2 1 " ]
check "Count answers the store's count" [ "$(properties Get Count)" = "(<int64 1>,)" ]

convert -size 64x48 gradient:red-blue "$work/picture.png"
xclip -selection clipboard -t image/png -i "$work/picture.png"
check "an image copy is an added image, named by its file" eventually grep -q '^{.*"event":"added".*"kind":"image"' "$work/json"

# A restart while the watches run.
kill "$quillo_pid"
wait "$quillo_pid" 2>/dev/null
check "the watch sees Quillo end and waits" eventually grep -q 'Quillo ended; waiting' "$work/json.err"
check "... and keeps running" kill -0 "$watch_pid"
start_quillo
check "Quillo starts again" eventually introspect
"$quillo" add "after the restart" >/dev/null
check "the watch sees the copies of the new Quillo" eventually json_saw "added after the restart"
check "... and so does the plain one" eventually grep -q 'after the restart$' "$work/plain"
kill -TERM "$watch_pid"
wait "$watch_pid" 2>/dev/null
check "the watch ends when told to (SIGTERM)" not kill -0 "$watch_pid"

echo "# $passed passed, $failed failed"
[ "$failed" = 0 ]
