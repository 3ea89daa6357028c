#!/usr/bin/env bash
# End-to-end capture: quillo runs on the display this script is given; other
# processes put texts, HTML, RTF, images and image files on the clipboard.
set -euo pipefail
quillo=$1
owner=$2
offer_owner=$3
# Files pasted from Quillo get the mode of a new file under this umask.
umask 022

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
# Waits up to thirty seconds (a loaded machine) for a query to answer the expected value.
wait_row() {
  for _ in $(seq 600); do
    [ "$(rows "$1" 2>/dev/null)" = "$2" ] && return 0
    sleep 0.05
  done
  return 1
}
# Puts content on the clipboard through a helper program (several targets at
# once): `own` as a Qt program, `offer` with exactly the targets given.
start_owner() {
  [ -n "$owner_pid" ] && kill "$owner_pid" 2>/dev/null && wait "$owner_pid" 2>/dev/null || true
  "$@" >"$home/owner.out" 2>&1 &
  owner_pid=$!
  for _ in $(seq 600); do grep -q ready "$home/owner.out" && return 0; sleep 0.05; done
  echo "clipboard owner did not start"; cat "$home/owner.out"; return 1
}
own() { start_owner "$owner" "$@"; }
offer() { start_owner "$offer_owner" "$@"; }
count() { rows "SELECT COUNT(*) FROM Copy WHERE content = '$1';"; }

mkdir -p "$data"
# The owners here are killed and replaced at once, so Quillo taking back the
# clipboard of a killed owner would race the next owner; keeping the clipboard
# has its own tests (e2e_keep).
cat >"$data/snapso.settings" <<JSON
{"SnapsoUserDefaultsSizeLimits": 1, "SnapsoUserDefaultsUseKeywordsFilter": 1,
 "SnapsoUserDefaultsKeywords": ["lunch"], "SnapsoUserDefaultsUseAppsFilter": 1,
 "SnapsoUserDefaultsFilteredApps": ["filterededitor"], "SnapsoUserDefaultsKeepClipboard": 0}
JSON

"$quillo" >"$home/quillo.out" 2>&1 &
quillo_pid=$!
for _ in $(seq 600); do [ -f "$store" ] && grep -q "Launched" "$home/quillo.out" && break; sleep 0.05; done
sleep 0.5

# A text, then the same text again: stored once.
printf 'hello from e2e' | xclip -selection clipboard -i
check "a copied text is stored" "wait_row \"SELECT COUNT(*) FROM Copy WHERE content = 'hello from e2e';\" 1"
check "the pass on every change says nothing unless asked" "! grep -q 'checking boards' '$home/quillo.out'"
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
  for _ in $(seq 600); do grep -q ready "$home/window.out" && break; sleep 0.05; done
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
for _ in $(seq 600); do [ -f "${curl}_16x16@2x.png" ] && break; sleep 0.05; done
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

