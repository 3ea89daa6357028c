#!/usr/bin/env bash
# Plants one line at a time at the end of a file in a copy of the sources: the
# layer check must refuse an upward or sideways include, or the model's facade
# taking back work of app/core, naming the file and line, and must not name a
# downward one. Then a folder of app/ that has no layer must be refused, and the
# sources as they are must pass.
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
  # upward, from every layer
  "app/base/Files.h|#include \"core/Copy.h\"|yes"
  "app/core/Copy.h|#include \"store/TaskManager.h\"|yes"
  "app/core/Copy.h|  #  include <shell/AppDelegate.h>|yes"
  "app/platform/Pasteboard.h|#include \"sync/CloudSync.h\"|yes"
  "app/sync/CloudDatabase.h|#include \"store/TaskManager.h\"|yes"
  "app/store/TaskManager.cpp|#include \"controls/ITSwitch.h\"|yes"
  "app/controls/ITSwitch.h|#include \"windows/CopyWindowController.h\"|yes"
  "app/windows/CopyWindowController.cpp|#include \"shell/AppDelegate.h\"|yes"
  "app/preferences/PreferencesPane.cpp|#include \"shell/WindowFactory.h\"|yes"
  "app/about/QZAboutManager.cpp|#include \"shell/AppDelegate.h\"|yes"
  # sideways: core and platform, and the window folders among each other
  "app/core/Copy.h|#include \"platform/Pasteboard.h\"|yes"
  "app/platform/Pasteboard.h|#include \"core/Copy.h\"|yes"
  "app/windows/CopyWindowController.cpp|#include \"preferences/PreferencesPane.h\"|yes"
  "app/windows/CopyWindowController.cpp|#include \"about/QZAboutManager.h\"|yes"
  "app/preferences/PreferencesPane.cpp|#include \"windows/CopyWindowController.h\"|yes"
  "app/preferences/PreferencesPane.cpp|#include \"about/QZAboutManager.h\"|yes"
  "app/about/QZAboutManager.cpp|#include \"windows/CopyWindowController.h\"|yes"
  "app/about/QZAboutManager.cpp|#include \"preferences/PreferencesPane.h\"|yes"
  # the library
  "framework/src/TVNCore.cpp|#include \"core/Copy.h\"|yes"
  "framework/src/TVNCore.cpp|#include <base/Outcome.h>|yes"
  # downward and within a folder
  "app/core/Copy.h|#include \"base/Files.h\"|no"
  "app/platform/Pasteboard.h|#include \"base/Outcome.h\"|no"
  "app/sync/CloudDatabase.h|#include \"platform/Pasteboard.h\"|no"
  "app/store/TaskManager.cpp|#include \"sync/CloudSync.h\"|no"
  "app/controls/ITSwitch.h|#include \"store/TaskManager.h\"|no"
  "app/windows/CopyWindowController.cpp|#include \"controls/ITSwitch.h\"|no"
  "app/about/QZAboutManager.cpp|#include \"about/AboutImages.h\"|no"
  "app/shell/AppDelegate.cpp|#include \"preferences/PreferencesPane.h\"|no"
  # the model's facade taking back work of app/core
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

# A new folder of app/ has to be given its layer before it is used.
fresh_copy
mkdir -p "$work/tree/app/history"
printf '#include "base/Outcome.h"\n' >"$work/tree/app/history/CopyHistory.h"
if output=$("$check" "$work/tree" 2>&1) || ! grep -qF "app/history" <<<"$output"; then
  echo "FAIL: a folder without a layer was not refused:"
  echo "$output"
  failures=1
fi

if ! output=$("$check" "$source_root" 2>&1); then
  echo "FAIL: the sources as they are were refused:"
  echo "$output"
  failures=1
fi

[ "$failures" -eq 0 ] && echo "every planted line that breaks a layer was refused"
exit "$failures"
