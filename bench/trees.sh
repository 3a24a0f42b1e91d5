#!/usr/bin/env bash
# zul on real C trees: for each source folder it runs zul (--runs times, each
# from no database, under /usr/bin/time) and prints what the index holds and what it cost: units,
# units with errors, files, definitions (entities), references, wall and CPU
# time and peak memory, next to its peers on the same units: clang-14
# -fsyntax-only over the same units with the same flags (bench/zul_jobs.py
# parse, as many compilers at a time as zul has threads), clangd-14's
# background index over the same units and flags with as many workers, run to
# its end (bench/clangd_index.py), and gtags over the same files (GNU Global);
# each peer's wall and CPU time and peak memory, and zul's ratio to each. Then,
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
#   --jobs N          zul's threads (default 2), the compilers at a time and
#                     clangd's workers
#   --runs N          runs of zul and of each peer (default 1): the medians of
#                     wall and CPU time and the largest peak memory are shown
#   --build DIR       build directory (default build-bench, Release)
#   --kevo FILE       use this kevo instead of the one built
#   --zul FILE        use this zul instead of the one built
#   --out DIR         databases and logs (default BUILD/trees)
#   --no-parse        leave out clang -fsyntax-only and clangd (gtags stays)
#   --also LABEL=CMD  one more zul to run next to the first on each tree:
#                     CMD is its program and options (split at spaces, e.g.
#                     --also 'off=build/zul -s' or --also 'old=/tmp/zul'); it
#                     gets the same options after --, --runs runs right after
#                     the first zul's, its database in OUT/TREE/LABEL; may be
#                     given more than once. A table then shows each one's wall
#                     s/cpu s/peak MiB, the first zul's ratios to it, and
#                     whether the eight files it wrote (the seven tables and
#                     the record) are byte for byte the first zul's (cmp)
#
# Options after -- go to zul unchanged (e.g. a folder to leave out); the
# units of the parse and of clangd are found as zul finds them, with its -p
# and -x (bench/zul_jobs.py), and gtags leaves out the paths -x names; grep
# still reads the whole tree. A tree holding compile_commands.json (at its
# root or in build/) is indexed with it, as zul does by itself. Peak memory
# of the parse is that of the largest compiler run, of clangd that of the
# server. Run it pinned to as many cores as jobs (taskset -c) to compare.
# Needs python3 (bench/dbf_counts.py reads the tables).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build="$root/build-bench"
jobs=2
runs=1
kevo_binary=""
zul_binary=""
out=""
trees=()
symbols_of=()
symbols=""
zul_options=()
parse=1
also=()
while [ $# -gt 0 ]; do
  case "$1" in
    --symbols) symbols="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --build) build="$2"; shift ;;
    --kevo) kevo_binary="$2"; shift ;;
    --zul) zul_binary="$2"; shift ;;
    --out) out="$2"; shift ;;
    --no-parse) parse=0 ;;
    --also)
      case "$2" in ?*=?*) also+=("$2") ;; *) echo "bench/trees.sh: --also needs LABEL=COMMAND" >&2; exit 2 ;; esac
      shift ;;
    -h|--help) sed -n '2,47p' "$0"; exit 0 ;;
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
have_clang=0 have_clangd=0
if [ "$parse" = 1 ]; then
  command -v "${CLANG:-clang-14}" >/dev/null && have_clang=1
  command -v "${CLANGD:-clangd-14}" >/dev/null && have_clangd=1
fi
# zul's -p and -x name the compile database and the paths left out for the
# peers too.
zul_compile_options "${zul_options[@]}"
[ -z "$compile_dir" ] || compile_dir=$(cd "$compile_dir" && pwd -P)