# What programs offer when the user copies, replayed target by target in their
# order (recorded from the programs named), and the copy that must come of it.
# Each copy is put back from the main window and must paste as it was copied.
newest() { # column: the newest copy's column, written to $home/newest
  rm -f "$home/newest"
  rows "SELECT writefile('$home/newest', $1) FROM Copy ORDER BY created DESC, rowid DESC LIMIT 1;" >/dev/null
}
newest_is() { newest "$1" && cmp -s "$home/newest" "$2"; }
soon() {
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  return 1
}
main_window() { xdotool search --onlyvisible --name '^Snapso' 2>/dev/null | sed -n 1p; }
# Puts the newest copy back: the main window freshly shown (a second start shows
# it), Down to its first row, Return.
put_back() {
  if [ -n "$(main_window)" ]; then
    xdotool windowactivate --sync "$(main_window)" key ctrl+w >/dev/null 2>&1 || true
    soon test -z "$(main_window)" || true
  fi
  timeout 10 "$quillo" >/dev/null 2>&1 || true
  soon test -n "$(main_window)" || return 0 # the check that follows tells
  xdotool windowactivate --sync "$(main_window)" >/dev/null 2>&1 || true
  soon eval '[ "$(xdotool getactivewindow 2>/dev/null)" = "$(main_window)" ]' || true
  xdotool key Down Return
  sleep 0.5
}
pasted_is() { # target, expected file
  xclip -selection clipboard -o -t "$1" >"$home/pasted" 2>/dev/null && cmp -s "$home/pasted" "$2"
}
# A file manager's paste of the file list on the clipboard: the files copied
# with their modes, as cp does.
paste_files() {
  rm -rf "$home/pasted_files" && mkdir "$home/pasted_files"
  local uri path
  for uri in $(xclip -selection clipboard -o -t text/uri-list | tr -d '\r'); do
    path=${uri#file://}
    cp "$(printf '%b' "${path//%/\\x}")" "$home/pasted_files/"
  done
}
# row PROGRAM KIND EXPECTED TARGET[=CONTENT | =@FILE]...
#   text: EXPECTED holds the text; picture: the picture's bytes; file: the file.
row() {
  local program=$1 kind=$2 expected=$3
  shift 3
  offer "$@" || { check "$program: the offer is made" false; return; }
  case $kind in
    text)
      check "$program: stored as the text it holds" "soon newest_is content '$expected'"
      put_back
      check "$program: put back, it pastes the same text" "soon pasted_is UTF8_STRING '$expected'" ;;
    picture)
      check "$program: stored as the picture" "soon newest_is 'CAST(readfile(curl) AS BLOB)' '$expected'"
      put_back
      check "$program: put back, it pastes the same picture" "soon pasted_is image/png '$expected'" ;;
    file)
      printf '%s' "$(basename "$expected")" >"$home/name"
      check "$program: stored as the file" "soon newest_is content '$home/name'"
      check "$program: with the file's bytes" "newest_is 'readfile(curl)' '$expected'"
      put_back
      paste_files
      check "$program: put back, a file manager pastes the same file" \
        "cmp -s '$home/pasted_files/$(basename "$expected")' '$expected'"
      touch "$home/new_file"
      check "$program: with the mode any new file of the user gets" \
        "[ \"\$(stat -c %a '$home/pasted_files/$(basename "$expected")')\" = \"\$(stat -c %a '$home/new_file')\" ]"
      check "$program: while its cache folder stays private" \
        "[ \"\$(stat -c %a \"\$(dirname \"\$(rows 'SELECT curl FROM Copy ORDER BY created DESC, rowid DESC LIMIT 1;')\")\")\" = 700 ]" ;;
  esac
}
fixture() { # name, printf format: writes $home/fixtures/name
  mkdir -p "$home/fixtures"
  printf "$2" >"$home/fixtures/$1"
  echo "$home/fixtures/$1"
}
bookkeeping=(TIMESTAMP TARGETS MULTIPLE SAVE_TARGETS)

text=$(fixture mousepad.txt 'Gr\303\274\303\237e aus Mousepad\nzweite Zeile')
row "mousepad (GTK 3)" text "$text" "${bookkeeping[@]}" \
  "GTK_TEXT_BUFFER_CONTENTS::@$(fixture gtk-buffer '\x10\x5e\x4a\x01\x00\x00\x00\x00')" \
  "application/x-gtk-text-buffer-rich-text::@$(fixture gtk-rich 'GTKTEXTBUFFERCONTENTS-0001\x00\x00\x00\x1c<text_view_markup></text_view_markup>')" \
  "UTF8_STRING::@$text" \
  "COMPOUND_TEXT::@$(fixture ctext 'Gr\374\337e aus Mousepad\nzweite Zeile')" \
  "TEXT::@$home/fixtures/ctext" "STRING::@$home/fixtures/ctext" \
  "text/plain;charset=utf-8::@$(fixture crlf 'Gr\303\274\303\237e aus Mousepad\r\nzweite Zeile')" \
  "text/plain::@$(fixture ascii 'Gr\\u00fc\\u00dfe aus Mousepad\r\nzweite Zeile')"

text=$(fixture terminal.txt '$ ls\nnotes.txt  photos')
row "xfce4-terminal (VTE)" text "$text" "${bookkeeping[@]}" "UTF8_STRING::@$text" \
  "COMPOUND_TEXT::@$text" "TEXT::@$text" "STRING::@$text" \
  "text/plain;charset=utf-8::@$(fixture terminal-crlf '$ ls\r\nnotes.txt  photos')" \
  "text/plain::@$home/fixtures/terminal-crlf"
rows_before=$(rows "SELECT COUNT(*) FROM Copy;")
own "text/plain=$(cat "$text")"
sleep 1.5
check "the same text from FeatherPad (Qt) is the same copy" \
  "[ \"\$(rows 'SELECT COUNT(*) FROM Copy;')\" = $rows_before ] && newest_is content '$text'"

text=$(fixture latin2.txt 'Zdrav\303\255 \305\275\303\241\304\215')
row "xterm (COMPOUND_TEXT and STRING)" text "$text" TARGETS \
  "COMPOUND_TEXT::@$(fixture latin2-ctext 'Zdrav\355 \033-B\256\033-A\341\033-B\350')" \
  "STRING::@$(fixture latin2-string 'Zdrav\355 ?\341?')"
text=$(fixture latin1.txt 'caf\303\251 cr\303\250me')
row "an X program offering STRING alone" text "$text" TARGETS \
  "STRING::@$(fixture latin1-string 'caf\351 cr\350me')"

