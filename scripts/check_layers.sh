#!/usr/bin/env bash
# Checks that the folders of src/ form layers: lists the includes from one
# folder to another and fails on an include that runs from a lower layer to a
# higher one, or between two folders of the same layer (neither stands on the
# other, so such an include would be the first half of a circle). With every
# include running downwards there can be no circle.
#
#   scripts/check_layers.sh [SRC_DIR]
#
# The layers, bottom first; a folder may include the folders of the layers
# below its own. Files directly in src/ (main.cc) stand above them all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src="${1:-$root/src}"
layers=(
  "base"            # output channel, fatal stop, allocation, exit statuses
  "platform"        # what differs between POSIX and Windows
  "dbf"             # table files, the tables' vocabulary, typed rows
  "source"          # source files: paths, freshness, the editor
  "query"           # the four query modes
  "run zul lsp cscope"  # the programs: kevo's run control, the indexer, the server, the cscope front
)

declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done
top=${#layers[@]}

status=0
declare -A edges
cd "$src"
while IFS= read -r file; do
  case "$file" in
    */*) from=${file%%/*} ;;
    *) from="." ;;
  esac
  if [ "$from" = "." ]; then
    from_rank=$top
  elif [ -n "${rank[$from]+set}" ]; then
    from_rank=${rank[$from]}
  else
    echo "check_layers: src/$from has no layer; add it to the list in scripts/check_layers.sh" >&2
    status=1
    continue
  fi
  while IFS=: read -r line target; do
    case "$target" in */*) ;; *) continue ;; esac  # a file of the same folder
    to=${target%%/*}
    [ "$to" = "$from" ] && continue
    [ -d "$to" ] || continue  # not one of our folders
    edges["$from -> $to"]=$(( ${edges["$from -> $to"]:-0} + 1 ))
    if [ -z "${rank[$to]+set}" ]; then
      echo "check_layers: src/$to has no layer; add it to the list in scripts/check_layers.sh" >&2
      status=1
    elif [ "${rank[$to]}" -ge "$from_rank" ]; then
      if [ "${rank[$to]}" -eq "$from_rank" ]; then why="a folder of the same layer"; else why="a higher layer"; fi
      echo "check_layers: src/$file:$line includes $target, $why" >&2
      status=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/' || true)
done < <(find . -type f \( -name '*.h' -o -name '*.cc' \) | sed 's|^\./||' | sort)

echo "Includes between the folders of src/ (count):"
for edge in "${!edges[@]}"; do echo "  $edge (${edges[$edge]})"; done | sort
if [ "$status" -ne 0 ]; then
  echo "check_layers: the layers are broken (bottom first: ${layers[*]})" >&2
fi
exit "$status"
