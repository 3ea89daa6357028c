#!/usr/bin/env bash
# How many computers one cloud server serves before a copy takes more than a
# second to reach the account's other computer: a loopback server made by
# scripts/cloud-server.sh (started and stopped here), two computers per account,
# each with a listening and a request connection, each copying every few seconds;
# the number of computers doubles until the median delay passes one second (or
# the largest step is reached). The machine's load is printed with the figures.
#   bench/sync/server_scale.sh [build folder] [seconds per step=15] [ms between copies=5000] [largest step=800]
#                              [first step=25]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${1:-}" != --with-server ]; then
  exec bash "$root/tests/support/with_cloud_server.sh" "$root/scripts/cloud-server.sh" \
    bash "$0" --with-server "${1:-$root/build}" "${2:-15}" "${3:-5000}" "${4:-800}" "${5:-25}"
fi
bench=$2/bench/sync/server_scale seconds=$3 interval=$4 largest=$5 computers=$6

admin() {
  if [ "$(id -u)" -eq 0 ]; then set -- runuser -u postgres -- "$@"; fi
  "$@"
}
sql() { admin psql -X -q -v ON_ERROR_STOP=1 -h "$CLOUD_SERVER_DIR" -p "$CLOUD_SERVER_PORT" -d quillo "$@"; }

# The accounts, made at once (add-account, one by one, takes longer).
sql -v accounts=$((largest / 2)) <<'SQL'
SELECT format('CREATE ROLE %I LOGIN PASSWORD %L IN ROLE quillo_account', 'scale' || i, 'scale')
  FROM generate_series(0, :accounts - 1) AS i \gexec
SELECT format('CALL quillo.limit_account(%L)', 'scale' || i) FROM generate_series(0, :accounts - 1) AS i \gexec
SQL
# Room for every connection of the largest step, whatever the host sizing says.
sql -c "ALTER SYSTEM SET max_connections = $((2 * largest + 20))"
"$CLOUD_SERVER_SCRIPT" stop "$CLOUD_SERVER_DIR" >/dev/null
"$CLOUD_SERVER_SCRIPT" start "$CLOUD_SERVER_DIR" "$CLOUD_SERVER_PORT" >/dev/null
ulimit -n $((4 * largest + 100))

echo "$(nproc) cores, $(awk '/^MemTotal:/ { print int($2 / 1048576) }' /proc/meminfo) GB, load $(cut -d' ' -f1 /proc/loadavg); a copy every $interval ms per computer"
while [ "$computers" -le "$largest" ]; do
  line=$(PGHOST=127.0.0.1 PGPORT=$CLOUD_SERVER_PORT PGPASSWORD=scale "$bench" "$computers" "$seconds" "$interval")
  echo "$line (load $(cut -d' ' -f1 /proc/loadavg))"
  median=$(sed -n 's/.*median \([0-9]*\) ms.*/\1/p' <<<"$line")
  [ "${median:-0}" -le 1000 ] || break
  computers=$((computers * 2))
done