convert -size 40x30 gradient:yellow-blue "$home/fixtures/writer.png"
convert "$home/fixtures/writer.png" "$home/fixtures/writer.bmp"
row "LibreOffice Writer (a picture)" picture "$home/fixtures/writer.png" "${bookkeeping[@]}" \
  'application/x-openoffice-svxb;windows_formatname="SVXB (StarView Bitmap/Animation)"::SVXB' \
  'application/x-openoffice-objectdescriptor-xml;windows_formatname="Star Object Descriptor (XML)";classname="47BBB4CB-CE4C-4E80-A591-42D9AE74950F";typename="Graphic";viewaspect="1";width="1058";height="794";posx="0";posy="0"::<descriptor/>' \
  "image/png::@$home/fixtures/writer.png" \
  'application/x-openoffice-gdimetafile;windows_formatname="GDIMetaFile"::VCLMTF' \
  'application/x-openoffice-emf;windows_formatname="Image EMF"::EMF' \
  "image/bmp::@$home/fixtures/writer.bmp"

convert -size 36x24 gradient:red-green "$home/fixtures/page.png"
convert "$home/fixtures/page.png" "$home/fixtures/page.jpg"
row "Chromium (Copy image)" picture "$home/fixtures/page.png" TIMESTAMP TARGETS SAVE_TARGETS MULTIPLE \
  "text/html::<meta charset='utf-8'><img src=\"https://example.org/pic.png\"/>" \
  "image/png::@$home/fixtures/page.png" "chromium/x-internal-source-rfh-token::@$(fixture token '\x01\x02')" \
  "chromium/x-source-url::https://example.org/gallery.html"
check "Chromium (Copy image): the picture's address is kept" \
  "newest url && [ \"\$(cat '$home/newest')\" = https://example.org/pic.png ]"
convert -size 36x24 gradient:green-white "$home/fixtures/firefox.png"
convert "$home/fixtures/firefox.png" "$home/fixtures/firefox.jpg"
row "Firefox (Copy Image)" picture "$home/fixtures/firefox.png" "${bookkeeping[@]}" \
  "text/html::@$(fixture firefox.html '<html><body>\n<!--StartFragment--><img src="file:///home/u/pic.png" alt="pic"><!--EndFragment-->\n</body>\n</html>')" \
  "text/_moz_htmlinfo::0,0" "text/_moz_htmlcontext::<html><body></body></html>" \
  "image/png::@$home/fixtures/firefox.png" "image/jpeg::@$home/fixtures/firefox.jpg" \
  image/bmp image/x-bmp image/x-MS-bmp image/x-icon image/x-ico image/x-win-bitmap \
  image/vnd.microsoft.icon application/ico image/ico image/icon text/ico image/tiff

mkdir -p "$home/photos"
convert -size 20x20 xc:navy "$home/photos/photo2.jpg"
row "pcmanfm (a file)" file "$home/photos/photo2.jpg" TIMESTAMP TARGETS MULTIPLE \
  "text/uri-list::@$(fixture pcmanfm-list "file://$home/photos/photo2.jpg\0")" \
  "x-special/gnome-copied-files::@$(fixture pcmanfm-gnome "copy\nfile://$home/photos/photo2.jpg\0")" \
  "application/x-kde-cutselection::0"
convert -size 20x20 xc:teal "$home/photos/Ferien am See.png"
convert -size 20x20 xc:olive "$home/photos/café.png"
offer TIMESTAMP TARGETS MULTIPLE "text/uri-list::@$(fixture two-files \
  "file://$home/photos/Ferien%%20am%%20See.png\r\nfile://$home/photos/caf%%C3%%A9.png\r\n\0\0")"
check "pcmanfm (two files, CRLF, encoded names, NUL bytes): both stored" \
  "wait_row \"SELECT COUNT(*) FROM Copy WHERE content IN ('Ferien am See.png', 'café.png');\" 2"
convert -size 20x20 xc:maroon "$home/photos/cut me.png"
row "a file manager's GNOME list alone (cut)" file "$home/photos/cut me.png" TARGETS \
  "x-special/gnome-copied-files::@$(fixture gnome-cut "cut\nfile://$home/photos/cut%%20me.png\n")"

# Quitting by SIGTERM saves the settings.
kill -TERM "$quillo_pid"
wait "$quillo_pid" && status=0 || status=$?
quillo_pid=
check "SIGTERM quits cleanly" "[ $status = 0 ]"
check "the settings were written" "grep -q SnapsoUserDefaultsWordLimits '$data/snapso.settings'"

# A copy on its way into the store when the user quits gets there: quit as soon
# as the pass starts reading a large picture, start again, find its row.
start_quillo() { # output file; the capture's debug lines show when a pass began
  QT_LOGGING_RULES=quillo.capture.debug=true "$quillo" >"$1" 2>&1 &
  quillo_pid=$!
  for _ in $(seq 600); do grep -q "Launched" "$1" && break; sleep 0.05; done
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
