# A headless sway for end-to-end tests and benchmarks (source it), run as
# desktop_user.sh says. Sets what that sets, `desktop` (runs a command on the
# desktop, as its user) and the waits below; exits 77 when sway cannot start.
source "$(dirname "${BASH_SOURCE[0]}")/desktop_user.sh"

desktop_env=(WAYLAND_DISPLAY=wayland-1 SWAYSOCK="$home/run/sway.sock")
desktop() { "${as_user[@]}" "${session[@]}" "${desktop_env[@]}" "$@"; }

printf 'output HEADLESS-1 resolution 1024x768\n' >"$work/sway.config"
chmod 644 "$work/sway.config"
"${as_user[@]}" "${session[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$work/sway.config" >"$work/sway.out" 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -S "$home/run/wayland-1" ] && break; sleep 0.05; done
if [ ! -S "$home/run/wayland-1" ]; then
  echo "SKIP: sway did not start:"
  tail -5 "$work/sway.out"
  exit 77
fi
# sway's IPC socket has a name of its own making.
for _ in $(seq 600); do ls "$home/run"/sway-ipc.*.sock >/dev/null 2>&1 && break; sleep 0.05; done
ln -sf "$(ls "$home/run"/sway-ipc.*.sock | head -1)" "$home/run/sway.sock"

eventually() { # command: tries it for up to thirty seconds, as a loaded machine may take
  for _ in $(seq 600); do "$@" && return 0; sleep 0.05; done
  return 1
}
# The focused window's app id; an X11 window has none and answers its title.
focused_app() { desktop swaymsg -t get_tree | jq -r '.. | select(.focused? == true) | .app_id // .name'; }
focused_is() { [ "$(focused_app)" = "$1" ]; }
wait_focus() { eventually focused_is "$1"; }
in_tree() { desktop swaymsg -t get_tree | grep -q "\"app_id\": \"$1\""; }
row_is() { [ "$(rows "$1" 2>/dev/null)" = "$2" ]; }
wait_row() { eventually row_is "$1" "$2"; } # query, expected answer
pasted_is() { [ "$(desktop wl-paste --no-newline 2>/dev/null)" = "$1" ]; }

# Quillo's settings, as JSON, in the desktop's home.
write_settings() { # JSON
  mkdir -p "$data"
  printf '%s\n' "$1" >"$data/snapso.settings"
  if [ ${#as_user[@]} -gt 0 ]; then chown -R "$user:" "$home"; fi
}

# Quillo on the wayland platform, its output in quillo.out. Answers whether it
# started and its main window is up. Not through `desktop`: a function in the background is a shell of its
# own, and `quillo_pid` is Quillo's process.
start_quillo() { # program
  "${as_user[@]}" "${session[@]}" "${desktop_env[@]}" QT_QPA_PLATFORM=wayland "$1" >"$work/quillo.out" 2>&1 &
  quillo_pid=$!
  pids+=("$quillo_pid")
  eventually eval '[ -f "$store" ] && grep -q Launched "$work/quillo.out"' && eventually in_tree "$app_id"
}

