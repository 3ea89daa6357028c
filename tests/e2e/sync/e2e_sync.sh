#!/usr/bin/env bash
# End-to-end test of cloud sync: computer A runs on the display that
# scripts/xsession.sh made, computer B on a second private display; both sign
# in to one account of a cloud server on 127.0.0.1 through libpq's service and
# password files, as a user sets them up. Each computer has a keyring of its
# own (GNOME Keyring, unlocked, on its session bus): A makes the account's key,
# the others join with its recovery key, and the server holds nothing readable.
#
#   with_cloud_server.sh <cloud-server.sh> xsession.sh bash e2e_sync.sh <quillo binary> <application id>
#
# with_cloud_server.sh runs the server and has made the account alice.
set -uo pipefail
quillo=$1
appid=$2
scripts=$(dirname "$CLOUD_SERVER_SCRIPT")
keyring=$(cd "$(dirname "$0")/../../support" && pwd)/with_keyring.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e_sync.XXXXXX")
source "$(dirname "$0")/../../support/e2e.sh"
export PGSERVICEFILE=$CLOUD_TEST_FOLDER/alice.service PGPASSFILE=$CLOUD_TEST_FOLDER/alice.pgpass

# Each computer: its own XDG folders with sync turned on and pictures kept, its
# own runtime folder (one instance per user session). A's deletions reach the
# other computers; the others' settings are from before that could be chosen.
computer() {
  local home=$work/$1 everywhere=
  mkdir -p "$home/data/$appid" "$home/cache" "$home/config"
  mkdir -m 700 "$home/run"
  [ "$1" = a ] && everywhere=', "SnapsoUserDefaultsDeleteEverywhere": 1'
  echo "{\"SnapsoUserDefaultsUseICloudSync\": 1, \"SnapsoUserDefaultsSizeLimits\": 5$everywhere}" \
    >"$home/data/$appid/snapso.settings"
  echo "XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run"
}
store_of() { echo "$work/$1/data/$appid/snapso.sqlite"; }
# For what takes longer on a busy machine: a start, a reconnection, a download.
eventually_long() { for _ in $(seq 90); do "$@" && return 0; sleep 1; done; return 1; }
files_of() { echo "$work/$1/cache/$appid/files"; }
count_in() { # computer, SQL condition
  sqlite3 "$(store_of "$1")" "SELECT count(*) FROM Copy WHERE $2;" 2>/dev/null
}
holds() { # computer, number, SQL condition
  [ "$(count_in "$1" "$3")" = "$2" ]
}
has_text() { holds "$1" 1 "content = '$2'"; }
cloud_holds() { # number, SQL condition on the records the account sees
  [ "$(psql -X -q -tA -d service=quillo -c "SELECT count(*) FROM quillo.records WHERE $2;")" = "$1" ]
}

# The quillo command on a computer's session bus (A's is this script's).
on() { # computer, arguments...
  local computer=$1
  shift
  if [ "$computer" = a ]; then
    "$quillo" "$@"
  else
    DBUS_SESSION_BUS_ADDRESS=$(cat "$work/$computer.bus") "$quillo" "$@"
  fi
}
# Whether the computer asks for the account's recovery key, and whether it has
# opened the account.
asks_for_key() { [[ $(on "$1" sync key --show 2>&1) == *'enter its recovery key'* ]]; }
opened() { on "$1" sync key --show >/dev/null 2>&1; }
# Enters a recovery key on the computer: what it said goes to $work/said.
enter_key() { # computer, key
  printf '%s\n' "$2" | on "$1" sync key --enter >"$work/said" 2>&1
}
join() { # computer
  eventually_long asks_for_key "$1" && enter_key "$1" "$(cat "$work/recovery-key")"
}

env $(computer a) "$keyring" "$quillo" >"$work/a.log" 2>&1 &
pids+=($!)
a_key() { on a sync key --show >"$work/recovery-key" 2>/dev/null && [ -s "$work/recovery-key" ]; }
check "A makes the account's key and shows its recovery key" eventually_long a_key
check "... grouped, with a check character" grep -qE '^[0-9A-Z*~$=]{6}(-[0-9A-Z*~$=]{1,6})+$' "$work/recovery-key"
# B on a display of its own; it writes its display's name for the copies made
# there, and its bus for the commands.
env $(computer b) "$scripts/xsession.sh" bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$1.bus"; echo "$DISPLAY" >"$1.display"
  exec "$2" "$3"' b "$work/b" "$keyring" "$quillo" >"$work/b.log" 2>&1 &
