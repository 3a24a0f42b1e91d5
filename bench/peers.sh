#!/usr/bin/env bash
# The scoreboard: kevo next to GNU Global, cscope and Universal Ctags on one C
# source tree. It indexes the tree with each of them (kevo's tables with zul,
# built from this repository), then times the same seven questions with every
# tool in one hyperfine run (whole processes, warm-up first) and prints each
# tool's median and kevo's ratio to the fastest peer. Nothing is written into
# the tree: every index goes to the output folder.
#
#   bench/peers.sh [options] TREE [-- ZUL_OPTIONS...]
#
#   --exact NAME        exact lookup                  (Lua: luaH_get)
#   --prefix TEXT       prefix lookup, TEXT*          (Lua: luaH_)
#   --substring TEXT    substring lookup, *TEXT       (Lua: H_get)
#   --refs NAME         references of NAME            (Lua: lua_State)
#   --file PATH         types of one file, relative to TREE (Lua: ltable.c)
#   --types TEXT        data types by prefix, TEXT*   (Lua: lua_)
#   --runs N            counted runs per command (default 20)
#   --warmup N          warm-up runs per command (default 3)
#   --jobs N            zul's threads (default 2)
#   --exclude PATH      leave PATH (relative to TREE) out of the peers' file
#                       list (repeatable); give zul its own option after --
#   --files LIST        the peers' file list (paths relative to TREE, one a
#                       line) instead of every C/C++ file under TREE
#   --build DIR         build directory (default build-bench, Release)
#   --kevo FILE         time this kevo instead of the one built
#   --zul FILE          index with this zul instead of the one built
#   --out DIR           indexes, outputs and hyperfine's JSON (default
#                       BUILD/peers/NAME-OF-TREE)
#   --no-install        never call apt-get
#
# Defaults for the symbols are chosen by the tree: Lua (ltable.c at the top),
# Redis (src/dict.c) and tmux (tmux.h); any other tree needs all six given.
# A missing global, cscope, readtags or hyperfine is installed with apt-get
# (this script is run by hand for the benchmark, never in CI).
#
# The peers answer with their closest equivalents (the last three rows ask
# kevo's entity questions, of the exact and the references' names):
#   question        kevo         global         cscope -dL      readtags
#   exact           NAME         -x NAME        -1 NAME         -e -n NAME
#   prefix          'P*'         -x 'P.*'       -1 'P.*'        -e -n -p P
#   substring       '*S'         -x '.*S.*'     -1 '.*S.*'      -Q (substr? $name S) -l
#   references      -RNAME       -rx NAME       -0 NAME         -
#   all files       -F           -P             -7 .            -Q (eq? $kind file) -l
#   types of file   -D/abs/FILE  -f FILE        -               -Q (and (eq? $input FILE) TYPE) -l
#   types by prefix -a 'T*'      -x 'T.*'       -1 'T.*'        -e -n -p -Q TYPE T
#   symbols         --symbols NAME  -x NAME     -               -
#   entity refs     --refs NAME  -rx NAME       -               -
#   callers         --callers NAME  -           -3 NAME         -
# (global and cscope cannot tell data types from other definitions, so they
# list every definition there; ctags gets --extras=+f for its file entries.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build="$root/build-bench"
runs=20
warmup=3
jobs=2
install=1
kevo_binary=""
zul_binary=""
out=""
exact="" prefix="" substring="" refs="" file="" types=""
excludes=()
files_list=""
tree=""
zul_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --exact) exact="$2"; shift ;;
    --prefix) prefix="$2"; shift ;;
    --substring) substring="$2"; shift ;;
    --refs) refs="$2"; shift ;;
    --file) file="$2"; shift ;;
    --types) types="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --warmup) warmup="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --exclude) excludes+=("$2"); shift ;;
    --files) files_list=$(realpath "$2"); shift ;;
    --build) build="$2"; shift ;;
    --kevo) kevo_binary="$2"; shift ;;
    --zul) zul_binary="$2"; shift ;;
    --out) out="$2"; shift ;;
    --no-install) install=0 ;;
    -h|--help) sed -n '2,50p' "$0"; exit 0 ;;
    --) shift; zul_options=("$@"); break ;;
    -*) echo "bench/peers.sh: unknown option $1" >&2; exit 2 ;;
    *)
      if [ -n "$tree" ]; then echo "bench/peers.sh: more than one TREE" >&2; exit 2; fi
      tree="$1" ;;
  esac
  shift
done
if [ -z "$tree" ] || [ ! -d "$tree" ]; then
  echo "usage: bench/peers.sh [options] TREE [-- ZUL_OPTIONS...]   (--help tells more)" >&2
  exit 2
