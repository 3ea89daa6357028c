#!/usr/bin/env bash
# The command line and the session-bus interface of the real quillo, with a
# private XDG home, on the display and session bus that scripts/xsession.sh
# makes: answers parsed with jq, the clipboard read with xclip, the store with
# sqlite3, windows seen through xdotool.
#
#   e2e_cli.sh <quillo binary> <application id> <the interface's introspection file>
set -uo pipefail
quillo=$1
appid=$2
interface_file=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_cli.XXXXXX")
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
data=$XDG_DATA_HOME/$appid
store=$data/snapso.sqlite
source "$(dirname "$0")/../../support/e2e.sh"

md5() { printf '%s' "$1" | md5sum | cut -d' ' -f1; }
rows_with() { sqlite3 "$store" "SELECT count(*) FROM Copy WHERE $1;"; }
active_is() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]; }
clipboard_is() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }
# Runs quillo, keeping its standard output, standard error and exit status.
run() {
  "$quillo" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
# The last run's exit status was $1 and its standard error holds $2.
failed_with() { [ "$status" = "$1" ] && grep -q -- "$2" "$work/err"; }
# The last run succeeded, and then the command does.
succeeded_and() { [ "$status" = 0 ] && "$@"; }
not() { ! "$@"; }
introspect() {
  gdbus introspect --session --dest "$appid" --object-path /app/quillo/Quillo
}
bus_call() {
  gdbus call --session --dest "$appid" --object-path /app/quillo/Quillo --method "app.quillo.Quillo.$1" "${@:2}"
}

mkdir -p "$data"
now=$(date +%s)
sqlite3 "$store" <<SQL
CREATE TABLE Copy (id INTEGER PRIMARY KEY, content TEXT, created INTEGER, curl TEXT, md5 TEXT, url TEXT);
CREATE UNIQUE INDEX Copy_md5 ON Copy(md5);
CREATE INDEX Copy_created ON Copy(created);
INSERT INTO Copy (content, created, curl, md5, url) VALUES
  ('Lunch at noon', $((now - 300)), '', '$(md5 'Lunch at noon')', ''),
  ('lunch with Ada', $((now - 200)), '', '$(md5 'lunch with Ada')', ''),
  ('the newest'||char(10)||'has'||char(27)||'[31m two lines', $((now - 100)), '', 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee', '');
SQL
cat >"$data/snapso.settings" <<JSON
{"SnapsoUserDefaultsUseKeywordsFilter": 1, "SnapsoUserDefaultsKeywords": ["swordfish"],
 "SnapsoUserDefaultsWordLimits": 1000000, "SnapsoUserDefaultsSizeLimits": 5}
JSON
chmod -R go-rwx "$work"

# ---- mistakes and no Quillo running
run frobnicate
check "an unknown command exits 2 with the usage on standard error" failed_with 2 '^Usage: quillo'
check "... and nothing on standard output" [ ! -s "$work/out" ]
run --frobnicate
check "an unknown option exits 2 with the usage" failed_with 2 '^Usage: quillo'
run list --limit 0
check "a limit of 0 is a mistake (exit 2)" [ "$status" = 2 ]
run copy xyz
check "copy of no digest and no row is a mistake (exit 2)" [ "$status" = 2 ]
check "no quillo started from the mistakes" [ -z "$(xdotool search --name Snapso 2>/dev/null)" ]

sum_before=$(md5sum <"$store")
run list --json
check "list without Quillo running reads the store (exit 0)" [ "$status" = 0 ]
check "... newest first, as JSON" \
  [ "$(jq -r 'map(.text) | join("|")' "$work/out")" = "$(printf 'the newest\nhas\033[31m two lines')|lunch with Ada|Lunch at noon" ]
check "... with row, digest, kind and date" \
  [ "$(jq -c '.[2] | [.row, .digest, .kind, .created]' "$work/out")" = "[3,\"$(md5 'Lunch at noon')\",\"text\",$((now - 300))]" ]
check "... and the store is left as it was, with no file beside it" \
  [ "$(md5sum <"$store")" = "$sum_before" -a ! -e "$store-wal" -a ! -e "$store-shm" ]
iso_dates() {
  [ "$(date -d "$(jq -r '.[2].date' "$work/out")" +%s)" = $((now - 300)) ] \
    && [ "$(jq -r '.[].date' "$work/out" | grep -cE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})$')" = 3 ]
}
check "... each with its date in ISO 8601 with the offset, the same moment as created" iso_dates
check "... and whether its text is shortened" [ "$(jq -c 'map(.shortened)' "$work/out")" = "[false,false,false]" ]
run list --offset 1 --limit 1 --json
check "list --offset 1 --limit 1: the second copy, as row 2" \
  [ "$(jq -c '.[] | [.row, .text]' "$work/out")" = '[2,"lunch with Ada"]' ]
"$quillo" list -0 | xargs -0 -n1 printf '[%s]\n' >"$work/records"
check "list -0: records that xargs -0 takes one by one" \
  [ "$(wc -l <"$work/records")" = 3 -a "$(head -c 4 "$work/records")" = "[  1" ]
check "... the text's own line end inside the record, as a space" grep -q 'the newest has' "$work/records"
run search LUNCH noon
check "search without Quillo running finds a copy by every word in any case, named by its digest alone" \
  [ "$status" = 0 -a "$(cut -c1-34 "$work/out")" = "$(md5 'Lunch at noon')  " ]
run list
check "plain list: one line per copy" [ "$(wc -l <"$work/out")" = 3 ]
check "... on which control characters are harmless" grep -q 'the newest has.*\[31m two lines' "$work/out"
check "... and no escape reaches the terminal" [ "$(grep -c $'\033' "$work/out")" = 0 ]
run count
check "count without Quillo running counts the store's copies" [ "$status" = 0 -a "$(cat "$work/out")" = 3 ]
run get 3
check "get without Quillo running reads the store: the text as kept, no line end added" \
  [ "$status" = 0 -a "$(od -An -c "$work/out" | tr -s ' ')" = "$(printf 'Lunch at noon' | od -An -c | tr -s ' ')" ]
run get eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee
check "... by digest too, control characters and line ends kept" \
  cmp -s "$work/out" <(printf 'the newest\nhas\033[31m two lines')
run get --type 1
check "... --type of a text" [ "$status" = 0 -a "$(cat "$work/out")" = "text/plain;charset=utf-8" ]
run get --path 1
check "... --path of a text: exit 1, it has no file" failed_with 1 'a text has no cached file'
run get ffffffffffffffffffffffffffffffff
check "... of an unknown digest: exit 1, named" failed_with 1 'no copy has the digest ffffffffffffffffffffffffffffffff'
run get 4
check "... of a row beyond the copies: exit 1" failed_with 1 'there is no row 4'
for command in "copy 1" "add text" "delete eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee" show paste-history preferences; do
  run $command
  check "$command without Quillo running: exit 1, not running" failed_with 1 'Quillo is not running'
done
check "no command started a Quillo" [ -z "$(xdotool search --name Snapso 2>/dev/null)" ]

# ---- the running Quillo
"$quillo" >"$work/quillo.log" 2>&1 &
pids+=($!)
quillo_pid=$!
check "Quillo owns its name on the session bus" eventually introspect
introspect >"$work/introspection"
for method in 'interface app.quillo.Quillo' 'List(in  u limit,' 'out a(sssx) copies' 'Search(in  as words,' \
  'ListPage(in  u offset,' 'out a(sssxb) copies' 'SearchPage(in  as words,' 'Copy(in  s digest)' 'Count(out x count)' 'Get(in  s digest,' 'out s kind,' 'out ay text,' 'out s path)' 'Add(in  s text,' 'out s digest' 'Delete(in  as digests)' 'ShowMainWindow(out b shown)' \
  'ShowPasteHistory()' 'ShowPreferences()'; do
  check "introspection shows $method" grep -qF "$method" "$work/introspection"
done
# The interface file the package installs describes the interface as it runs.
same_interface() {
  /usr/bin/python3 - "$appid" "$interface_file" <<'PY'
import sys, dbus, xml.etree.ElementTree as ET
appid, installed = sys.argv[1], sys.argv[2]
live = dbus.SessionBus().get_object(appid, "/app/quillo/Quillo").Introspect(
    dbus_interface="org.freedesktop.DBus.Introspectable")
def ours(node):
    return [i for i in node.findall("interface") if i.get("name") == "app.quillo.Quillo"]
def shape(element):
    return (element.tag, sorted(element.attrib.items()), [shape(child) for child in element])
installed_node = ET.parse(installed).getroot()
live_interfaces, installed_interfaces = ours(ET.fromstring(str(live))), ours(installed_node)
sys.exit(0 if len(installed_node) == 1 and len(live_interfaces) == 1 and len(installed_interfaces) == 1
         and shape(live_interfaces[0]) == shape(installed_interfaces[0]) else 1)
PY
}
check "the installed interface file equals the live interface" same_interface
check "... every argument named, and no Qt type names" \
  not sh -c "sed -n '/interface app.quillo.Quillo {/,/};/p' '$work/introspection' | grep -qE 'arg_[0-9]|org\.qtproject'"
check "Properties.GetAll on the interface answers its properties" \
  grep -q "'Count': <int64 3>, 'Paused': <false>, 'Version'" <(gdbus call --session --dest "$appid" \
    --object-path /app/quillo/Quillo --method org.freedesktop.DBus.Properties.GetAll app.quillo.Quillo 2>&1)
check "the main window comes up" eventually active_is Snapso

run list --limit 2 --json
check "list --limit 2 answers the two newest" \
  [ "$status" = 0 -a "$(jq -r '.[1].text' "$work/out")" = "lunch with Ada" -a "$(jq length "$work/out")" = 2 ]

run add "from a script"
check "add prints the text's digest" [ "$status" = 0 -a "$(cat "$work/out")" = "$(md5 'from a script')" ]
check "... it is stored" [ "$(rows_with "content = 'from a script'")" = 1 ]
run list --limit 1 --json
check "... and is the newest copy at once" [ "$(jq -r '.[0].text' "$work/out")" = "from a script" ]
printf 'from standard input\n' | "$quillo" add >/dev/null
check "add reads standard input without a text" [ "$(rows_with "content = 'from standard input'||char(10)")" = 1 ]
printf '\357\273\277marked' | "$quillo" add >/dev/null 2>"$work/err"
status=$?
check "add of input that starts with a byte-order mark: exit 1, said so" failed_with 1 'byte-order mark'
run add $'\xef\xbb\xbfmarked'
check "... and so of a text given as an argument" failed_with 1 'byte-order mark'
check "... and no text without the mark is stored" [ "$(rows_with "content = 'marked'")" = 0 ]
printf 'a\377b' | "$quillo" add 2>"$work/err"
status=$?
check "add of input that is not UTF-8: exit 1" failed_with 1 'not UTF-8'
run add swordfish
check "add of a filtered keyword: exit 1, not kept" failed_with 1 'filtered keywords'
check "... and it is not stored" [ "$(rows_with "content = 'swordfish'")" = 0 ]
head -c 1000000 /dev/zero | tr '\0' x | "$quillo" add 2>"$work/err"
status=$?
check "add of a text over the length limit: exit 1" failed_with 1 'length limit'

run copy "$(md5 'lunch with Ada')"
check "copy DIGEST puts the copy on the clipboard" succeeded_and eventually clipboard_is "lunch with Ada"
run copy 3
check "copy ROW puts list's row on the clipboard" \
  succeeded_and eventually clipboard_is "the newest"$'\n'"has"$'\033'"[31m two lines"
run copy 900
check "copy of a row beyond the copies: exit 1" failed_with 1 'there is no row 900'
run copy ffffffffffffffffffffffffffffffff
check "copy of an unknown digest: exit 1, named" failed_with 1 'no copy has the digest ffffffffffffffffffffffffffffffff'

# get: what was copied, byte for byte.
stored() { [ "$(rows_with "$1")" = 1 ]; }
for _ in $(seq 28000); do printf 'Zeile %05d: Grüße, ünïcödé ✓\n' "$RANDOM"; done >"$work/large.txt"
xclip -selection clipboard -i "$work/large.txt"
check "the text is over 1 MB" [ "$(stat -c %s "$work/large.txt")" -gt 1048576 ]
check "... it is stored once copied" eventually stored "md5 = '$(md5sum <"$work/large.txt" | cut -d' ' -f1)'"
run get 1
check "get ROW over the bus prints the 1 MB text byte for byte" succeeded_and cmp -s "$work/out" "$work/large.txt"
run get --path 1
check "... which has no cached file" failed_with 1 'a text has no cached file'
run list --limit 2 --json
check "list --json says that the long text is shortened, and not the next" \
  [ "$(jq -c 'map([.shortened, (.text | length)]) | .[0]' "$work/out")" = "[true,4096]" \
    -a "$(jq '.[1].shortened' "$work/out")" = false ]
convert -size 64x48 gradient:red-blue "$work/picture.png"
xclip -selection clipboard -t image/png -i "$work/picture.png"
check "a copied image is stored" eventually stored "url != ''"
image=$(sqlite3 "$store" "SELECT md5 FROM Copy WHERE url != '';")
run get "$image"
check "get DIGEST of an image prints its PNG bytes as copied" succeeded_and cmp -s "$work/out" "$work/picture.png"
run get --type 1
check "... --type prints its MIME type" [ "$status" = 0 -a "$(cat "$work/out")" = image/png ]
run get --path 1
check "... --path its cached file, the same bytes" succeeded_and cmp -s "$(cat "$work/out")" "$work/picture.png"
run get ffffffffffffffffffffffffffffffff
check "get of an unknown digest: exit 1, named" failed_with 1 'no copy has the digest ffffffffffffffffffffffffffffffff'
run get 900
check "get of a row beyond the copies: exit 1" failed_with 1 'there is no row 900'
run count
check "count over the bus: the store's copies" [ "$status" = 0 -a "$(cat "$work/out")" = "$(rows_with 1)" ]
bus_call Get "$image" >"$work/out"
check "Get over the bus answers the kind and the cached file's path" \
  grep -qF "('image', @ay [], '$(sqlite3 "$store" "SELECT curl FROM Copy WHERE md5 = '$image';")')" "$work/out"

# add --file and --type: as if copied, under the size limit and the filters.
convert -size 40x30 gradient:green-yellow "$work/added.png"
run add --file "$work/added.png"
check "add --file keeps an image file and prints its digest" \
  [ "$status" = 0 -a "$(cat "$work/out")" = "$(md5sum <"$work/added.png" | cut -d' ' -f1)" ]
run get 1
check "... it is the newest copy, its bytes as they were" succeeded_and cmp -s "$work/out" "$work/added.png"
check "... stored as a file copied from where it lies" [ "$(rows_with "url = '$work/added.png'")" = 1 ]
(cd "$work" && "$quillo" add --file added.png >/dev/null 2>"$work/err")
check "... a relative path is taken from the current folder (the same copy, no second one)" \
  [ $? = 0 -a "$(rows_with "content = 'added.png'")" = 1 ]
convert -size 20x20 xc:white "$work/added.jpg"
run add --type image/jpeg <"$work/added.jpg"
check "add --type keeps the picture on standard input" \
  [ "$status" = 0 -a "$(cat "$work/out")" = "$(md5sum <"$work/added.jpg" | cut -d' ' -f1)" ]
run get --type 1
check "... as the newest copy, of its type" [ "$status" = 0 -a "$(cat "$work/out")" = image/jpeg ]
run add --file "$work/nothing-here.png"
check "add --file of a missing file: exit 1, named" failed_with 1 'nothing-here.png.*No such file'
run add --file "$work"
check "... of a folder: exit 1" failed_with 1 'is a folder'
printf 'just words' >"$work/words.txt"
run add --file "$work/words.txt"
check "... of a file that is no image: exit 1, not kept" failed_with 1 'words.txt: not kept: it holds no picture'
head -c 6000000 /dev/urandom >"$work/big.png"
run add --file "$work/big.png"
check "... of a file over the size limit: exit 1, said so" failed_with 1 'larger than the size limit (5 MB)'
cp "$work/added.png" "$work/swordfish"
run add --file "$work/swordfish"
check "... named after a filtered keyword: exit 1, not kept" failed_with 1 'filtered keywords'
run add --type image/png <"$work/words.txt"
check "add --type image/png of words: exit 1, no picture" failed_with 1 'not kept: it holds no picture'
run add --type image/png <"$work/added.jpg"
check "... of a JPEG said to be PNG: exit 1" failed_with 1 'not kept: it holds no picture'
run add --type image/gif <"$work/added.png"
check "... of a type not kept: exit 1, which are" failed_with 1 'image/png, image/jpeg or image/tiff'
run add --type text/plain </dev/null
check "... of a type that is no picture's: a mistake (exit 2)" failed_with 2 'MIME type'
run add --type image/png </dev/null
check "... of nothing: exit 1" failed_with 1 'standard input is empty'
run add --type image/png <"$work/big.png"
check "... over the size limit: exit 1, said so" failed_with 1 'larger than the size limit (5 MB)'
check "none of those was stored" [ "$(rows_with "content IN ('words.txt', 'big.png', 'swordfish')")" = 0 ]

run search lunch --json
check "search over the bus: every copy holding the word" \
  [ "$(jq -r 'map(.text) | join("|")' "$work/out")" = "lunch with Ada|Lunch at noon" ]
check "... with no row numbers of its own" [ "$(jq 'map(has("row")) | any' "$work/out")" = false ]
run search noon
check "... nor in plain text: the digest, then the kind" \
  [ "$(cut -c1-39 "$work/out")" = "$(md5 'Lunch at noon')  text " ]

run delete "$(md5 'Lunch at noon')" ffffffffffffffffffffffffffffffff
check "delete with an unknown digest: exit 1, nothing deleted" \
  [ "$status" = 1 -a "$(rows_with "content = 'Lunch at noon'")" = 1 ]
run delete "$(md5 'Lunch at noon')" "$(md5 'from a script')"
check "delete removes the copies" \
  [ "$status" = 0 -a "$(rows_with "content IN ('Lunch at noon', 'from a script')")" = 0 ]
run list --json
check "... and list no longer has them" [ "$(jq '[.[] | select(.text == "Lunch at noon")] | length' "$work/out")" = 0 ]
"$quillo" add "the row to delete" >/dev/null
newest_is() { [ "$("$quillo" list --limit 1 --json | jq -r '.[0].text')" = "$1" ]; }
check "a text to delete by its row is the newest" eventually newest_is "the row to delete"
run delete 1
check "delete ROW removes list's row" [ "$status" = 0 -a "$(rows_with "content = 'the row to delete'")" = 0 ]
for text in "purge one" "Purge two" "kept"; do "$quillo" add "$text" >/dev/null; done
purged() { [ "$(rows_with "content IN ('purge one', 'Purge two')")" = "$1" ]; }
echo n | "$quillo" delete --match purge >"$work/out" 2>"$work/err"
status=$?
check "delete --match asks first: the question on standard error" grep -q 'Delete the 2 copies that hold every word? \[y/N\]' "$work/err"
check "... answered no: exit 1, nothing deleted" failed_with 1 'nothing deleted'
check "... and both are kept" purged 2
"$quillo" delete --match purge </dev/null 2>"$work/err"
status=$?
check "... no answer: nothing deleted" failed_with 1 'nothing deleted'
echo y | "$quillo" delete --match PURGE 2>"$work/err"
status=$?
check "... answered y: what search finds is deleted, in any letter case" succeeded_and purged 0
check "... and only that" [ "$(rows_with "content = 'kept'")" = 1 ]
"$quillo" add "purge three" >/dev/null
run delete --yes --match purge three
check "delete --match --yes deletes without asking" succeeded_and [ "$(rows_with "content = 'purge three'")" = 0 ]
check "... and asks nothing" not grep -q 'y/N' "$work/err"
run delete --yes --match purge
check "delete --match of no copy: exit 0, nothing deleted" succeeded_and grep -q 'nothing deleted' "$work/err"

bus_call List 0 >/dev/null 2>"$work/err"
check "List 0 over the bus: an InvalidArgs error" grep -q 'InvalidArgs.*limit' "$work/err"
bus_call Copy xyz >/dev/null 2>"$work/err"
check "Copy of no digest: an InvalidArgs error" grep -q 'InvalidArgs.*no digest' "$work/err"
bus_call Copy ffffffffffffffffffffffffffffffff >/dev/null 2>"$work/err"
check "Copy of an unknown digest: an UnknownDigest error" grep -q 'Error.UnknownDigest' "$work/err"
bus_call Search '[" "]' 5 >/dev/null 2>"$work/err"
check "Search without a word: an InvalidArgs error" grep -q 'InvalidArgs' "$work/err"
check "error replies leave no Qt warning" not grep -q 'invalid type' "$work/quillo.log"

# A text far larger than anything kept, sent as one call: libdbus would stop
# reading at 63 MiB of messages held.
/usr/bin/python3 - "$appid" >"$work/out" 2>&1 <<'PY'
import sys, dbus
quillo = dbus.SessionBus().get_object(sys.argv[1], "/app/quillo/Quillo")
try:
    quillo.Add("x" * 80_000_000, dbus_interface="app.quillo.Quillo", timeout=60)
except dbus.DBusException as error:
    print(error.get_dbus_name(), error.get_dbus_message())
PY
check "an Add of 80 MB is refused as too long, not as another user's" \
  grep -q 'Error.NotKept not kept: the text is longer than any text Quillo keeps' "$work/out"
run list --limit 1
check "... and the interface answers the next call" [ "$status" = 0 -a "$(wc -l <"$work/out")" = 1 ]
check "... with no complaint from Qt's bus code" not grep -q 'QSocketNotifier' "$work/quillo.log"

run preferences
check "preferences brings up the preferences window" succeeded_and eventually active_is Preferences
xdotool key ctrl+w
run show
check "show brings up the main window" succeeded_and eventually active_is Snapso
run paste-history
check "paste-history over a Quillo window: exit 1 with the reason" failed_with 1 'a Quillo window is in front'
xmessage -name elsewhere -title Elsewhere "another program" &
pids+=($!)
check "another program comes in front" eventually active_is Elsewhere
# As from a window manager's key binding: the keyboard is still held by another
# client when the popup comes up, and let go a moment later (the grabber ends).
/usr/bin/python3 - >"$work/grab" <<'PY' &
import ctypes, signal
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
display = x.XOpenDisplay(None)
if x.XGrabKeyboard(display, x.XDefaultRootWindow(display), 0, 1, 1, 0) == 0:
    print("grabbed", flush=True)
    signal.pause()
PY
pids+=($!)
grabber=$!
popups() { xdotool search --onlyvisible --name '^Snapso$' 2>/dev/null | wc -l; }
popups_are() { [ "$(popups)" = "$1" ]; }
shown=$(popups)
check "another client holds the keyboard" eventually grep -q grabbed "$work/grab"
run paste-history
check "paste-history over another program: exit 0 and the popup is up" \
  succeeded_and eventually popups_are $((shown + 1))
kill "$grabber"
escape_closes_popup() {
  xdotool key Escape
  [ "$(popups)" = "$shown" ]
}
check "... and once the keyboard is free the popup takes it: Escape closes it" eventually escape_closes_popup
check "Quillo offered its interface" not grep -q 'takes no commands' "$work/quillo.log"
# Other tests may run a Quillo of their own meanwhile: only those on this
# test's data folder count.
quillos_here() {
  for pid in $(pgrep -f "^$quillo\$"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "XDG_DATA_HOME=$XDG_DATA_HOME" && echo "$pid"
  done | wc -l
}
check "one Quillo runs" [ "$(quillos_here)" = 1 ]

# ---- paging past 1,000 rows, from the store and over the bus
kill "$quillo_pid"
check "Quillo ends" eventually not introspect
wait "$quillo_pid" 2>/dev/null
sqlite3 "$store" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200)
  INSERT INTO Copy (content, created, curl, md5, url)
  SELECT 'paged ' || i, $((now - 1000)) - i, '', printf('%032x', i), '' FROM n;"
# ... and copies from long before the months Quillo loads at start
sqlite3 "$store" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
  INSERT INTO Copy (content, created, curl, md5, url)
  SELECT 'long ago ' || i, $((now - 400 * 86400)) - i, '', printf('%032x', 5000 + i), '' FROM n;"
sqlite3 "$store" "SELECT md5 FROM Copy ORDER BY created DESC;" >"$work/all"
pages() {
  "$quillo" list --limit 1000 --json >"$work/page1" \
    && "$quillo" list --offset 1000 --limit 1000 --json >"$work/page2" \
    && jq -r '.[].digest' "$work/page1" "$work/page2" >"$work/paged" \
    && cmp -s "$work/paged" "$work/all" \
    && [ "$(jq '.[0].row' "$work/page2")" = 1001 ]
}
check "list pages without Quillo running join to the whole store, rows going on" pages
run count
check "... count is the store's rows" [ "$status" = 0 -a "$(cat "$work/out")" = "$(wc -l <"$work/all")" ]
run search long ago --offset 28 --json
check "... search without Quillo running reaches copies older than the loaded months" \
  [ "$(jq -r 'map(.text) | join(",")' "$work/out")" = "long ago 29,long ago 30" ]
run get 1001
check "... get takes a row past the first page" \
  [ "$status" = 0 -a "$(cat "$work/out")" = "$(sqlite3 "$store" "SELECT content FROM Copy WHERE md5 = '$(sed -n 1001p "$work/all")';")" ]
"$quillo" >"$work/quillo.log" 2>&1 &
pids+=($!)
check "Quillo starts again" eventually introspect
check "list pages over the bus join to the whole store" pages
run count
check "... count over the bus is the store's rows" [ "$status" = 0 -a "$(cat "$work/out")" = "$(wc -l <"$work/all")" ]
run search paged --offset 1100 --json
check "search --offset over the bus pages its matches" [ "$(jq -r '.[0].text' "$work/out")" = "paged 1101" ]
run search long ago --offset 20 --limit 5 --json
check "search --offset over the bus reaches copies older than the loaded months" \
  [ "$(jq -r 'map(.text) | join(",")' "$work/out")" = "long ago 21,long ago 22,long ago 23,long ago 24,long ago 25" ]
run list --offset $(($(wc -l <"$work/all") - 1)) --json
check "... and list's last row is the oldest copy" \
  [ "$(jq -r '.[0].text' "$work/out")" = "long ago 30" -a "$(jq 'length' "$work/out")" = 1 ]
run copy 1001
check "copy takes a row past the first page" \
  succeeded_and eventually clipboard_is "$(sqlite3 "$store" "SELECT content FROM Copy WHERE md5 = '$(sed -n 1001p "$work/all")';")"

echo "# $passed passed, $failed failed"
[ "$failed" = 0 ]