pids+=($!)
copy_on() { # computer, text
  local display=$DISPLAY
  [ "$1" != a ] && display=$(cat "$work/$1.display")
  # In the foreground (-quiet) so that it can be stopped; it ends by itself
  # when the next copy takes the clipboard.
  printf '%s' "$2" | DISPLAY=$display xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  pids+=($!)
}
check "both computers start" eventually_long test -f "$(store_of a)" -a -f "$(store_of b)" -a -s "$work/b.display"
sleep 1

# B meets the encrypted account without its key: it asks for the recovery key,
# refuses wrong ones, and stores nothing until the right one is entered.
copy_on a 'copied on A before B joined'
check "A keeps a copy before B joins" eventually has_text a 'copied on A before B joined'
check "B asks for the recovery key" eventually_long asks_for_key b
# The key with one symbol mistyped, which its check character catches.
key=$(cat "$work/recovery-key")
typo=A
[ "${key:2:1}" = A ] && typo=B
wrong_key=${key:0:2}$typo${key:3}
for key in "$wrong_key" 'NOT A RECOVERY KEY'; do
  check "B refuses the wrong recovery key \"$key\"" eval '! enter_key b "$key"'
  check "... and says so" grep -q 'typo' "$work/said"
done
sleep 2
check "... and stores nothing" holds b 0 1
check "... and still asks for the key" asks_for_key b
check "B takes the right recovery key" enter_key b "$(cat "$work/recovery-key")"
check "... and opens the account" opened b
check "... and gets what A copied before" eventually_long has_text b 'copied on A before B joined'

# A text and a picture copied on A reach B's store, the picture with its file
# and thumbnails.
copy_on a 'a sentence copied on computer A'
check "a text copied on A is in B's store" eventually has_text b 'a sentence copied on computer A'
convert -size 64x48 xc:orange "$work/orange.png"
xclip -quiet -selection clipboard -t image/png -i "$work/orange.png" >/dev/null 2>&1 &
pids+=($!)
check "a picture copied on A is stored there" eventually holds a 1 "url != ''"
image_md5=$(sqlite3 "$(store_of a)" "SELECT md5 FROM Copy WHERE url != '';")
image_name=$(sqlite3 "$(store_of a)" "SELECT content FROM Copy WHERE url != '';")
check "... and in B's store under the same digest" eventually holds b 1 "md5 = '$image_md5' AND url != ''"
picture=$(files_of b)/$image_md5/$image_name
check "... with its file" cmp -s "$picture" "$(files_of a)/$image_md5/$image_name"
check "... and its two thumbnails" test -s "${picture}_32x32@2x.png" -a -s "${picture}_16x16@2x.png"

# Deleting the text on A (its row from the keyboard) removes its cloud record.
text_md5=$(sqlite3 "$(store_of a)" "SELECT md5 FROM Copy WHERE content = 'a sentence copied on computer A';")
check "the cloud holds a record for each copy" cloud_holds 3 "record_type = 'Copy'"
check "... none named by its digest" cloud_holds 0 "record_name = '$text_md5'"
xdotool search --onlyvisible --name '^Snapso' windowactivate --sync >/dev/null 2>&1
sleep 0.3
xdotool key Down Down Delete
check "deleting the row on A removes the copy there" eventually holds a 0 "md5 = '$text_md5'"
check "... and its cloud record" eventually cloud_holds 2 "record_type = 'Copy'"
check "... and B's copy at B's next download" eventually_long holds b 0 "md5 = '$text_md5'"

# The server goes away for a few seconds while both computers copy: once it is
# back, each store holds every copy once.
copy_on a 'before the outage'
check "a copy before the outage reaches B" eventually has_text b 'before the outage'
"$CLOUD_SERVER_SCRIPT" stop "$CLOUD_SERVER_DIR" >/dev/null 2>&1
copy_on a 'copied on A while the server is away'
sleep 1
copy_on b 'copied on B while the server is away'
check "copies go on while the server is away" eventually has_text b 'copied on B while the server is away'
sleep 3
"$CLOUD_SERVER_SCRIPT" start "$CLOUD_SERVER_DIR" "$CLOUD_SERVER_PORT" >/dev/null 2>&1
in_step() {
  for text in 'before the outage' 'copied on A while the server is away' 'copied on B while the server is away'; do
    has_text a "$text" && has_text b "$text" || return 1
  done
}
check "after the outage both stores hold every copy once" eventually_long in_step
check "... and the cloud holds each once" cloud_holds 5 "record_type = 'Copy'"

