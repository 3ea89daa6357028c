#!/usr/bin/env bash
# Checks that every include of the program runs down its layers. The folders of
# app/, lowest first:
#
#   base < core, platform < sync < store < controls < windows, preferences, about < shell
#
# A folder includes only from its own layer and the layers below it, with these
# exceptions: core and platform stand side by side on base and include nothing of
# each other, and windows, preferences and about, the window folders, include
# nothing of each other. The library in framework/ includes nothing of the
# program. Prints each include that breaks the rule and exits non-zero when there
# is one. The repository to check is the first argument (default: this one).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# folder: the folders of app/ it may include from
declare -A allowed=(
  [base]="base"
  [core]="base core"
  [platform]="base platform"
  [sync]="base core platform sync"
  [store]="base core platform sync store"
  [controls]="base core platform sync store controls"
  [windows]="base core platform sync store controls windows"
  [preferences]="base core platform sync store controls preferences"
  [about]="base core platform sync store controls about"
  [shell]="base core platform sync store controls windows preferences about shell"
)
layers="${!allowed[*]}"

failed=0
report() {
  echo "$1: includes $2, which $3" >&2
  failed=1
}

# file:line:target for every include of the form "folder/..." or <folder/...>
# in the C++ sources under the given folder.
includes_in() {
  grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][a-z]+/[^">]*' \
    --include='*.h' --include='*.cpp' "$1" \
    | sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*["<]/:/'
}

for folder in $layers; do
  [ -d "$root/app/$folder" ] || continue
  while IFS=: read -r file line target; do
    included=${target%%/*}
    case " $layers " in *" $included "*) ;; *) continue ;; esac
    case " ${allowed[$folder]} " in
      *" $included "*) ;;
      *) report "${file#"$root"/}:$line" "$target" "app/$folder may not use (only: ${allowed[$folder]})" ;;
    esac
  done < <(includes_in "$root/app/$folder")
done

# A folder of app/ that the rule does not place is refused as a whole, so that a
# new folder is given its layer here before it is used.
for dir in "$root"/app/*/; do
  folder=$(basename "$dir")
  case " $layers desktop " in
    *" $folder "*) ;;
    *) report "app/$folder" "C++ sources" "has no layer in scripts/check-layers.sh" ;;
  esac
done

if [ -d "$root/framework" ]; then
  while IFS=: read -r file line target; do
    case " $layers " in
      *" ${target%%/*} "*) report "${file#"$root"/}:$line" "$target" "belongs to the program, not to the library" ;;
    esac
  done < <(includes_in "$root/framework")
fi

# TaskManager.h stays a facade over app/core: of the program's headers it
# includes only base, core, platform, the model's units (CopyHistory,
# ClipboardWatcher, CopyCache) and the sync engine's CloudSync.h, and it names
# none of the types of the work that moved to core: the settings file's JSON
# (Settings), the clipboard's offer being read and classified (Capture), a
# row's texts being measured and formatted (CopyFormat).
facade=app/store/TaskManager.h
if [ -f "$root/$facade" ]; then
  while IFS=: read -r line target; do
    case $target in
      base/* | core/* | platform/* | store/CopyHistory.h | store/ClipboardWatcher.h | store/CopyCache.h | sync/CloudSync.h) ;;
      *) report "$facade:$line" "$target" "is not base, core, platform, a model unit or sync/CloudSync.h" ;;
    esac
  done < <(grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*' "$root/$facade" \
             | sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*"/:/')
  while IFS=: read -r line name; do
    echo "$facade:$line: names $name, work that belongs in app/core" >&2
    failed=1
  done < <(grep -noE '\<(QJson[A-Za-z]*|QMimeData|CapturePass|QLocale|QTextBoundaryFinder|QFontMetrics[A-Za-z]*)\>' \
             "$root/$facade")
fi

if [ "$failed" -ne 0 ]; then
  echo "layer check failed: the lines above break the layers" >&2
  exit 1
fi
echo "layer check passed"
