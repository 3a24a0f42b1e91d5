#!/usr/bin/env bash
# zul on real C trees: for each source folder it runs zul once (with
# /usr/bin/time -v) and prints what the index holds and what it cost: units,
# units with errors, files, definitions (entities), references, wall and CPU
# time and peak memory, next to gtags over the same files (GNU Global). Then,
# for three symbols per tree, kevo's reference count (the lines of kevo -R)
# next to the lines that grep -rw finds in the tree's C and C++ files and,
# when GNU Global is installed, next to global -rx. It also
# groups zul's per-unit errors by their message and prints the most frequent.
# It fetches nothing: get the trees first (README, "Benchmark").
#
#   bench/trees.sh [options] TREE... [-- ZUL_OPTIONS...]
#
#   --symbols A,B,C   the three symbols for the trees that follow (default:
#                     chosen by tree for Lua, Redis and tmux)
#   --jobs N          zul's threads (default 2)
#   --build DIR       build directory (default build-bench, Release)
#   --kevo FILE       use this kevo instead of the one built
#   --zul FILE        use this zul instead of the one built
#   --out DIR         databases and logs (default BUILD/trees)
#
# Options after -- go to zul unchanged (e.g. a folder to leave out); grep and
# global still read the whole tree. A tree holding compile_commands.json
# (at its root or in build/) is indexed with it, as zul does by itself.
# Needs python3 (bench/dbf_counts.py reads the tables).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build="$root/build-bench"
jobs=2
kevo_binary=""
zul_binary=""
out=""
trees=()
symbols_of=()
symbols=""
zul_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --symbols) symbols="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --build) build="$2"; shift ;;
    --kevo) kevo_binary="$2"; shift ;;
    --zul) zul_binary="$2"; shift ;;
    --out) out="$2"; shift ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    --) shift; zul_options=("$@"); break ;;
    -*) echo "bench/trees.sh: unknown option $1" >&2; exit 2 ;;
    *) trees+=("$1"); symbols_of+=("$symbols") ;;
  esac
  shift