# Another account (bob) attacks the server while A and B copy: it holds every
# connection it may open, each in a transaction with the table locked as far as
# it may and a listener that does not read, floods notifications, and tries to
# lock the table for itself. A's copy still reaches B within seconds. His
# sessions last until the attack ends, however slowly a loaded machine opens
# them, and the server closes each within a second of its psql being killed.
bob_pids=()
attack_as_bob() {
  local watch_client="SET client_connection_check_interval = '1s'"
  local bob="host=127.0.0.1 port=$CLOUD_SERVER_PORT dbname=quillo user=bob passfile=$CLOUD_TEST_FOLDER/bob.pgpass"
  hold() {
    psql -X -q -d "$bob" -c "SET statement_timeout = 0" -c "$watch_client" -c "LISTEN flood" -c "BEGIN" \
      -c "LOCK TABLE quillo.records IN ACCESS SHARE MODE" -c "SELECT pg_sleep(600)" >/dev/null 2>&1 &
    bob_pids+=($!)
  }
  for _ in $(seq 18); do hold; done
  # pg_notify is not his to call: each notification is a NOTIFY of its own.
  local flood=$work/flood.sql
  { echo "BEGIN;"; for i in $(seq 5000); do printf "NOTIFY flood, '%d%04000d';\n" "$i" 0; done; echo "COMMIT;"; } >"$flood"
  psql -X -q -d "$bob" -c "$watch_client" -f "$flood" -f "$flood" -f "$flood" -f "$flood" -f "$flood" -c "SELECT pg_sleep(600)" \
    >/dev/null 2>&1 &
  bob_pids+=($!)
  sleep 2
  said() { psql -X -q -d "$bob" "$@" 2>&1 || true; }
  check "bob cannot lock the table for himself" \
    grep -q 'permission denied' <<<"$(said -c 'BEGIN' -c 'LOCK TABLE quillo.records')"
  hold
  # A probe that gets in took a slot while a hold was connecting, which that
  # hold then lost: another hold takes its place, so that he ends up at his limit.
  refused() { grep -q 'too many connections for role' <<<"$(said -c 'SELECT 1')" || { hold; return 1; }; }
  check "... nor open more than his connection limit" eventually refused
}
attack_as_bob
copy_on a 'copied on A while bob attacks'
check "A's copy reaches B while bob attacks" eventually has_text b 'copied on A while bob attacks'
kill "${bob_pids[@]}" 2>/dev/null || true
wait "${bob_pids[@]}" 2>/dev/null || true

# ---- An offline computer. C reaches the server through a relay on loopback
# that can cut its network. A copy made and a copy deleted while C is cut off,
# across a quit and a restart of C, are in step everywhere once it is back.
proxy_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$(dirname "$0")/../../support/cut_proxy.py" "$proxy_port" "$CLOUD_SERVER_PORT" >"$work/proxy.log" 2>&1 &
proxy=$!
pids+=($proxy)
sed "s/^port=.*/port=$proxy_port/" "$CLOUD_TEST_FOLDER/alice.service" >"$work/c.service"
sed "s/^127\.0\.0\.1:[0-9]*:/127.0.0.1:$proxy_port:/" "$CLOUD_TEST_FOLDER/alice.pgpass" >"$work/c.pgpass"
chmod 600 "$work/c.pgpass"
c_env=$(computer c)
start_c() {
  rm -f "$work/c.display"
  env $c_env PGSERVICEFILE="$work/c.service" PGPASSFILE="$work/c.pgpass" "$scripts/xsession.sh" \
    bash -c 'echo $$ >"$2"; echo "$DBUS_SESSION_BUS_ADDRESS" >"$1.bus"; echo "$DISPLAY" >"$1.display"
      exec "$3" "$4"' c "$work/c" "$work/c.pid" "$keyring" "$quillo" >>"$work/c.log" 2>&1 &
  pids+=($!)
  # The keyring comes up first, then Quillo.
  eventually_long test -s "$work/c.display" -a -f "$(store_of c)"
}
check "C starts behind the relay" start_c
check "C joins with the recovery key" join c
check "C receives what was copied before" eventually_long has_text c 'copied on B while the server is away'
copy_on a 'copied on A, deleted on C while offline'
check "... and what is copied now" eventually has_text c 'copied on A, deleted on C while offline'
doomed_md5=$(sqlite3 "$(store_of c)" "SELECT md5 FROM Copy WHERE content = 'copied on A, deleted on C while offline';")

