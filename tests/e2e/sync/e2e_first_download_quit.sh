#!/usr/bin/env bash
# A computer with an empty store signs in to an account that holds pictures and
# texts whose names are not their digests: it stores the pictures, refuses the
# texts, and later quits on SIGTERM, cleanly.
#
#   with_cloud_server.sh <cloud-server.sh> xsession.sh bash e2e_first_download_quit.sh <quillo binary> <application id>
set -uo pipefail
quillo=$1
appid=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/first_download_quit.XXXXXX")
source "$(dirname "$0")/../../support/e2e.sh"
export PGSERVICEFILE=$CLOUD_TEST_FOLDER/bob.service PGPASSFILE=$CLOUD_TEST_FOLDER/bob.pgpass
texts=${FIRST_DOWNLOAD_TEXTS:-500}
pictures=${FIRST_DOWNLOAD_PICTURES:-20}

sql() { psql -X -q -tA -v ON_ERROR_STOP=1 -d service=quillo "$@"; }
# Texts named other than their digests, as a seeding program that got it wrong
# names them.
sql -c "SELECT count(*) FROM generate_series(1, $texts) AS i,
          quillo.save_record(md5('seeded ' || i || ' ' || clock_timestamp()), 'Copy',
            jsonb_build_object('created', extract(epoch FROM now())::bigint, 'md5', md5('text ' || i),
                               'content', 'text ' || i, 'img', 2)) AS saved
        WHERE saved.inserted" >/dev/null
for i in $(seq "$pictures"); do
  picture=$work/picture-$i.png
  convert -size 40x30 "xc:rgb($i,$((i * 7 % 256)),90)" "$picture"
  convert "$picture" -resize 64x64 "$picture.thumbnail.png"
  md5=$(md5sum "$picture" | cut -d' ' -f1)
  sql -v name="$md5" -v file="$(base64 -w0 "$picture")" -v thumbnail="$(base64 -w0 "$picture.thumbnail.png")" \
    -v fields="{\"created\": $(date +%s), \"md5\": \"$md5\", \"content\": \"picture-$i.png\", \"img\": 1}" <<'SQL' >/dev/null
SELECT count(*) FROM quillo.save_record(:'name', 'Copy', :'fields'::jsonb);
SELECT quillo.save_asset(:'name', 'r_img', decode(:'file', 'base64'));
SELECT quillo.save_asset(:'name', 's_img', decode(:'thumbnail', 'base64'));
SQL
done
check "the account holds the seeded records" \
  test "$(sql -c 'SELECT count(*) FROM quillo.records')" = $((texts + pictures))

home=$work/home
mkdir -p "$home/data/$appid" "$home/cache" "$home/config"
mkdir -m 700 "$home/run"
echo '{"SnapsoUserDefaultsUseICloudSync": 1, "SnapsoUserDefaultsSizeLimits": 5}' >"$home/data/$appid/snapso.settings"
store=$home/data/$appid/snapso.sqlite
XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run \
  "$quillo" >"$work/quillo.log" 2>&1 &
pid=$!
pids+=($pid)
pictures_stored() { [ "$(sqlite3 "$store" "SELECT count(*) FROM Copy WHERE url != '';" 2>/dev/null)" = "$pictures" ]; }
eventually_long() { for _ in $(seq 120); do "$@" && return 0; sleep 1; done; return 1; }
check "the first download stores the pictures" eventually_long pictures_stored
check "... and no text" test "$(sqlite3 "$store" "SELECT count(*) FROM Copy WHERE url = '';")" = 0
# Past the idle connections' closing and the requests' watchdogs.
sleep "${FIRST_DOWNLOAD_QUIT_AFTER:-65}"
kill -TERM "$pid"
wait "$pid"
status=$?
check "Quillo quits on SIGTERM with status 0" test "$status" = 0
check "... and says nothing of memory errors" eval '! grep -q "ERROR: AddressSanitizer\|runtime error:" "$work/quillo.log"'

echo "# passed $passed, failed $failed"
if [ "$failed" -gt 0 ]; then
  sed 's/^/quillo: /' "$work/quillo.log"
  exit 1
fi
