#!/usr/bin/env bash
# Installs what is missing, builds Quillo and runs it on the user's display.
# Without a display it starts a private virtual one and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
BUILD_TARGET=quillo "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running Quillo on a private virtual display (Xvfb)."
  exec "$root/scripts/xsession.sh" "$root/build/app/quillo" "$@"
fi
exec "$root/build/app/quillo" "$@"
