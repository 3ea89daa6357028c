#!/usr/bin/env bash
# Idle cost of quillo: CPU time and wake-ups per minute once it has been at rest
# for the settle time, with the main window shown and hidden, with an empty
# store, 30,000 copies whose newest is minutes old, and 30,000 copies all older
# than a day; beside them, label_beat, a bare Qt window whose one label changes
# every 10 seconds, as the floor of what repainting on a beat costs here.
# Every case runs on its own private X display, all at once; each is measured
# `rounds` times and printed with its median and range.
#   bench/idle/run.sh [build folder] [rounds] [settle seconds] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
settle=${3:-70}
seconds=${4:-60}
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT

# One measurement: case name, copies, age of the newest copy,
# shown|hidden|label-beat.
# A display that fails to start (another one took its number) is tried again.
measure_once() {
  for _ in 1 2 3; do
    measure_on_display "$@" && return 0
    sleep 1
  done
}

measure_on_display() {
  local line
  line=$("$root/scripts/xsession.sh" bash -c '
    set -euo pipefail
    build=$1 copies=$2 age=$3 window=$4 settle=$5 seconds=$6
    home=$(mktemp -d); trap "rm -rf $home" EXIT
    export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config QT_QPA_PLATFORM=xcb
    data=$XDG_DATA_HOME/app.quillo.Quillo
    if [ "$window" = label-beat ]; then
      "$build/bench/idle/label_beat" >"$home/label_beat.out" 2>&1 &
      pid=$!
      "$build/bench/idle/idle_bench" measure "$pid" "$settle" "$seconds"
      kill $pid
      exit 0
    fi
    if [ "$copies" -gt 0 ]; then "$build/bench/idle/idle_bench" seed "$data" "$copies" "$age"; fi
    "$build/app/quillo" >"$home/quillo.out" 2>&1 &
    pid=$!
    shown=""
    for _ in $(seq 200); do
      shown=$(xdotool search --onlyvisible --name "^Snapso" 2>/dev/null | sed -n 1p) || true
      [ -n "$shown" ] && break
      sleep 0.05
    done
    [ -n "$shown" ] || { echo "no main window" >&2; exit 1; }
    if [ "$window" = hidden ]; then
      xdotool windowactivate --sync "$shown" key ctrl+w
    fi
    "$build/bench/idle/idle_bench" measure "$pid" "$settle" "$seconds"
    kill $pid
    wait $pid || true
  ' idle "$build" "$2" "$3" "$4" "$settle" "$seconds") || return 1
  [ -n "$line" ] && echo "$line" >>"$out/$1"
}

cases=(
  "empty-shown 0 0 shown"
  "empty-hidden 0 0 hidden"
  "recent-shown 30000 120 shown"
  "recent-hidden 30000 120 hidden"
  "day-old-shown 30000 90000 shown"
  "qt-label-beat 0 0 label-beat"
)
for ((round = 1; round <= rounds; round++)); do
  for c in "${cases[@]}"; do
    # shellcheck disable=SC2086
    measure_once $c &
    sleep 2 # the displays start one after the other
  done
  wait
done

# Median and range of one column of a case's measurements, with the given
# number of decimals.
spread() {
  cut -d" " -f"$2" "$1" | sort -n | awk -v d="$3" '{ v[NR] = $1 } END {
    f = "%." d "f"; printf f " [" f "-" f "]", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

printf '%-16s %-28s %s\n' case "CPU ms/min median [range]" "wake-ups/min median [range]"
for c in "${cases[@]}"; do
  name=${c%% *}
  printf '%-16s %-28s %s\n' "$name" "$(spread "$out/$name" 1 2)" "$(spread "$out/$name" 2 0)"
done
