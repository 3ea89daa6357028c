# A headless sway for end-to-end tests and benchmarks (source it), run as
# desktop_user.sh says. Sets what that sets, and `desktop` (runs a command on
# the desktop, as its user); exits 77 when sway cannot start.
source "$(dirname "${BASH_SOURCE[0]}")/desktop_user.sh"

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

