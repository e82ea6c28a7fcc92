#!/usr/bin/env bash
# Fails when a file of one layer includes a header of a layer that it may
# not use. The layers and what each may include are read from the developers'
# guide, docs/developers.md, the one place where they are written, as lines
#   <layer>/   may include  <layer>/ <layer>/<header> ...
# A layer is a folder; a folder inside another layer is a layer of its own
# (platform/posix/etw/kernel/ inside platform/), and a file belongs to the
# innermost layer that holds it. An entry names a layer (all of it) or one
# header of it. A layer may always include its own headers, those of the
# layers that hold it and those of the layers it holds; between any other
# two layers only what its line names.
# Usage: tests/check_layers.sh [source root]   (default: this repository)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}

declare -A allowed
while read -r layer rest; do
  allowed[$layer/]=" $rest "
done < <(sed -nE 's#^ *([a-z_]+(/[a-z_]+)*)/ +may include +(.*)$#\1 \3#p' "$root/docs/developers.md")
if [ ${#allowed[@]} -eq 0 ]; then
  echo "check_layers: no '<layer>/ may include ...' lines in $root/docs/developers.md" >&2
  exit 2
fi

# The innermost layer that holds `path`, or nothing.
layer_of() {
  local path=$1 best="" layer
  for layer in "${!allowed[@]}"; do
    if [[ $path == "$layer"* && ${#layer} -gt ${#best} ]]; then
      best=$layer
    fi
  done
  printf '%s' "$best"
}

# Whether `included` (a path from the root) is in the entries of `layer`.
named_by() {
  local layer=$1 included=$2 entry
  for entry in ${allowed[$layer]}; do
    case $entry in
      */) [[ $included == "$entry"* ]] && return 0 ;;
      *) [[ $included == "$entry" ]] && return 0 ;;
    esac
  done
  return 1
}

failed=0
tops=()
for layer in "${!allowed[@]}"; do
  top=${layer%%/*}
  [ -d "$root/$top" ] && [[ " ${tops[*]-} " != *" $top "* ]] && tops+=("$top")
done
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  included=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+\/[^"]*)".*/\1/p' <<<"$text")
  [ -n "$included" ] || continue
  layer=$(layer_of "$file")
  target=$(layer_of "$included")
  # Folders that are no layer (the inspector's own), own headers, and the
  # layers that hold this one or that it holds.
  if [ -z "$layer" ] || [ -z "$target" ] || [[ $target == "$layer"* ]] || [[ $layer == "$target"* ]]; then
    continue
  fi
  named_by "$layer" "$included" && continue
  echo "$file:$line: $layer may not include $target: $text"
  failed=1
done < <(cd "$root" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
           --include='*.h' --include='*.cpp' --include='*.c' "${tops[@]}" || true)
if [ "$failed" -eq 0 ]; then
  echo "check_layers: every include points down (${#allowed[@]} layers)"
fi
exit "$failed"
