#!/usr/bin/env bash
# cpack -G DEB builds a Debian package from the build folder: it holds the
# program with Torven as its private library, the desktop files, the manual
# page and Debian's documentation; its dependencies come from the binaries; and
# lintian finds no error in it. The package is made in a scratch folder.
#
#   debian_package.sh <build folder> <application id> <private lib folder>
set -uo pipefail
build=$1
appid=$2
private=/usr/$3
work=$(mktemp -d "${TMPDIR:-/tmp}/package.XXXXXX")
source "$(dirname "$0")/../../support/e2e.sh"

if ! cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "not ok - cpack builds the package"
  exit 1
fi
deb=$(ls "$work"/*.deb)
echo "ok - cpack builds $(basename "$deb")"

files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's,^\./,/,')
for file in /usr/bin/quillo "$private/libtorven.so.1" "/usr/share/applications/$appid.desktop" \
  "/usr/share/metainfo/$appid.metainfo.xml" /usr/share/man/man1/quillo.1.gz \
  "/usr/share/icons/hicolor/scalable/apps/$appid.svg" "/usr/share/icons/hicolor/48x48/apps/$appid.png" \
  /usr/share/doc/quillo/copyright /usr/share/doc/quillo/changelog.Debian.gz \
  /usr/share/bash-completion/completions/quillo /usr/share/zsh/vendor-completions/_quillo \
  /usr/share/fish/vendor_completions.d/quillo.fish /usr/share/dbus-1/interfaces/app.quillo.Quillo.xml; do
  check "holds $file" grep -qx -- "$file" <<<"$files"
done
check "holds Torven only in the program's own folder" \
  test "$(grep libtorven <<<"$files" | sort | tr '\n' ' ')" = "$private/libtorven.so.1 $private/libtorven.so.1.0 "
check "holds no development link" test -z "$(grep -E '\.so$' <<<"$files")"

root=$work/root
dpkg-deb -x "$deb" "$root"
runpath=$(readelf -d "$root/usr/bin/quillo" | sed -n 's/.*(RUNPATH) *Library runpath: \[\(.*\)\]$/\1/p')
check "the program looks for Torven in the program's own folder" test "$runpath" = "\$ORIGIN/..${private#/usr}"
depends=$(dpkg-deb -f "$deb" Depends)
echo "# Depends: $depends"
for library in libc6 libqt6core6 libqt6widgets6 libsqlite3-0 libpq5 libxcb1; do
  check "depends on $library" grep -q "\\b$library\\b" <<<"$depends"
done

lintian_out=$(lintian --no-cfg "$deb" 2>&1)
echo "$lintian_out" | sed 's/^/# /'
check "lintian finds no error" test -z "$(grep '^E:' <<<"$lintian_out")"

[ "$failed" -eq 0 ]
