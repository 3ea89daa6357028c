#!/usr/bin/env bash
# The one command for a Quillo cloud server on PostgreSQL.
#
#   cloud-server.sh start DIR PORT       creates a cluster in DIR on first use, starts it on
#                                        127.0.0.1:PORT (Unix socket in DIR), applies the schema
#   cloud-server.sh stop DIR             stops the cluster in DIR
#   cloud-server.sh add-account DIR PORT NAME [--valid-until TIME]
#                                        creates (or re-keys) the account NAME with the password
#                                        read from standard input (asked for on a terminal), ends
#                                        the sessions it had, prints the lines for
#                                        ~/.pg_service.conf and ~/.pgpass
#   cloud-server.sh init CONNINFO        applies the schema to an existing server (as its admin)
#
# Run as root, the cluster belongs to the user postgres; otherwise to the caller.
# start sizes the server for its host (max_connections) and bounds connections
# that have not signed in (authentication_timeout) in DIR/data/quillo-host.conf,
# written anew at each start, and prints the firewall rule that bounds them per
# address.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
schema=$here/cloud-schema.sql
database=quillo
# Connections one processor core serves (see size_for_host).
CONNECTIONS_PER_CORE=300
# Connections one address may hold (a few computers behind one address),
# signed in or not: the firewall rule start prints.
CONNECTIONS_PER_ADDRESS=40