copies_before_cut=$(psql -X -q -tA -d service=quillo -c "SELECT count(*) FROM quillo.records WHERE record_type = 'Copy';")
kill -USR1 "$proxy"
eventually grep -q '^cut' "$work/proxy.log"
c_window_active() {
  DISPLAY=$(cat "$work/c.display") xdotool search --onlyvisible --name '^Snapso' windowactivate --sync >/dev/null 2>&1 &&
    DISPLAY=$(cat "$work/c.display") xdotool getactivewindow getwindowname | grep -q '^Snapso'
}
eventually c_window_active
DISPLAY=$(cat "$work/c.display") xdotool key Down Delete
check "C deletes the newest copy while offline" eventually holds c 0 "md5 = '$doomed_md5'"
copy_on c 'copied on C while offline'
check "C copies while offline" eventually has_text c 'copied on C while offline'
sleep 2
kill -TERM "$(cat "$work/c.pid")"
quit_c() { ! kill -0 "$(cat "$work/c.pid")" 2>/dev/null; }
check "C quits while offline" eventually quit_c
check "C starts again, still offline" start_c
sleep 3
downloads() { grep -c 'fetching records from cloud' "$work/c.log"; }
downloads_offline=$(downloads)
kill -USR2 "$proxy"
check "back online, C opens the account with the key in its keyring" eventually_long opened c
c_in_step() {
  has_text a 'copied on C while offline' && has_text b 'copied on C while offline' \
    && cloud_holds "$copies_before_cut" "record_type = 'Copy'"
}
check "back online, C's offline copy reaches A and B, and its deletion the cloud" eventually_long c_in_step
check "... and C's store holds its copy once, the deleted one not" holds c 1 "content = 'copied on C while offline'"
downloaded_again() { [ "$(downloads)" -gt "$downloads_offline" ]; }
check "... nor does the next download bring the deleted copy back" eventually_long downloaded_again
sleep 2
check "... (still deleted)" holds c 0 "md5 = '$doomed_md5'"

# ---- The account's other computers notify a storm of full fetches: 20,000
# notifications in one transaction cost A a download or two, not 20,000.
channel=$(psql -X -q -tA -d service=quillo -c "SELECT 'quillo_' || quillo.channel_token()")
downloads_of_a() { grep -c 'fetching records from cloud' "$work/a.log"; }
before_storm=$(downloads_of_a)
psql -X -q -d service=quillo -c "SELECT count(pg_notify('$channel', '[]')) FROM generate_series(1, 20000)" >/dev/null
copy_on b 'copied on B after the storm'
check "after a storm of notifications B's copy reaches A" eventually_long has_text a 'copied on B after the storm'
sleep 3
check "... and the storm cost A at most three downloads" test $(($(downloads_of_a) - before_storm)) -le 3

# ---- The account is re-keyed while A and B run with the old password: what
# A copies meanwhile waits, and once the new password is in ~/.pgpass it
# reaches B (sync stays on: the same account signing in again is no change).
printf '%s\n' 're-keyed alice' | "$CLOUD_SERVER_SCRIPT" add-account "$CLOUD_SERVER_DIR" "$CLOUD_SERVER_PORT" alice \
  >/dev/null
copy_on a 'copied on A with a stale password'
check "A keeps its copy made with a stale password" eventually has_text a 'copied on A with a stale password'
check "... and says the sign-in was refused" eventually grep -q 'refused the sign-in' "$work/a.log"
printf '127.0.0.1:%s:quillo:alice:re-keyed alice\n' "$CLOUD_SERVER_PORT" >"$PGPASSFILE"
check "with the new password the copy reaches B" eventually_long has_text b 'copied on A with a stale password'
copy_on b 'copied on B after the re-keying'
check "... and B's next copy reaches A" eventually_long has_text a 'copied on B after the re-keying'

# ---- What the server keeps: a dump of the whole database holds none of the
# copies' texts, file names, digests or picture bytes.
dump() {
  local conninfo="host=$CLOUD_SERVER_DIR port=$CLOUD_SERVER_PORT dbname=quillo"
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- pg_dump -d "$conninfo"; else pg_dump -d "$conninfo"; fi
}
dump >"$work/dump.sql"
check "pg_dump dumps the account's records" grep -q "alice" "$work/dump.sql"
for computer in a b c; do
  sqlite3 "$(store_of "$computer")" "SELECT content FROM Copy; SELECT md5 FROM Copy;"
done | sort -u >"$work/secrets"
check "the copies are known" test "$(wc -l <"$work/secrets")" -gt 10
check "... and none of their texts, file names or digests is in the dump" eval '! grep -F -f "$work/secrets" "$work/dump.sql"'
check "... nor the picture's bytes" eval '! grep -q "$(od -An -tx1 -v "$work/orange.png" | tr -d " \n")" "$work/dump.sql"'

echo "# passed $passed, failed $failed"
if [ "$failed" -gt 0 ]; then
  sed 's/^/A: /' "$work/a.log"
  sed 's/^/B: /' "$work/b.log"
  [ -f "$work/c.log" ] && sed 's/^/C: /' "$work/c.log"
  exit 1
fi