# Runs a command $runs times under /usr/bin/time, each after the command
# PREPARE (":" for none), its output in $db/NAME.log (of the last run) and its
# times in $db/NAME.time (one run a line: wall user system KiB), and sets
# t_wall and t_cpu (the medians, seconds), t_peak (the largest, MiB) and
# t_status (the highest exit status).
timed() {  # name prepare command...
  local name="$1" prepare="$2" run status
  shift 2
  t_status=0
  : >"$db/$name.time"
  for ((run = 1; run <= runs; run++)); do
    $prepare
    status=0
    /usr/bin/time -f '%e %U %S %M' -o "$db/$name.run" "$@" >"$db/$name.log" 2>&1 </dev/null || status=$?
    [ "$status" -le "$t_status" ] || t_status=$status
    tail -1 "$db/$name.run" >>"$db/$name.time"
  done
  rm -f "$db/$name.run"
  t_wall=$(awk '{ print $1 }' "$db/$name.time" | median)
  t_cpu=$(awk '{ print $2 + $3 }' "$db/$name.time" | median)
  t_peak=$(awk '$4 > m { m = $4 } END { printf "%d", m / 1024 }' "$db/$name.time")
}
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }
clear_zul() { rm -f "$db"/ZUL*; }
clear_also() { rm -f "$also_db"/ZUL*; }
zul_files=(ZULCS.DBF ZULCD.DBF ZULCE.DBF ZULCF.DBF ZULCN.DBF ZULCI.DBF ZULCR.DBF ZULRECORD.DAT)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0 && a != "-") printf "%.2fx", a / b; else print "-" }'; }

default_symbols() {  # tree
  if [ -f "$1/ltable.c" ]; then echo lua_State,luaH_get,TValue
  elif [ -f "$1/src/dict.c" ] && [ -f "$1/src/server.h" ]; then echo client,dictFind,sdslen
  elif [ -f "$1/tmux.h" ]; then echo window_pane,cmdq_error,options_get_number
  fi
}

