#!/usr/bin/env bash
# Starts a cloud server through scripts/cloud-server.sh in a temporary folder on
# a free loopback port, adds the accounts alice and bob, runs the given program
# (a test or a benchmark) against it and stops the server on every way out.
set -euo pipefail
server=$1
shift

work=$(mktemp -d /tmp/quillo-cloud-test.XXXXXX)
chmod 711 "$work" # as root the server runs as postgres, which must enter it
dir=$work/server
cleanup() {
  "$server" stop "$dir" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
# Should this script be killed outright (a test timeout kills the whole process
# tree), a watchdog outside the tree stops the server and removes the folder.
setsid -f bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
  "$2" stop "$3"; rm -rf "$4"' watchdog $$ "$server" "$dir" "$work" >/dev/null 2>&1 </dev/null

# A port on 127.0.0.1 where nothing answers.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

started=
for _ in 1 2 3; do
  port=$(free_port)
  if "$server" start "$dir" "$port" >"$work/start.log" 2>&1; then started=1; break; fi
done
[ -n "$started" ] || { cat "$work/start.log"; exit 1; }

# Passwords with the characters a shell, SQL and ~/.pgpass treat specially.
add() { # name password
  printf '%s\n' "$2" | "$server" add-account "$dir" "$port" "$1" >"$work/$1.lines"
  grep '^127\.0\.0\.1:' "$work/$1.lines" >"$work/$1.pgpass"
  chmod 600 "$work/$1.pgpass"
  sed -n '/^\[quillo\]/,/^$/p' "$work/$1.lines" >"$work/$1.service"
}
add alice "it's a \"pass\":word\\ \$(true)"
add bob 'b0b;DROP TABLE quillo.records;--'

export CLOUD_SERVER_SCRIPT=$server CLOUD_SERVER_DIR=$dir CLOUD_SERVER_PORT=$port CLOUD_TEST_FOLDER=$work
"$@"
