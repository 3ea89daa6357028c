#!/usr/bin/env bash
# Copies kept from a burst of clipboard changes, 150 changes 5 ms apart: made by
# one program that owns the clipboard throughout, and by one xclip per change.
# Runs on a private X display against a quillo whose store holds `copies` copies
# of the last months (30,000: a full list), main window shown; each burst is
# repeated `rounds` times.
#   bench/capture/burst.sh [build folder] [rounds] [changes] [interval ms] [copies]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
ROOT=$root exec "$root/scripts/xsession.sh" bash -c '
  set -euo pipefail
  build=$1 rounds=$2 changes=$3 interval=$4 copies=$5
  source "$ROOT/bench/support/quillo_in_empty_home.sh" "$build" "$build/bench/capture/burst_bench seed $copies"
  shown=""
  for _ in $(seq 400); do
    shown=$(xdotool search --onlyvisible --name "^Snapso" 2>/dev/null | sed -n 1p) || true
    [ -n "$shown" ] && break
    sleep 0.05
  done
  [ -n "$shown" ] || { echo "no main window" >&2; exit 1; }
  # Until the start-up work (the store check, the first paints) is over.
  sleep 2
  one=() each=()
  for round in $(seq "$rounds"); do
    one+=("$("$build/bench/capture/burst_bench" own "$store" "owner$round" "$changes" "$interval")")
    start=$(date +%s%N)
    clips=()
    for i in $(seq 0 $((changes - 1))); do
      # In the foreground (-quiet), so that it keeps its id; it ends when the
      # next one takes the clipboard.
      printf "%s %d" "xclip$round" "$i" | xclip -quiet -selection clipboard >/dev/null 2>&1 &
      clips+=($!)
      target=$((start + (i + 1) * interval * 1000000))
      now=$(date +%s%N)
      [ "$now" -lt "$target" ] && sleep "$(printf "0.%06d" $(((target - now) / 1000)))"
    done
    each+=("$("$build/bench/capture/burst_bench" count "$store" "xclip$round")")
    # The last xclip waits to serve a paste: end it.
    kill "${clips[@]}" 2>/dev/null || true
  done
  kill $pid; wait $pid 2>/dev/null || true
  echo "copies kept of $changes changes ${interval} ms apart, $rounds rounds, $copies copies stored"
  echo "one owner:       ${one[*]}"
  echo "one xclip each:  ${each[*]}"
' burst "$build" "${2:-3}" "${3:-150}" "${4:-5}" "${5:-30000}"
