# A headless sway for end-to-end tests and benchmarks (source it). sway does not
# run as root: as root, the desktop and its programs run as an unprivileged user
# made for the purpose. Sets `work` (removed at exit), `home` (the user's home
# with private XDG folders), `pids` (ended at exit) and `desktop` (runs a
# command on the desktop, as its user); exits 77 when sway cannot start.
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=quillo-e2e
  id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user" || {
    echo "SKIP: cannot make an unprivileged user for sway"
    exit 77
  }
  as_user=(setpriv --reuid="$(id -u $user)" --regid="$(id -g $user)" --init-groups)
fi
home=$work/home
mkdir -p "$home/run" "$home/data" "$home/cache" "$home/config"
chmod 700 "$home/run"
[ ${#as_user[@]} -gt 0 ] && chown -R "$user:" "$home"

# Only what the desktop needs: nothing of the caller's X11 or session bus.
session=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data"
  XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" LANG=C.UTF-8
  QUILLO_MAKER_URL="${QUILLO_MAKER_URL:-http://127.0.0.1:9}" TORVEN_MAKER_URL="${TORVEN_MAKER_URL:-http://127.0.0.1:9/}")
desktop() { "${as_user[@]}" "${session[@]}" WAYLAND_DISPLAY=wayland-1 SWAYSOCK="$home/run/sway.sock" "$@"; }

printf 'output HEADLESS-1 resolution 1024x768\n' >"$work/sway.config"
chmod 644 "$work/sway.config"
"${as_user[@]}" "${session[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$work/sway.config" >"$work/sway.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$home/run/wayland-1" ] && break; sleep 0.05; done
if [ ! -S "$home/run/wayland-1" ]; then
  echo "SKIP: sway did not start:"
  tail -5 "$work/sway.out"
  exit 77
fi
# sway's IPC socket has a name of its own making.
for _ in $(seq 100); do ls "$home/run"/sway-ipc.*.sock >/dev/null 2>&1 && break; sleep 0.05; done
ln -sf "$(ls "$home/run"/sway-ipc.*.sock | head -1)" "$home/run/sway.sock"

focused_app() { desktop swaymsg -t get_tree | jq -r '.. | select(.focused? == true) | .app_id'; }
wait_focus() { # app id
  for _ in $(seq 100); do [ "$(focused_app)" = "$1" ] && return 0; sleep 0.05; done
  return 1
}

