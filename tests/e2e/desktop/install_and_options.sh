#!/usr/bin/env bash
# quillo --version and --help answer without a display and without a running
# Quillo; cmake --install puts the program, its private library, the desktop
# entry, the icons, the metainfo and the manual page under a prefix, the
# installed program runs from there, and the tools of desktops, software
# centres and man accept what was installed.
#
#   install_and_options.sh <quillo binary> <build folder> <application id> <private lib folder>
set -uo pipefail
quillo=$1
build=$2
appid=$3
private=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/install_and_options.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok - $name"
  else
    echo "not ok - $name"
    failed=1
  fi
}

# No display at all: a program that tried to open one would stop with an error.
nodisplay() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"
}

for option in --version -v; do
  out=$(nodisplay "$quillo" "$option" 2>&1)
  check "$option prints the version" test "$out" = "Quillo 2.0"
done
for option in --help -h; do
  out=$(nodisplay "$quillo" "$option" 2>&1)
  check "$option prints the usage" grep -q '^Usage: quillo' <<<"$out"
  check "$option names the shortcuts file" grep -q "\$XDG_CONFIG_HOME/$appid/shortcuts.conf" <<<"$out"
done
nodisplay "$quillo" --help >/dev/null 2>&1
check "--help exits with 0" test $? -eq 0

prefix=$work/prefix
check "cmake --install succeeds" cmake --install "$build" --prefix "$prefix"
for file in bin/quillo "$private/libtorven.so.1" "share/applications/$appid.desktop" \
  "share/icons/hicolor/scalable/apps/$appid.svg" "share/metainfo/$appid.metainfo.xml" share/man/man1/quillo.1.gz \
  share/bash-completion/completions/quillo share/zsh/vendor-completions/_quillo \
  share/fish/vendor_completions.d/quillo.fish share/dbus-1/interfaces/app.quillo.Quillo.xml; do
  check "installs $file" test -e "$prefix/$file"
done
check "installs only the program in bin" test "$(ls "$prefix/bin")" = quillo
check "installs nothing in the lib folders but the program's own" \
  test "$(cd "$prefix" && find lib* -type f -o -type l | sort | tr '\n' ' ')" = "$private/libtorven.so.1 $private/libtorven.so.1.0 "
check "the installed program finds the installed library" \
  grep -q "libtorven.so.1 => $prefix/bin/../$private/libtorven.so.1 " <(env -u LD_LIBRARY_PATH ldd "$prefix/bin/quillo")
out=$(nodisplay env -u LD_LIBRARY_PATH "$prefix/bin/quillo" --version 2>&1)
check "the installed program runs" test "$out" = "Quillo 2.0"

# What desktops, software centres and man read, checked by their own tools.
share=$prefix/share
check "desktop-file-validate accepts the entry" desktop-file-validate "$share/applications/$appid.desktop"
check "appstreamcli accepts the metainfo" appstreamcli validate --no-net "$share/metainfo/$appid.metainfo.xml"
for size in 16 22 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/$appid.png
  check "a ${size}x${size} icon" test "$(identify -format '%wx%h %[channels]' "$png" 2>&1)" = "${size}x${size} srgba"
done
manual=$share/man/man1/quillo.1.gz
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
check "the manual page formats without warnings" test -z "$warnings"
[ -z "$warnings" ] || echo "$warnings"
page=$(MANWIDTH=200 man -E ascii -l "$manual" 2>/dev/null | col -b)
help=$(nodisplay "$quillo" --help)
for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  check "the manual page names $option" grep -q -- "$option" <<<"$page"
done
# The usage's first lines, up to the first empty one, name the commands.
for command in $(sed -n '/^$/q; s/^\(Usage:\)\? *quillo \([a-z][a-z-]*\).*/\2/p' <<<"$help"); do
  check "the manual page shows quillo $command" grep -q "^ *quillo $command\b" <<<"$page"
done
check "the manual page lists every exit status" \
  test "$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$page" | grep -cE '^ +[012] ')" = 3
check "the manual page names the environment variables" grep -q '^ *DBUS_SESSION_BUS_ADDRESS' <<<"$page"

# e2e_cli compares the interface file with the running interface.
check "the interface file is installed as it is kept" \
  cmp -s "$share/dbus-1/interfaces/app.quillo.Quillo.xml" "$(dirname "$0")/../../../app/desktop/app.quillo.Quillo.xml"
check "... and is well-formed XML" python3 -c "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])" \
  "$share/dbus-1/interfaces/app.quillo.Quillo.xml"

# Completion: each shell loads its script from where the package puts it, and
# offers every command and each command's options.
bash_completion=$share/bash-completion/completions/quillo
check "bash loads the completion: complete -p quillo" \
  test "$(bash -c "source '$bash_completion' && complete -p quillo")" = "complete -F _quillo quillo"
# What bash offers for the words typed so far, the last one being completed.
offered() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quillo; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$bash_completion" quillo "$@"
}
commands=$(sed -n '/^$/q; s/^\(Usage:\)\? *quillo \([a-z][a-z-]*\).*/\2/p' <<<"$help" | sort -u)
check "bash offers every command" test "$(offered '' | grep -v '^-' | sort)" = "$commands"
for command in $commands; do
  for option in $(sed -n "s/^ *quillo $command \(.*\)/\1/p" <<<"$help" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    check "bash offers $option to quillo $command" grep -qx -- "$option" <(offered "$command" --)
  done
done
check "bash offers the picture types to add --type" test "$(offered add --type image/p)" = image/png
check "bash offers files to add --file" grep -qx "$work/prefix" <(offered add --file "$work/pre")
check "zsh reads its completion" zsh -n "$share/zsh/vendor-completions/_quillo"
fish_offered() {
  fish --no-config -c "source '$share/fish/vendor_completions.d/quillo.fish'; complete -C '$1'" | cut -f1
}
check "fish offers every command" test "$(fish_offered 'quillo ' | grep -v '^-' | sort)" = "$commands"
check "fish offers watch --json" grep -qx -- --json <(fish_offered 'quillo watch --')
check "fish offers add --file and --type" test "$(fish_offered 'quillo add --' | sort | tr '\n' ' ')" = "--file --type "
check "the manual page names the shortcuts file" grep -q "\$XDG_CONFIG_HOME/$appid/shortcuts.conf" <<<"$page"

exit $failed