done
if [ ${#trees[@]} -eq 0 ]; then
  echo "usage: bench/trees.sh [options] TREE... [-- ZUL_OPTIONS...]   (--help tells more)" >&2
  exit 2
fi
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
build_kevo_zul "$build" "$kevo_binary" "$zul_binary"
out="${out:-$build/trees}"
mkdir -p "$out"
out=$(cd "$out" && pwd -P)
have_global=0
command -v gtags >/dev/null && command -v global >/dev/null && have_global=1

default_symbols() {  # tree
  if [ -f "$1/ltable.c" ]; then echo lua_State,luaH_get,TValue
  elif [ -f "$1/src/dict.c" ] && [ -f "$1/src/server.h" ]; then echo client,dictFind,sdslen
  elif [ -f "$1/tmux.h" ]; then echo window_pane,cmdq_error,options_get_number
  fi
}

stats=()
refs=()
for i in "${!trees[@]}"; do
  tree="${trees[$i]}"
  if [ ! -d "$tree" ]; then echo "bench/trees.sh: $tree is not a folder" >&2; exit 2; fi
  tree=$(cd "$tree" && pwd -P)
  name=$(basename "$tree")
  db="$out/$name"
  rm -rf "$db"
  mkdir -p "$db"
  echo "== $tree: zul -j $jobs ${zul_options[*]}" >&2
  status=0
  start=$(seconds)
  /usr/bin/time -v -o "$db/time.txt" "$zul" -j "$jobs" "${zul_options[@]}" -f "$db/" "$tree" \
    >/dev/null 2>"$db/zul.log" </dev/null || status=$?
  wall=$(elapsed "$start")
  if [ "$status" -gt 1 ]; then
    echo "bench/trees.sh: zul failed on $tree (exit $status):" >&2
    tail -5 "$db/zul.log" >&2
    continue
  fi
  declare -A c=()
  for pair in $(python3 "$root/bench/dbf_counts.py" "$db/"); do c[${pair%%=*}]=${pair#*=}; done
  # Units zul took but could not write (no file record of their own) failed
  # too: its summary line holds the number of units it ran.
  ran=$(sed -n 's/^zul: \([0-9][0-9]*\) translation units.*/\1/p' "$db/zul.log" | tail -1)
  ran=${ran:-${c[units]}}
  failed=$(( c[units_with_errors] + ran - c[units] ))
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$db/time.txt")
  cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$db/time.txt")
  # The peer on the same files, right after: gtags' wall and CPU time.
  gtags_wall=- gtags_cpu=- ratio=-
  if [ "$have_global" = 1 ]; then
    # shellcheck disable=SC2119 # no paths to leave out
    (cd "$tree" && source_files) >"$db/files.txt"
    mkdir -p "$db/gtags"
    (cd "$tree" && /usr/bin/time -f '%e %U %S' -o "$db/gtags.time" gtags -f "$db/files.txt" "$db/gtags")
    read -r gtags_wall gtags_user gtags_sys <"$db/gtags.time"
    gtags_cpu=$(awk -v u="$gtags_user" -v s="$gtags_sys" 'BEGIN { printf "%.2f", u + s }')
    ratio=$(awk -v z="$cpu" -v g="$gtags_cpu" 'BEGIN { if (g > 0) printf "%.0fx", z / g; else print "-" }')
  fi
  stats+=("$(printf '%-10s %6s %8s %6s %8s %9s %9s %9s %8s %10s %7s %7s %9s %4s' "$name" "$ran" "$failed" \
    "${c[files]}" "${c[entities]}" "${c[CS]}" "${c[references]}" "$wall" "$cpu" "$((peak / 1024)) MiB" \
    "$gtags_wall" "$gtags_cpu" "$ratio" "$status")")

  # Error causes: zul prints "zul: UNIT: FILE:LINE:COL: error: TEXT" for a unit
  # whose first error it reports; group them by TEXT.
  grep -o 'error: .*' "$db/zul.log" | sed 's/^error: //' | sort | uniq -c | sort -rn | head -8 >"$db/causes.txt" || true
  if [ -s "$db/causes.txt" ]; then
    echo "-- $name: most frequent first errors (of $(grep -c 'error: ' "$db/zul.log") lines; all in $db/zul.log)" >&2
    cut -c1-150 "$db/causes.txt" >&2
  fi

  syms="${symbols_of[$i]:-$(default_symbols "$tree")}"
  [ -n "$syms" ] || continue
  IFS=, read -r -a names <<<"$syms"
  for symbol in "${names[@]}"; do
    kevo_lines=$(set +o pipefail; "$kevo" "-f$db/" "-R$symbol" | wc -l)
    grep_lines=$(set +o pipefail; grep -rw --exclude-dir='.*' --include='*.[ch]' --include='*.cc' --include='*.cpp' \
      --include='*.cxx' --include='*.hh' --include='*.hpp' --include='*.hxx' -e "$symbol" "$tree" | wc -l)
    global_lines=-
    if [ "$have_global" = 1 ]; then
      global_lines=$(set +o pipefail; cd "$tree" && GTAGSROOT="$tree" GTAGSDBPATH="$db/gtags" global -rx "$symbol" | wc -l)
    fi
    refs+=("$(printf '%-10s %-24s %10s %10s %12s' "$name" "$symbol" "$kevo_lines" "$grep_lines" "$global_lines")")
  done
done

echo
echo "zul -j $jobs ${zul_options[*]}: units = translation units run, err_units = of them with errors,"
echo "definitions = entities (CD records but the files' own), symbols = CS records, references = CE records;"
echo "wall and cpu (user + system) in seconds; gtags over the same files right after, and zul's cpu over gtags'"
printf '%-10s %6s %8s %6s %8s %9s %9s %9s %8s %10s %7s %7s %9s %4s\n' tree units err_units files defs symbols \
  references wall cpu peak_rss gtags gtags_cpu zul/gtags exit
for line in "${stats[@]}"; do echo "$line"; done
if [ ${#refs[@]} -gt 0 ]; then
  echo
  echo "lines listed for a symbol: kevo -R, grep -rw over the C/C++ files, global -rx"
  printf '%-10s %-24s %10s %10s %12s\n' tree symbol kevo_-R grep_-rw global_-rx
  for line in "${refs[@]}"; do echo "$line"; done
fi
