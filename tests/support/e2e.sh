# Shared by the end-to-end scripts (source it): the processes a script started
# and its work folder are gone when it ends, each check prints a TAP-like line
# and is counted, and conditions are waited for.
#
# The script sets `work` (a temporary folder) and appends the processes it
# starts to `pids`.
passed=0
failed=0
pids=()

cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok - $name"
    passed=$((passed + 1))
  else
    echo "not ok - $name"
    failed=$((failed + 1))
  fi
}

# Waits for a command to succeed: up to a minute, which a loaded machine or a
# sanitizer build may take to start a program or pass a copy along.
eventually() {
  for _ in $(seq 600); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The copies in the script's `store`, 0 before it exists.
stored() {
  sqlite3 "$store" "SELECT count(*) FROM Copy;" 2>/dev/null || echo 0
}
stored_at_least() {
  [ "$(stored)" -ge "$1" ]
}

# Copies a text as another program would, and waits until it is stored.
copy_and_wait_stored() {
  local before
  before=$(stored)
  printf '%s' "$1" | xclip -selection clipboard
  eventually stored_at_least $((before + 1))
}