stats=()
others=()
peers=()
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
  timed zul clear_zul "$zul" -j "$jobs" "${zul_options[@]}" -f "$db/" "$tree"
  status=$t_status wall=$t_wall cpu=$t_cpu peak=$t_peak
  if [ "$status" -gt 1 ]; then
    echo "bench/trees.sh: zul failed on $tree (exit $status):" >&2
    tail -5 "$db/zul.log" >&2
    continue
  fi
  for entry in "${also[@]}"; do
    label="${entry%%=*}"
    read -r -a command <<<"${entry#*=}"
    also_db="$db/$label"
    mkdir -p "$also_db"
    echo "== $tree: $label: ${command[*]} -j $jobs ${zul_options[*]}" >&2
    timed "zul-$label" clear_also "${command[@]}" -j "$jobs" "${zul_options[@]}" -f "$also_db/" "$tree"
    same=same
    [ "$t_status" -le 1 ] || same="exit $t_status"
    for file in "${zul_files[@]}"; do
      if [ "$same" = same ] && ! cmp -s "$db/$file" "$also_db/$file"; then same="differs: $file"; fi
    done
    others+=("$(printf '%-10s %-10s %14s %14s %9s %9s %9s  %s' "$name" "$label" "$wall/$cpu/$peak" \
      "$t_wall/$t_cpu/$t_peak" "$(ratio "$wall" "$t_wall")" "$(ratio "$cpu" "$t_cpu")" \
      "$(ratio "$peak" "$t_peak")" "$same")")
  done
  declare -A c=()
  for pair in $(python3 "$root/bench/dbf_counts.py" "$db/"); do c[${pair%%=*}]=${pair#*=}; done
  # Units zul took but could not write (no file record of their own) failed
  # too: its summary line holds the number of units it ran.
  ran=$(sed -n 's/^zul: \([0-9][0-9]*\) translation units.*/\1/p' "$db/zul.log" | tail -1)
  ran=${ran:-${c[units]}}
  failed=$(( c[units_with_errors] + ran - c[units] ))
  # The peers right after: the parse of the same units with the same flags,
  # clangd's background index of them, gtags over the same files.
  fs_wall=- fs_cpu=- fs_peak=- fs_note=""
  cd_wall=- cd_cpu=- cd_peak=-
  if [ "$have_clang" = 1 ] || [ "$have_clangd" = 1 ]; then
    python3 "$root/bench/zul_jobs.py" list "$tree" "$compile_dir" "${left_out[@]}" >"$db/jobs.json"
  fi
  if [ "$have_clang" = 1 ]; then
    echo "== $tree: clang -fsyntax-only, $jobs at a time" >&2
    timed fsyntax : python3 "$root/bench/zul_jobs.py" parse "$db/jobs.json" "$jobs"
    fs_wall=$t_wall fs_cpu=$t_cpu fs_peak=$t_peak
    [ "$t_status" = 0 ] || fs_note=" (errors: $db/fsyntax.log)"
  fi
  if [ "$have_clangd" = 1 ]; then
    echo "== $tree: clangd --background-index -j $jobs" >&2
    python3 "$root/bench/clangd_index.py" db "$db/jobs.json" "$db/clangd"
    timed clangd : python3 "$root/bench/clangd_index.py" run "$db/clangd" "$jobs"
    if [ "$t_status" = 0 ]; then cd_wall=$t_wall cd_cpu=$t_cpu cd_peak=$t_peak; else
      echo "bench/trees.sh: clangd failed on $tree (exit $t_status): $db/clangd.log" >&2; fi
  fi
  gtags_wall=- gtags_cpu=- gtags_peak=- ratio=-
  if [ "$have_global" = 1 ]; then
    (cd "$tree" && source_files "${left_out[@]}") >"$db/files.txt"
    mkdir -p "$db/gtags"
    cd "$tree"
    timed gtags : gtags -f "$db/files.txt" "$db/gtags"
    cd - >/dev/null
    gtags_wall=$t_wall gtags_cpu=$t_cpu gtags_peak=$t_peak
    ratio=$(awk -v z="$cpu" -v g="$gtags_cpu" 'BEGIN { if (g > 0) printf "%.0fx", z / g; else print "-" }')
  fi
  peers+=("$(printf '%-10s %14s %16s %16s %14s %9s %9s %9s %9s %9s %9s%s' "$name" \
    "$wall/$cpu/$peak" "$fs_wall/$fs_cpu/$fs_peak" "$cd_wall/$cd_cpu/$cd_peak" \
    "$gtags_wall/$gtags_cpu/$gtags_peak" "$(ratio "$wall" "$fs_wall")" "$(ratio "$cpu" "$fs_cpu")" \
    "$(ratio "$wall" "$cd_wall")" "$(ratio "$cpu" "$cd_cpu")" "$(ratio "$wall" "$gtags_wall")" \
    "$(ratio "$cpu" "$gtags_cpu")" "$fs_note")")
  stats+=("$(printf '%-10s %6s %8s %6s %8s %9s %9s %9s %8s %10s %7s %7s %9s %4s' "$name" "$ran" "$failed" \
    "${c[files]}" "${c[entities]}" "${c[CS]}" "${c[references]}" "$wall s" "$cpu" "$peak MiB" \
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
echo "wall and cpu (user + system) in seconds, medians of $runs runs; gtags over the same files right after, and"
echo "zul's cpu over gtags'"
printf '%-10s %6s %8s %6s %8s %9s %9s %9s %8s %10s %7s %7s %9s %4s\n' tree units err_units files defs symbols \
  references wall cpu peak_rss gtags gtags_cpu zul/gtags exit
for line in "${stats[@]}"; do echo "$line"; done
echo
echo "zul next to its peers, each as wall s/cpu s/peak MiB: fsyntax = clang -fsyntax-only over the same units"
echo "and flags, $jobs at a time; clangd = its background index over them, -j $jobs, to its end; then zul's ratios"
echo "(wall and cpu) to each (clangd indexes in the idle scheduling class: on a busy machine compare the cpu)"
printf '%-10s %14s %16s %16s %14s %9s %9s %9s %9s %9s %9s\n' tree zul fsyntax clangd gtags zul/fsyn cpu \
  zul/clangd cpu zul/gtags cpu
for line in "${peers[@]}"; do echo "$line"; done
if [ ${#others[@]} -gt 0 ]; then
  echo
  echo "the first zul next to the others (--also), each as wall s/cpu s/peak MiB, the first's ratios to each"
  echo "(wall, cpu, peak), and whether the other's seven tables and record are byte for byte the first's"
  printf '%-10s %-10s %14s %14s %9s %9s %9s  %s\n' tree other zul other zul/other cpu peak files
  for line in "${others[@]}"; do echo "$line"; done
fi
if [ ${#refs[@]} -gt 0 ]; then
  echo
  echo "lines listed for a symbol: kevo -R, grep -rw over the C/C++ files, global -rx"
  printf '%-10s %-24s %10s %10s %12s\n' tree symbol kevo_-R grep_-rw global_-rx
  for line in "${refs[@]}"; do echo "$line"; done
fi
