#!/usr/bin/env bash
# Fails when a file of one layer includes a header of a layer that it may
# not use. The layers and what each may include are read from the README's
# developer section, the one place where they are written, as lines
#   <layer>/   may include  <layer>/ <layer>/ ...
# A layer may always include its own headers.
# Usage: tests/check_layers.sh [source root]   (default: this repository)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}

declare -A allowed
while read -r layer rest; do
  allowed[$layer]=" $rest "
done < <(sed -nE 's#^ *([a-z_]+)/ +may include +(.*)$#\1 \2#p' "$root/README.md")
if [ ${#allowed[@]} -eq 0 ]; then
  echo "check_layers: no '<layer>/ may include ...' lines in $root/README.md" >&2
  exit 2
fi

failed=0
for layer in "${!allowed[@]}"; do
  [ -d "$root/$layer" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    target=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/.*/\1/p' <<<"$text")
    # Own headers, and folders that are no layer (the inspector's own).
    if [ -z "$target" ] || [ "$target" = "$layer" ] || [ -z "${allowed[$target]+set}" ]; then
      continue
    fi
    case ${allowed[$layer]} in
      *" $target/ "*) continue ;;
    esac
    echo "${file#"$root"/}:$line: $layer/ may not include $target/: $text"
    failed=1
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
             --include='*.h' --include='*.cpp' --include='*.c' "$root/$layer" || true)
done
if [ "$failed" -eq 0 ]; then
  echo "check_layers: every include points down (${#allowed[@]} layers)"
fi
exit "$failed"
