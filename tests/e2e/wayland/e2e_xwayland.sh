#!/usr/bin/env bash
# X11 programs on a Wayland desktop: quillo runs natively on a headless sway and
# watches the clipboard through data-control, while X11 programs run on sway's
# Xwayland. Copies made with xclip while an X11 window (xev) has the focus, and
# in mousepad, are kept; a copy put back from Quillo pastes in mousepad and is
# what xclip reads.
# sway hands an X11 program's copy to the Wayland clipboard, and lets X11
# programs read it, only while an X11 window has the focus, as when the user
# copies and pastes in one. Skips (77) when sway or its Xwayland cannot start.
set -uo pipefail
quillo=$1

source "$(dirname "$0")/../../support/sway_session.sh"

write_settings '{"SnapsoUserDefaultsSizeLimits": 1, "SnapsoUserDefaultsKeepClipboard": 0,
  "SnapsoUserDefaultsUseAppsFilter": 1, "SnapsoUserDefaultsFilteredApps": ["xmessage"]}'

start_quillo "$quillo"
check "quillo watches the clipboard through data-control" \
  "grep -q 'clipboard: Wayland, zwlr_data_control_manager_v1' '$work/quillo.out'"

# sway's Xwayland starts with its first X11 program, on the display sway puts
# in the environment of the programs it starts.
desktop swaymsg exec "'echo \$DISPLAY >$home/xwayland'" >/dev/null
eventually test -s "$home/xwayland"
xwayland=$(cat "$home/xwayland" 2>/dev/null)
if [ -z "$xwayland" ]; then
  echo "SKIP: sway runs no Xwayland"
  exit 77
fi
x11() { desktop DISPLAY="$xwayland" "$@"; }
x11_window() { desktop swaymsg -t get_tree | jq -e ".. | select(.shell? == \"xwayland\" and .name == \"$1\")" >/dev/null; }
x11_focus() { # title
  desktop swaymsg "[title=\"^$1\$\"] focus" >/dev/null
  wait_focus "$1"
}
x11_copy() { printf %s "$1" | x11 xclip -selection clipboard -i; }
x11_pasted_is() { [ "$(x11 xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }

x11 xev -name x11-holder >/dev/null 2>&1 &
pids+=($!)
eventually x11_window x11-holder || eventually x11_window x11-holder || {
  echo "SKIP: no X11 window appeared on sway's Xwayland"
  exit 77
}
check "an X11 window has the focus" "x11_focus x11-holder"

# A picture copied in an X11 program is kept as a picture.
convert -size 200x200 xc: +noise Random "$work/picture.png"
chmod 644 "$work/picture.png"
digest=$(md5sum "$work/picture.png" | cut -d' ' -f1)
x11 xclip -selection clipboard -t image/png -i "$work/picture.png"
check "an X11 program's image/png is stored as a picture" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE md5 = '$digest' AND content = '$digest.png';\" 1"

# Three copies, 300 ms apart, made in the X11 program.
for word in first second third; do
  x11_copy "x11 $word copy"
  sleep 0.3
done
check "three X11 copies are three rows" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE content LIKE 'x11 % copy';\" 3"
check "a native program pastes the X11 copy" "eventually pasted_is 'x11 third copy'"

# Megabytes of text from an X11 program cross in parts; Quillo gives them up
# without storing them, and takes the next copy.
head -c 8000000 /dev/zero | tr '\0' 'c' >"$work/large.txt"
chmod 644 "$work/large.txt"
x11 xclip -selection clipboard -i "$work/large.txt"
sleep 0.5
x11_copy "after the long one"
check "a copy after megabytes of text is stored" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'after the long one';\" 1"
check "the megabytes are not" "row_is 'SELECT COUNT(*) FROM Copy WHERE length(content) > 2000;' 0"

# The application filter names an X11 program by its window class.
x11 xmessage -name x11-filtered "a filtered X11 program" >/dev/null 2>&1 &
pids+=($!)
eventually x11_window x11-filtered
check "the filtered X11 program has the focus" "x11_focus x11-filtered"
x11_copy "made in a filtered X11 program"
sleep 0.5
check "the X11 window has the focus again" "x11_focus x11-holder"
x11_copy "made in another X11 program"
check "a copy made in another X11 program is stored" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'made in another X11 program';\" 1"
check "a copy made in the filtered X11 program is not" \
  "row_is \"SELECT COUNT(*) FROM Copy WHERE content = 'made in a filtered X11 program';\" 0"

# A real GTK 3 program on Xwayland, driven by keys: what it copies is kept.
: >"$home/note.txt"
[ ${#as_user[@]} -gt 0 ] && chown "$user:" "$home/note.txt"
x11 GDK_BACKEND=x11 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 mousepad "$home/note.txt" >"$work/mousepad.out" 2>&1 &
pids+=($!)
mousepad_focused() {
  desktop swaymsg -t get_tree | jq -e '.. | select(.focused? == true and .window_properties.class? == "Mousepad")' >/dev/null
}
check "mousepad has the focus" "eventually mousepad_focused || eventually mousepad_focused"
# A new virtual keyboard brings its key map with its first key, which the
# window may take for the map alone: a lone Control key goes first.
desktop wtype -d 30 -k Control_L "typed in mousepad" -M ctrl -k a -k c -m ctrl
check "a copy made in mousepad is kept" "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'typed in mousepad';\" 1"

# Put-back: the user switches to the main window, chooses the second newest
# copy with the keyboard (the window then goes), and pastes it in the X11
# programs.
desktop swaymsg "[app_id=\"$app_id\"] focus" >/dev/null
check "the main window has the focus" "wait_focus $app_id"
sleep 0.5
desktop wtype -d 50 -k Control_L -k Down -k Down -k Return
put_back='made in another X11 program'
check "a native program pastes the put-back" "eventually pasted_is '$put_back'"
check "a put-back is not stored again as a new copy" \
  "row_is \"SELECT COUNT(*) FROM Copy WHERE content = '$put_back';\" 1"
desktop swaymsg '[class="Mousepad"] focus' >/dev/null
check "mousepad has the focus again" "eventually mousepad_focused"
# The paste arrives after the key: the save waits for it.
desktop wtype -d 30 -k Control_L -M ctrl -k a -k v -m ctrl
sleep 1
desktop wtype -d 30 -k Control_L -M ctrl -k s -m ctrl
note_is() { [ "$(cat "$home/note.txt")" = "$1" ]; }
check "pasted into mousepad, the put-back arrives" "eventually note_is '$put_back'"
check "the X11 window has the focus again" "x11_focus x11-holder"
check "xclip there gives the put-back" "eventually x11_pasted_is '$put_back'"

if [ "$failures" -gt 0 ]; then
  echo "--- quillo"; tail -30 "$work/quillo.out"
  echo "--- sway"; tail -10 "$work/sway.out"
  exit 1
fi
