#!/usr/bin/env bash
# Checks that every include of the program runs down its layers: a folder of
# app/ includes nothing from the folders listed as above it, and the library in
# framework/ includes nothing of the program. Prints each include that runs up
# and exits non-zero when there is one. The repository to check is the first
# argument (default: this one).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# folder: the only folders it may include from
declare -A only=(
  [base]="base"
  [core]="base core"
  [platform]="base platform"
)
# folder: the folders it must not include from
declare -A never=(
  [controls]="store sync windows preferences about shell"
  [sync]="store windows preferences about controls shell"
  [store]="windows preferences about controls shell"
  [about]="windows preferences shell"
  [preferences]="windows shell"
  [windows]="shell"
)
layers="base core platform controls sync store about preferences windows shell"

failed=0
report() {
  echo "$1: includes $2, which $3" >&2
  failed=1
}

for folder in $layers; do
  [ -d "$root/app/$folder" ] || continue
  while IFS=: read -r file line target; do
    included=${target%%/*}
    case " $layers " in *" $included "*) ;; *) continue ;; esac
    if [ -n "${only[$folder]:-}" ]; then
      case " ${only[$folder]} " in
        *" $included "*) ;;
        *) report "${file#"$root"/}:$line" "$target" "app/$folder may not use (only: ${only[$folder]})" ;;
      esac
    fi
    case " ${never[$folder]:-} " in
      *" $included "*) report "${file#"$root"/}:$line" "$target" "lies above app/$folder" ;;
    esac
  done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][a-z]+/[^">]*' \
             --include='*.h' --include='*.cpp' "$root/app/$folder" \
           | sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*["<]/:/')
done

if [ -d "$root/framework" ]; then
  while IFS=: read -r file line target; do
    report "${file#"$root"/}:$line" "$target" "belongs to the program, not to the library"
  done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]('"${layers// /|}"')/[^">]*' \
             --include='*.h' --include='*.cpp' "$root/framework" \
           | sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*["<]/:/')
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
