#!/usr/bin/env bash
# quillo --version and --help answer without a display and without a running
# Quillo; cmake --install puts the program, the library, the desktop entry and
# the icon under a prefix, and the installed program runs from there.
#
#   install_and_options.sh <quillo binary> <build folder> <application id>
set -uo pipefail
quillo=$1
build=$2
appid=$3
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
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
for file in bin/quillo "${libdir:-lib}/libtorven.so.1" "share/applications/$appid.desktop" \
  "share/icons/hicolor/scalable/apps/$appid.svg"; do
  check "installs $file" test -e "$prefix/$file"
done
check "installs only the program in bin" test "$(ls "$prefix/bin")" = quillo
check "the installed program finds the installed library" \
  grep -q "libtorven.so.1 => $prefix/" <(env -u LD_LIBRARY_PATH ldd "$prefix/bin/quillo")
out=$(nodisplay env -u LD_LIBRARY_PATH "$prefix/bin/quillo" --version 2>&1)
check "the installed program runs" test "$out" = "Quillo 2.0"

exit $failed