fi
tree=$(cd "$tree" && pwd -P)
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

# Defaults by tree.
if [ -f "$tree/ltable.c" ]; then
  d=(luaH_get luaH_ H_get lua_State ltable.c lua_)
elif [ -f "$tree/src/dict.c" ] && [ -f "$tree/src/server.h" ]; then
  d=(dictFind dict Find client src/dict.c dict)
elif [ -f "$tree/tmux.h" ]; then
  d=(window_find_by_id window_pane_ _find window_pane window.c window_)
else
  d=("" "" "" "" "" "")
fi
exact=${exact:-${d[0]}} prefix=${prefix:-${d[1]}} substring=${substring:-${d[2]}}
refs=${refs:-${d[3]}} file=${file:-${d[4]}} types=${types:-${d[5]}}
for value in "$exact" "$prefix" "$substring" "$refs" "$file" "$types"; do
  if [ -z "$value" ]; then
    echo "bench/peers.sh: no defaults for $tree: give --exact --prefix --substring --refs --file --types" >&2
    exit 2
  fi
done
if [ ! -f "$tree/$file" ]; then
  echo "bench/peers.sh: $tree/$file does not exist (--file)" >&2
  exit 2
fi

# The peers, installed on first use.
missing=()
for pair in global:global cscope:cscope readtags:universal-ctags ctags:universal-ctags hyperfine:hyperfine \
  python3:python3; do
  command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$install" = 0 ]; then
    echo "bench/peers.sh: missing ${missing[*]} (and --no-install given)" >&2
    exit 2
  fi
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
fi
if ! ctags --version 2>/dev/null | grep -q 'Universal Ctags'; then
  echo "bench/peers.sh: ctags on PATH is not Universal Ctags" >&2
  exit 2
fi

build_kevo_zul "$build" "$kevo_binary" "$zul_binary"

