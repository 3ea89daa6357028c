#!/usr/bin/env bash
# End-to-end capture on a Wayland desktop: quillo runs natively on a headless
# sway and watches the clipboard through data-control while a terminal (foot)
# has the focus; wl-copy makes the copies and wl-paste reads what Quillo puts
# back. Skips (77) when sway cannot start.
set -uo pipefail
quillo=$1

source "$(dirname "$0")/../../support/sway_session.sh"

write_settings '{"SnapsoUserDefaultsSizeLimits": 1, "SnapsoUserDefaultsKeepClipboard": 0,
  "SnapsoUserDefaultsUseAppsFilter": 1, "SnapsoUserDefaultsFilteredApps": ["secret-holder"]}'

start_quillo "$quillo"
check "quillo watches the clipboard through data-control" \
  "grep -q 'clipboard: Wayland, zwlr_data_control_manager_v1' '$work/quillo.out'"

# A native terminal takes the focus from Quillo's main window.
desktop foot --app-id=focus-holder sleep 600 >"$work/foot.out" 2>&1 &
pids+=($!)
eventually in_tree focus-holder
desktop swaymsg '[app_id="focus-holder"] focus' >/dev/null
check "a native terminal has the focus" "wait_focus focus-holder"

# Three copies, 300 ms apart, none of them seen by a focused X11 window.
for word in first second third; do
  desktop wl-copy "wayland $word copy"
  sleep 0.3
done
check "three copies are three rows" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE content LIKE 'wayland % copy';\" 3"
check "the terminal kept the focus" "wait_focus focus-holder"

# The application filter names a native program by its app id, in any letter
# case and without ".desktop": a copy made while it has the focus is not
# stored, the same copy made while another program has it is.
check "the compositor tells which application is in front" \
  "! grep -q 'does not tell Quillo which application' '$work/quillo.out'"
desktop foot --app-id=Secret-Holder.desktop sleep 600 >"$work/foot-secret.out" 2>&1 &
pids+=($!)
eventually in_tree Secret-Holder.desktop
desktop swaymsg '[app_id="Secret-Holder.desktop"] focus' >/dev/null
check "the filtered program has the focus" "wait_focus Secret-Holder.desktop"
desktop wl-copy "made in a filtered program"
sleep 0.5
desktop swaymsg '[app_id="focus-holder"] focus' >/dev/null
check "the terminal has the focus again" "wait_focus focus-holder"
desktop wl-copy "made elsewhere"
check "a copy made elsewhere is stored" "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'made elsewhere';\" 1"
check "a copy made in the filtered program is not" \
  "[ \"\$(rows \"SELECT COUNT(*) FROM Copy WHERE content = 'made in a filtered program';\")\" = 0 ]"
desktop wl-copy "made in a filtered program"
check "the same copy made elsewhere is stored" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'made in a filtered program';\" 1"

# The length limit through the pipe: 1999 characters are stored, 2000 are not,
# and an owner's megabytes of text are given up without being stored.
desktop wl-copy "$(head -c 1999 /dev/zero | tr '\0' 'a')"
check "1999 characters are stored" "wait_row \"SELECT COUNT(*) FROM Copy WHERE length(content) = 1999;\" 1"
desktop wl-copy "$(head -c 2000 /dev/zero | tr '\0' 'b')"
head -c 8000000 /dev/zero | tr '\0' 'c' >"$work/large.txt"
chmod 644 "$work/large.txt"
desktop wl-copy <"$work/large.txt"
desktop wl-copy "after the long ones"
check "a text after them is stored" "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'after the long ones';\" 1"
check "2000 characters and more are not" "[ \"\$(rows 'SELECT COUNT(*) FROM Copy WHERE length(content) >= 2000;')\" = 0 ]"

# A picture offered as image/png only is kept as a picture.
convert -size 40x30 xc:teal "$work/picture.png"
chmod 644 "$work/picture.png"
digest=$(md5sum "$work/picture.png" | cut -d' ' -f1)
desktop wl-copy --type image/png <"$work/picture.png"
check "an image/png offer is stored as a picture" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE md5 = '$digest' AND content = '$digest.png';\" 1"

# Put-back: with the clipboard emptied, the user switches to the main window (a
# compositor does not let a program take the focus by itself), chooses the
# newest copy with the keyboard, and wl-paste gives it.
desktop wl-copy "an earlier text"
wait_row "SELECT COUNT(*) FROM Copy WHERE content = 'an earlier text';" 1
desktop wl-copy --clear
desktop swaymsg "[app_id=\"$app_id\"] focus" >/dev/null
check "the main window has the focus" "wait_focus $app_id"
sleep 0.5
# A new virtual keyboard brings its key map with its first key, which the
# window may take for the map alone: a lone Control key goes first.
desktop wtype -d 50 -k Control_L -k Down -k Return
check "a put-back is what wl-paste gives" "eventually pasted_is 'an earlier text'"
check "a put-back is not stored again as a new copy" \
  "[ \"\$(rows \"SELECT COUNT(*) FROM Copy WHERE content = 'an earlier text';\")\" = 1 ]"

if [ "$failures" -gt 0 ]; then
  echo "--- quillo"; tail -30 "$work/quillo.out"
  exit 1
fi
