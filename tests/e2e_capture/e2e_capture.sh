#!/usr/bin/env bash
# End-to-end capture: quillo runs on the display this script is given; other
# processes put texts, HTML, RTF, images and image files on the clipboard.
set -euo pipefail
quillo=$1
owner=$2

home=$(mktemp -d)
app_id=app.quillo.Quillo
data=$home/data/$app_id
files=$home/cache/$app_id/files
store=$data/snapso.sqlite
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
owner_pid=
quillo_pid=
cleanup() {
  set +e # a helper may have ended already
  [ -n "$owner_pid" ] && kill "$owner_pid" 2>/dev/null
  [ -n "$quillo_pid" ] && kill -9 "$quillo_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

failures=0
check() { # description, condition
  if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
rows() { sqlite3 "$store" "$1"; }
# Waits up to five seconds for a query to answer the expected value.
wait_row() {
  for _ in $(seq 100); do
    [ "$(rows "$1" 2>/dev/null)" = "$2" ] && return 0
    sleep 0.05
  done
  return 1
}
# Puts content on the clipboard through the helper program (several targets at once).
own() {
  [ -n "$owner_pid" ] && kill "$owner_pid" 2>/dev/null && wait "$owner_pid" 2>/dev/null || true
  "$owner" "$@" >"$home/owner.out" 2>&1 &
  owner_pid=$!
  for _ in $(seq 100); do grep -q ready "$home/owner.out" && return 0; sleep 0.05; done
  echo "clipboard owner did not start"; cat "$home/owner.out"; return 1
}
count() { rows "SELECT COUNT(*) FROM Copy WHERE content = '$1';"; }

mkdir -p "$data"
cat >"$data/snapso.settings" <<JSON
{"SnapsoUserDefaultsSizeLimits": 1, "SnapsoUserDefaultsUseKeywordsFilter": 1,
 "SnapsoUserDefaultsKeywords": ["lunch"], "SnapsoUserDefaultsUseAppsFilter": 1,
 "SnapsoUserDefaultsFilteredApps": ["filterededitor"]}
JSON

"$quillo" >"$home/quillo.out" 2>&1 &
quillo_pid=$!
for _ in $(seq 200); do [ -f "$store" ] && grep -q "Launched" "$home/quillo.out" && break; sleep 0.05; done
sleep 0.5

# A text, then the same text again: stored once.
printf 'hello from e2e' | xclip -selection clipboard -i
check "a copied text is stored" "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'hello from e2e';\" 1"
printf 'something else' | xclip -selection clipboard -i
wait_row "SELECT COUNT(*) FROM Copy;" 2 || true
first_created=$(rows "SELECT created FROM Copy WHERE content = 'hello from e2e';")
sleep 1.1
printf 'hello from e2e' | xclip -selection clipboard -i
check "copying it again bumps it instead of storing it twice" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'hello from e2e' AND created > $first_created;\" 1"
check "still one row for it" "[ \"\$(count 'hello from e2e')\" = 1 ]"

# The length limit: 1999 characters are stored, 2000 are not.
head -c 1999 /dev/zero | tr '\0' 'a' | xclip -selection clipboard -i
check "1999 characters are stored" "wait_row \"SELECT COUNT(*) FROM Copy WHERE length(content) = 1999;\" 1"
head -c 2000 /dev/zero | tr '\0' 'b' | xclip -selection clipboard -i
sleep 1.5
check "2000 characters are not" "[ \"\$(rows 'SELECT COUNT(*) FROM Copy WHERE length(content) = 2000;')\" = 0 ]"

# The keyword filter.
printf 'lunch' | xclip -selection clipboard -i
printf 'Lunch' | xclip -selection clipboard -i
check "a different case of a keyword is stored" "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'Lunch';\" 1"
check "the keyword itself is not" "[ \"\$(count lunch)\" = 0 ]"

# A password manager's marked copy.
own text/plain=hunter2-secret x-kde-passwordManagerHint=secret
sleep 1.5
check "a password manager's secret is never stored" "[ \"\$(count hunter2-secret)\" = 0 ]"
# A marker that is offered but cannot be read counts as secret: refused, or
# answered later than Quillo waits for it.
own text/plain=beside-a-refused-target --refuse application/x-other
check "a refused target of another kind does not keep the text out" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'beside-a-refused-target';\" 1"
own text/plain=hunter2-refused --refuse x-kde-passwordManagerHint
sleep 1.5
check "a password marker that is refused counts as secret" "[ \"\$(count hunter2-refused)\" = 0 ]"
own text/plain=hunter2-stalled --stall x-kde-passwordManagerHint
sleep 4.5
check "a password marker that comes too late counts as secret" "[ \"\$(count hunter2-stalled)\" = 0 ]"

# Copies made while an application's window is in front: one on the filter list,
# one not. The window belongs to a stand-in program; xclip makes the copy.
in_front_of() { # window class, text
  "$owner" --class "$1" >"$home/window.out" 2>&1 &
  local window_pid=$!
  for _ in $(seq 100); do grep -q ready "$home/window.out" && break; sleep 0.05; done
  xdotool windowactivate --sync "$(awk '/ready/ {print $2}' "$home/window.out")" >/dev/null 2>&1 || true
  printf '%s' "$2" | xclip -selection clipboard -i
  sleep 1.5
  kill "$window_pid"
}
in_front_of FilteredEditor from-the-filtered-editor
check "a filtered application's copy is never stored" "[ \"\$(count from-the-filtered-editor)\" = 0 ]"
in_front_of OtherEditor from-another-editor
check "the same from an application not on the list is stored" "[ \"\$(count from-another-editor)\" = 1 ]"

# HTML without a text flavour gives the image address; RTF gives its text.
own 'text/html=<p>cat</p><img src="https://example.org/cat.png">'
check "HTML without text stores the image address" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'https://example.org/cat.png';\" 1"
printf '{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}Rich \\b bold\\b0  text\\par}' >"$home/doc.rtf"
own "text/rtf=@$home/doc.rtf"
check "RTF is stored as its plain text" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE content LIKE 'Rich bold text%';\" 1"

# Image files within and over the size limit (1 MB here).
convert -size 64x48 xc:orange "$home/small.png"
head -c 1200000 /dev/urandom >>"$home/small.png.big"
convert -size 64x48 xc:green "$home/big.png" && cat "$home/small.png.big" >>"$home/big.png"
own "text/uri-list=file://$home/small.png
file://$home/big.png
file://$home/missing.png"
check "an image file within the limit is stored" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'small.png';\" 1"
curl=$(rows "SELECT curl FROM Copy WHERE content = 'small.png';")
for _ in $(seq 100); do [ -f "${curl}_16x16@2x.png" ] && break; sleep 0.05; done
check "the file is cached" "cmp -s '$curl' '$home/small.png'"
check "both thumbnails are PNG files" \
  "file '${curl}_32x32@2x.png' '${curl}_16x16@2x.png' | grep -c 'PNG image' | grep -q 2"
check "an image file over the limit is not" "[ \"\$(count big.png)\" = 0 ]"

# An image-only clipboard.
convert -size 30x30 xc:purple "$home/only.png"
xclip -selection clipboard -t image/png -i "$home/only.png"
digest=$(md5sum "$home/only.png" | cut -d' ' -f1)
check "an image-only clipboard is stored as an image copy" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE md5 = '$digest' AND content = '$digest.png';\" 1"

# Forty files at once: 31 are taken.
mkdir -p "$home/many"
list=""
for i in $(seq 40); do
  convert -size 8x8 "xc:rgb($i,$((i * 3)),90)" "$home/many/f$i.png"
  list+="file://$home/many/f$i.png"$'\n'
done
own "text/uri-list=$list"
check "40 files at once store 31" "wait_row \"SELECT COUNT(*) FROM Copy WHERE url LIKE '$home/many/%';\" 31"

# Quitting by SIGTERM saves the settings.
kill -TERM "$quillo_pid"
wait "$quillo_pid" && status=0 || status=$?
quillo_pid=
check "SIGTERM quits cleanly" "[ $status = 0 ]"
check "the settings were written" "grep -q SnapsoUserDefaultsWordLimits '$data/snapso.settings'"

# A copy on its way into the store when the user quits gets there: quit as soon
# as the pass starts reading a large picture, start again, find its row.
start_quillo() { # output file
  "$quillo" >"$1" 2>&1 &
  quillo_pid=$!
  for _ in $(seq 200); do grep -q "Launched" "$1" && break; sleep 0.05; done
}
quit_quillo() {
  kill -TERM "$quillo_pid"
  wait "$quillo_pid" && status=0 || status=$?
  quillo_pid=
}
convert -size 2000x2000 xc: +noise Random "$home/large.png"
large=$(md5sum "$home/large.png" | cut -d' ' -f1)
start_quillo "$home/quit.out"
sleep 0.5
xclip -selection clipboard -t image/png -i "$home/large.png"
for _ in $(seq 500); do grep -q "checking boards" "$home/quit.out" && break; sleep 0.01; done
quit_quillo
check "quitting in the middle of a copy quits cleanly" "[ $status = 0 ]"
start_quillo "$home/again.out"
check "the copy made as Quillo quit is in the store" \
  "[ \"\$(rows \"SELECT COUNT(*) FROM Copy WHERE md5 = '$large' AND content = '$large.png';\")\" = 1 ]"
check "and its cached picture is whole" "cmp -s '$files/$large/$large.png' '$home/large.png'"
quit_quillo

if [ $failures -gt 0 ]; then
  echo "--- quillo output"; tail -50 "$home/quillo.out"
  for out in quit again; do [ -f "$home/$out.out" ] && { echo "--- $out"; tail -20 "$home/$out.out"; }; done
  exit 1
fi