out="${out:-$build/peers/$(basename "$tree")}"
mkdir -p "$out"
out=$(cd "$out" && pwd -P)
case "$out/" in "$tree"/*) echo "bench/peers.sh: --out must lie outside the tree" >&2; exit 2 ;; esac
rm -rf "$out/zul" "$out/gtags" "$out/cscope" "$out/ctags" "$out/answers"
mkdir -p "$out/zul" "$out/gtags" "$out/cscope" "$out/ctags" "$out/answers"

# The peers' file list: C and C++ sources and headers, as zul finds them.
if [ -n "$files_list" ]; then
  cp "$files_list" "$out/files.txt"
else
  (cd "$tree" && source_files "${excludes[@]}") >"$out/files.txt"
fi
echo "== $tree: $(wc -l <"$out/files.txt") C/C++ files for the peers; zul ${zul_options[*]:-(no options)}"

cd "$tree"
export GTAGSROOT="$tree" GTAGSDBPATH="$out/gtags"
start=$(seconds); status=0
"$zul" -j "$jobs" "${zul_options[@]}" -f "$out/zul/" "$tree" 2>"$out/zul.log" >/dev/null || status=$?
[ "$status" -le 1 ] || { echo "zul failed ($status):"; tail -5 "$out/zul.log"; exit 1; }
echo "index: zul $(elapsed "$start") (exit $status; $(tail -1 "$out/zul.log"))"
start=$(seconds); gtags -f "$out/files.txt" "$out/gtags"; echo "index: gtags $(elapsed "$start")"
start=$(seconds); cscope -b -q -k -f "$out/cscope/cscope.out" -i "$out/files.txt"; echo "index: cscope -bqk $(elapsed "$start")"
start=$(seconds); ctags --extras=+f --fields=+nK -f "$out/ctags/tags" -L "$out/files.txt"
echo "index: ctags $(elapsed "$start")"

# shellcheck disable=SC2016 # the $ words are readtags' own
ctag_types='(or (eq? $kind "struct") (eq? $kind "union") (eq? $kind "enum") (eq? $kind "typedef"))'
tags="$out/ctags/tags"
cs=(cscope -d -f "$out/cscope/cscope.out" -L)
file_abs=$(realpath "$tree/$file")
# question|label, then tool|command words separated by tabs
questions=(exact prefix substring references files file_types type_prefix symbols entity_refs callers)
declare -A label=(
  [exact]="exact $exact" [prefix]="prefix $prefix*" [substring]="substring *$substring"
  [references]="references $refs" [files]="all files" [file_types]="types of $file" [type_prefix]="types $types*"
  [symbols]="--symbols $exact" [entity_refs]="--refs $refs" [callers]="--callers $exact")
names=() commands=()
add() {  # question tool words...
  local name="$1:$2"
  shift 2
  names+=("$name")
  commands+=("$(quote "$@")")
  local status=0
  "$@" >"$out/answers/${name/:/.}.out" 2>&1 </dev/null || status=$?
  echo "$status" >"$out/answers/${name/:/.}.status"
}
add exact kevo "$kevo" "-f$out/zul/" "$exact"
add exact global global -x "$exact"
add exact cscope "${cs[@]}" -1 "$exact"
add exact readtags readtags -t "$tags" -e -n "$exact"
add prefix kevo "$kevo" "-f$out/zul/" "$prefix*"
add prefix global global -x "$prefix.*"
add prefix cscope "${cs[@]}" -1 "$prefix.*"
add prefix readtags readtags -t "$tags" -e -n -p "$prefix"
add substring kevo "$kevo" "-f$out/zul/" "*$substring"
add substring global global -x ".*$substring.*"
add substring cscope "${cs[@]}" -1 ".*$substring.*"
add substring readtags readtags -t "$tags" -e -n -Q "(substr? \$name \"$substring\")" -l
add references kevo "$kevo" "-f$out/zul/" "-R$refs"
add references global global -rx "$refs"
add references cscope "${cs[@]}" -0 "$refs"
add files kevo "$kevo" "-f$out/zul/" -F
add files global global -P
add files cscope "${cs[@]}" -7 .
# shellcheck disable=SC2016
add files readtags readtags -t "$tags" -Q '(eq? $kind "file")' -l
add file_types kevo "$kevo" "-f$out/zul/" "-D$file_abs"
add file_types global global -f "$file"
add file_types readtags readtags -t "$tags" -e -n -Q "(and (eq? \$input \"$file\") $ctag_types)" -l
add type_prefix kevo "$kevo" "-f$out/zul/" -a "$types*"
add type_prefix global global -x "$types.*"
add type_prefix cscope "${cs[@]}" -1 "$types.*"
add type_prefix readtags readtags -t "$tags" -e -n -p -Q "$ctag_types" - "$types"
add symbols kevo "$kevo" "-f$out/zul/" --symbols "$exact"
add symbols global global -x "$exact"
add entity_refs kevo "$kevo" "-f$out/zul/" --refs "$refs"
add entity_refs global global -rx "$refs"
add callers kevo "$kevo" "-f$out/zul/" --callers "$exact"
add callers cscope "${cs[@]}" -3 "$exact"

hyperfine_args=(--shell=none --warmup "$warmup" --runs "$runs" --ignore-failure --style basic
  --export-json "$out/hyperfine.json")
for i in "${!names[@]}"; do hyperfine_args+=(--command-name "${names[$i]}" "${commands[$i]}"); done
echo "timing ${#names[@]} commands, $warmup warm-up and $runs counted runs each (hyperfine log: $out/hyperfine.log)"
hyperfine "${hyperfine_args[@]}" >"$out/hyperfine.log" 2>&1

label_list=""
for q in "${questions[@]}"; do label_list+="$q=${label[$q]}"$'\n'; done
LABELS="$label_list" python3 - "$out/hyperfine.json" "$out/answers" <<'EOF'
import json, os, sys
results = json.load(open(sys.argv[1]))["results"]
answers = sys.argv[2]
labels = dict(line.split("=", 1) for line in os.environ["LABELS"].splitlines() if line)
tools = ["global", "cscope", "readtags", "kevo"]
median, cpu = {}, {}
for r in results:
    question, tool = r["command"].split(":")
    median[(question, tool)] = r["median"] * 1000
    cpu[(question, tool)] = (r["user"] + r["system"]) * 1000
def lines(question, tool):
    path = os.path.join(answers, f"{question}.{tool}.out")
    with open(path, "rb") as f:
        return sum(1 for _ in f)
def table(values, title):
    print()
    print(title)
    print(f"{'question':<28}" + "".join(f"{t:>16}" for t in tools) + f"{'fastest peer':>14}{'kevo/fastest':>14}")
    for question, text in labels.items():
        row = f"{text[:27]:<28}"
        for tool in tools:
            if (question, tool) in values:
                row += f"{values[(question, tool)]:>9.1f} ({lines(question, tool):>4})"
            else:
                row += f"{'-':>16}"
        best, who = min((values[(question, t)], t) for t in tools[:-1] if (question, t) in values)
        row += f"{who:>14}{values[(question, 'kevo')] / best:>13.2f}x"
        print(row)
table(median, "median wall ms of whole processes (output lines); '-' = the tool has no such question")
table(cpu, "mean cpu ms (user + system) of the same runs: on a busy machine only these stay put")
EOF
echo "(answers in $out/answers, each tool's exit status beside; hyperfine's JSON in $out/hyperfine.json)"