usage() {
  sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

pg_bin() {
  local bindir
  bindir=$(pg_config --bindir 2>/dev/null || true)
  if [ -n "$bindir" ] && [ -x "$bindir/$1" ]; then echo "$bindir/$1"; return; fi
  for dir in /usr/lib/postgresql/*/bin; do
    if [ -x "$dir/$1" ]; then echo "$dir/$1"; return; fi
  done
  command -v "$1" || { echo "ERROR: PostgreSQL's $1 is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
}

# Runs a command as the owner of the cluster.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

check_port() {
  [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -ge 1 ] && [ "$1" -le 65535 ] || { echo "ERROR: not a port: $1" >&2; exit 2; }
}

# psql as the cluster's superuser over the Unix socket in DIR.
admin_psql() { # dir port database psql-arguments...
  local dir=$1 port=$2 db=$3
  shift 3
  as_owner "$(pg_bin psql)" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -d "$db" "$@"
}

start() {
  local dir=$1 port=$2
  check_port "$port"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$dir"
    if ! runuser -u postgres -- test -x "$dir"; then
      echo "ERROR: the user postgres cannot enter $dir (choose a folder whose parents it can enter)" >&2
      exit 1
    fi
  fi
  chmod 700 "$dir"
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    as_owner "$(pg_bin initdb)" -D "$dir/data" -E UTF8 --locale=C.UTF-8 \
      --auth-local=peer --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    as_owner tee -a "$dir/data/postgresql.conf" >/dev/null <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
password_encryption = 'scram-sha-256'
CONF
  fi
  size_for_host "$dir/data"
  if as_owner "$(pg_bin pg_ctl)" -D "$dir/data" status >/dev/null 2>&1; then
    echo "a cloud server already runs in $dir"
    # Settings that need no restart (authentication_timeout) take effect now.
    as_owner "$(pg_bin pg_ctl)" -D "$dir/data" reload >/dev/null
  else
    as_owner "$(pg_bin pg_ctl)" -D "$dir/data" -l "$dir/server.log" -o "-p $port" -w -t 30 start >/dev/null ||
      { tail -n 20 "$dir/server.log" >&2; exit 1; }
  fi
  if [ -z "$(admin_psql "$dir" "$port" postgres -tAc "SELECT 1 FROM pg_database WHERE datname = '$database'")" ]; then
    admin_psql "$dir" "$port" postgres -c "CREATE DATABASE $database"
  fi
  # Accounts connect to Quillo's database only: in another one the statistics
  # views (who is online, what they run) would be theirs to read.
  admin_psql "$dir" "$port" postgres -c "REVOKE CONNECT ON DATABASE postgres, template1 FROM PUBLIC"
  admin_psql "$dir" "$port" "$database" -1 -f "$schema"
  echo "cloud server listening on 127.0.0.1:$port (data in $dir)"
  print_firewall_rule "$port"
}

# PostgreSQL limits connections per role, which a connection has only once it
# signed in; per address, only the host's firewall can.
print_firewall_rule() { # port
  cat <<RULE
Where the server listens beyond the loopback, bound the connections of one
address (signed in or not) in the host's firewall, for instance:
  iptables -I INPUT -p tcp --syn --dport $1 -m connlimit --connlimit-above $CONNECTIONS_PER_ADDRESS --connlimit-mask 32 -j REJECT --reject-with tcp-reset
  ip6tables -I INPUT -p tcp --syn --dport $1 -m connlimit --connlimit-above $CONNECTIONS_PER_ADDRESS --connlimit-mask 128 -j REJECT --reject-with tcp-reset
RULE
}

# Connections for this host: about 16 MB of memory per connection (a server
# process and its work memory), and no more than the processors serve with a
# copy still reaching the account's other computers within a second (each
# notifying commit wakes every listening connection; bench/sync/server_scale.sh
# measures it).
size_for_host() { # data folder
  local data=$1 memory_mb cores connections
  memory_mb=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
  cores=$(nproc)
  connections=$((memory_mb / 16))
  [ "$connections" -le $((cores * CONNECTIONS_PER_CORE)) ] || connections=$((cores * CONNECTIONS_PER_CORE))
  [ "$connections" -ge 100 ] || connections=100
  as_owner tee "$data/quillo-host.conf" >/dev/null <<CONF
# Written by cloud-server.sh start for this host ($cores cores, $memory_mb MB); settings
# made with ALTER SYSTEM take precedence.
max_connections = $connections
# A connection that has not signed in after 5 s is closed: one left at the
# password challenge holds a slot no longer than that.
authentication_timeout = 5s
CONF
  grep -q "^include_if_exists = 'quillo-host.conf'" "$data/postgresql.conf" ||
    echo "include_if_exists = 'quillo-host.conf'" | as_owner tee -a "$data/postgresql.conf" >/dev/null
}

stop() {
  local dir=$1
  [ -f "$dir/data/postmaster.pid" ] || { echo "no cloud server runs in $dir"; return 0; }
  as_owner "$(pg_bin pg_ctl)" -D "$dir/data" -m fast -w -t 30 stop >/dev/null
  echo "cloud server in $dir stopped"
}

# Escapes a field of a ~/.pgpass line (backslash and colon).
pgpass_field() { printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/:/\\:/g'; }

# The password of add-account: a line of standard input, or asked for twice on
# a terminal. Never an argument, which every local user sees in ps.
read_password() {
  local again
  if [ -t 0 ]; then
    read -r -s -p "Password for $1: " password; echo >&2
    read -r -s -p "The same password again: " again; echo >&2
    [ "$password" = "$again" ] || { echo "ERROR: the two passwords differ" >&2; exit 2; }
  else
    IFS= read -r password || [ -n "$password" ] || { echo "ERROR: no password on standard input" >&2; exit 2; }
  fi
  [ -n "$password" ] || { echo "ERROR: the password is empty" >&2; exit 2; }
}

add_account() {
  local dir=$1 port=$2 name=$3 valid_until=${4:-infinity} password
  check_port "$port"
  dir=$(cd "$dir" && pwd)
  if [ -z "$name" ] || [ "${#name}" -gt 63 ] || [[ $name == pg_* ]] || [[ $name =~ [[:space:][:cntrl:]\\:] ]]; then
    echo "ERROR: an account name has 1 to 63 characters, no spaces, colons or backslashes, and does not begin with pg_" >&2
    exit 2
  fi
  read_password "$name"
  # The name, the password and the expiry reach the server as psql
  # variables, quoted by psql (:"name" as an identifier, :'password' as a
  # literal); the password travels in the environment, not on a command line.
  QUILLO_ACCOUNT_NAME=$name QUILLO_ACCOUNT_PASSWORD=$password QUILLO_ACCOUNT_VALID_UNTIL=$valid_until \
    admin_psql "$dir" "$port" "$database" <<'SQL'
\getenv name QUILLO_ACCOUNT_NAME
\getenv password QUILLO_ACCOUNT_PASSWORD
\getenv valid_until QUILLO_ACCOUNT_VALID_UNTIL
SELECT EXISTS (SELECT FROM pg_roles WHERE rolname = :'name') AS role_exists,
       EXISTS (SELECT FROM pg_roles r JOIN pg_auth_members m ON m.member = r.oid
               JOIN pg_roles g ON g.oid = m.roleid
               WHERE r.rolname = :'name' AND g.rolname = 'quillo_account'
                 AND NOT r.rolsuper AND NOT r.rolcreaterole AND NOT r.rolcreatedb AND NOT r.rolbypassrls) AS is_account
\gset
\if :role_exists
  \if :is_account
  \else
    DO $$ BEGIN RAISE EXCEPTION 'that role exists and is not a Quillo account'; END $$;
  \endif
\else
  CREATE ROLE :"name" LOGIN IN ROLE quillo_account;
\endif
-- A failed statement is logged with its text; this one holds the password.
SET log_min_error_statement = panic;
ALTER ROLE :"name" PASSWORD :'password' VALID UNTIL :'valid_until';
CALL quillo.limit_account(:'name');
-- Computers signed in with the old password (or past the expiry) are out
-- now, not at their next connection.
SELECT ended, ended > 0 AS some_ended
  FROM (SELECT count(pg_terminate_backend(pid)) AS ended FROM pg_stat_activity WHERE usename = :'name') AS sessions
\gset
\if :some_ended
  \warn ended :ended sessions of :name
\endif
SQL
  cat <<LINES
# Lines for ~/.pg_service.conf:
[quillo]
host=127.0.0.1
port=$port
dbname=$database
user=$name

# Line for ~/.pgpass (chmod 600 ~/.pgpass):
127.0.0.1:$port:$database:$(pgpass_field "$name"):$(pgpass_field "$password")
LINES
}

init() {
  local conninfo=$1
  psql -X -q -v ON_ERROR_STOP=1 -1 -d "$conninfo" -f "$schema"
  echo "cloud schema applied"
}

case "${1:-}" in
  start) [ $# -eq 3 ] || usage; start "$2" "$3" ;;
  stop) [ $# -eq 2 ] || usage; stop "$2" ;;
  add-account)
    if [ $# -eq 4 ]; then add_account "$2" "$3" "$4"
    elif [ $# -eq 6 ] && [ "$5" = --valid-until ]; then add_account "$2" "$3" "$4" "$6"
    else usage; fi ;;
  init) [ $# -eq 2 ] || usage; init "$2" ;;
  *) usage ;;
esac
