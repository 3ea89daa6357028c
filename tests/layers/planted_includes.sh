#!/usr/bin/env bash
# Plants one line at a time at the end of a file in a copy of the sources: the
# layer check must refuse an upward include, or the model's facade taking back
# work of app/core, naming the file and line, and must not name a downward one.
set -uo pipefail
source_root=$1
check=$source_root/scripts/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$source_root/app" "$source_root/framework" "$work/tree/"
}

# file to plant in | the include line | must the check refuse it
cases=(
  "app/core/Copy.h|#include \"store/TaskManager.h\"|yes"
  "app/core/Copy.h|#include \"windows/CopyWindowController.h\"|yes"
  "app/core/Copy.h|  #  include <shell/AppDelegate.h>|yes"
  "app/core/Copy.h|#include \"platform/Pasteboard.h\"|yes"
  "app/core/Copy.h|#include \"base/Files.h\"|no"
  "app/platform/Pasteboard.h|#include \"core/Copy.h\"|yes"
  "app/base/Files.h|#include \"platform/Pasteboard.h\"|yes"
  "app/platform/Pasteboard.h|#include \"store/TaskManager.h\"|yes"
  "app/store/TaskManager.cpp|#include \"windows/CopyWindowController.h\"|yes"
  "app/store/TaskManager.cpp|#include \"shell/AppDelegate.h\"|yes"
  "app/store/TaskManager.cpp|#include \"core/Copy.h\"|no"
  "app/sync/CloudDatabase.h|#include \"store/TaskManager.h\"|yes"
  "app/sync/CloudDatabase.h|#include \"windows/CopyWindowController.h\"|yes"
  "app/windows/CopyWindowController.cpp|#include \"shell/AppDelegate.h\"|yes"
  "framework/src/TVNCore.cpp|#include \"core/Copy.h\"|yes"
  "app/store/TaskManager.h|#include \"store/TaskManagerParts.h\"|yes"
  "app/store/TaskManager.h|#include \"core/CopyFormat.h\"|no"
  "app/store/TaskManager.h|QJsonObject readSettingsFile();|yes"
  "app/store/TaskManager.h|QString dateText(qint64 created, const QLocale& locale);|yes"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r file line refused <<<"$entry"
  fresh_copy
  printf '%s\n' "$line" >>"$work/tree/$file"
  planted_at="$file:$(wc -l <"$work/tree/$file"):"
  output=$("$check" "$work/tree" 2>&1)
  status=$?
  if [ "$refused" = yes ] && { [ "$status" -eq 0 ] || ! grep -qF "$planted_at" <<<"$output"; }; then
    echo "FAIL: $line in $file was not refused:"
    echo "$output"
    failures=1
  elif [ "$refused" = no ] && grep -qF "$planted_at" <<<"$output"; then
    echo "FAIL: $line in $file was refused:"
    echo "$output"
    failures=1
  fi
done

[ "$failures" -eq 0 ] && echo "every planted line that breaks a layer was refused"
exit "$failures"
