#!/usr/bin/env bash
# Pinned copies against the real quillo with a private XDG home, on the display
# and session bus that scripts/xsession.sh makes: a store made before pins
# existed opens and gains its table, `quillo pin` by digest and by row and the
# bus's Pin, pinned copies outliving `quillo clear --yes` and the age limit at
# start, and `clear --all` taking them too.
#
#   e2e_pins.sh <quillo binary> <application id>
set -uo pipefail
quillo=$1
appid=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_pins.XXXXXX")
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
store=$XDG_DATA_HOME/$appid/snapso.sqlite
source "$(dirname "$0")/../../support/e2e.sh"
mkdir -p "$XDG_DATA_HOME/$appid"
chmod -R go-rwx "$work"

run() {
  "$quillo" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
introspect() { gdbus introspect --session --dest "$appid" --object-path /app/quillo/Quillo; }
digest_of() { sqlite3 "$store" "SELECT md5 FROM Copy WHERE content = '$1';"; }
pinned() { sqlite3 "$store" "SELECT c.content FROM Pin p JOIN Copy c USING (md5) ORDER BY c.content;" | paste -sd, -; }
# The last command's exit status was $1, and the rest of the line holds.
status_and() {
  local want=$1
  shift
  [ "$status" = "$want" ] && "$@"
}
pinned_are() { [ "$(pinned)" = "$1" ]; }
contents_are() { [ "$(contents)" = "$1" ]; }
as_list() { printf '%s\n' "$@" | sort | paste -sd, -; }
contents() { sqlite3 "$store" "SELECT content FROM Copy ORDER BY content;" | paste -sd, -; }
start_quillo() {
  "$quillo" >"$work/quillo.log" 2>&1 &
  quillo_pid=$!
  pids+=($quillo_pid)
  check "Quillo owns its name on the session bus" eventually introspect
}
stop_quillo() {
  kill "$quillo_pid"
  wait "$quillo_pid" 2>/dev/null
}
# Copies, each 400 days old and named by its text's digest.
insert_old() {
  local old=$(($(date +%s) - 400 * 86400))
  for text in "$@"; do
    sqlite3 "$store" "INSERT INTO Copy (content, created, curl, md5, url)
      VALUES ('$text', $old, '', '$(printf '%s' "$text" | md5sum | cut -c1-32)', '');"
  done
}

# A store as an earlier Quillo made it: the copies' table alone.
sqlite3 "$store" "PRAGMA journal_mode=WAL;
  CREATE TABLE Copy (id INTEGER PRIMARY KEY, content TEXT, created INTEGER, curl TEXT, md5 TEXT, url TEXT);
  CREATE UNIQUE INDEX Copy_md5 ON Copy(md5);" >/dev/null
insert_old "old kept" "old gone"
start_quillo
check "a store without pins opens and gains the table Pin" \
  [ "$(sqlite3 "$store" "SELECT count(*) FROM sqlite_master WHERE name = 'Pin';")" = 1 ]
for text in "recent one" "recent two" "recent three"; do
  run add "$text"
done
check "three texts are added" [ "$(stored)" = 5 ]

run pin "$(digest_of "old kept")"
check "pin DIGEST of a copy older than the loaded months: exit 0" [ "$status" = 0 ]
# The texts may share a second: the newest is the one list shows first.
newest=$(sqlite3 "$store" "SELECT content FROM Copy WHERE md5 = '$("$quillo" list --limit 1 | awk '{ print $2 }')';")
other=$(sqlite3 "$store" "SELECT content FROM Copy WHERE content LIKE 'recent%' AND content != '$newest' LIMIT 1;")
kept=$(as_list "old kept" "$newest")
run pin 1
check "pin ROW pins the copy of list's row" [ "$(pinned)" = "$kept" ]
gdbus call --session --dest "$appid" --object-path /app/quillo/Quillo --method app.quillo.Quillo.Pin \
  "['$(digest_of "$other")']" >/dev/null
check "the bus's Pin pins too" [ "$(pinned)" = "$(as_list "old kept" "$newest" "$other")" ]
run unpin "$(digest_of "$other")"
check "unpin: exit 0, the pin goes" status_and 0 pinned_are "$kept"
run pin "$(digest_of "$other")" ffffffffffffffffffffffffffffffff
check "pin with an unknown digest fails (exit 1) and pins none" status_and 1 pinned_are "$kept"
run pin "not-a-digest"
check "pin of something that is no digest nor row: a mistake (exit 2)" [ "$status" = 2 ]

run clear --yes
check "clear --yes: exit 0" [ "$status" = 0 ]
check "... the pinned copies stay, the others go" [ "$(contents)" = "$kept" ]

# The age limit at the next start: the old unpinned copy goes, the pinned one stays.
stop_quillo
insert_old "old expired"
python3 - "$XDG_DATA_HOME/$appid/snapso.settings" <<'EOF'
import json, sys
path = sys.argv[1]
with open(path) as file:
    settings = json.load(file)
settings["QuilloKeepCopiesDays"] = 30
with open(path, "w") as file:
    json.dump(settings, file)
EOF
start_quillo
check "expiry deletes the old unpinned copy" eventually contents_are "$kept"
check "... and keeps the pinned ones" [ "$(pinned)" = "$kept" ]
check "the old pinned copy is listed" grep -q "old kept" <("$quillo" list)

run clear --yes --all
check "clear --yes --all deletes the pinned copies too" status_and 0 [ "$(stored)" = 0 ]
check "... and their pins" [ -z "$(pinned)" ]

echo "# $passed passed, $failed failed"
[ "$failed" = 0 ]
