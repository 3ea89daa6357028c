#!/usr/bin/env bash
# Peak memory of quillo around one very large copied text, on a private X display
# with an empty home. Build first (scripts/build.sh); pass the build folder if not
# build/.
#   bench/capture/large_copy.sh [build folder] [megabytes]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
ROOT=$root exec "$root/scripts/xsession.sh" bash -c '
  set -euo pipefail
  source "$ROOT/bench/support/quillo_in_empty_home.sh" "$1"
  sleep 1
  peak() { awk "/VmHWM/ {print \$2 / 1024 \" MB\"}" /proc/$pid/status; }
  echo "peak memory before the copy: $(peak)"
  head -c "$(($2 * 1024 * 1024))" /dev/zero | tr "\0" "a" | xclip -selection clipboard -i
  # The pass has ended once the reader is done with the owner.
  sleep $((3 + $2 / 20))
  echo "peak memory after a $2 MB text: $(peak)"
  echo "copies stored: $(sqlite3 "$store" "SELECT COUNT(*) FROM Copy;")"
  kill $pid
' bench "$build" "${2:-200}"
