#!/usr/bin/env bash
# zul against its limits on one tree: a full run next to the compiler's own
# parse of the same units (clang -fsyntax-only, the same flags, the same
# number of threads), then updates after touching one .c file, one header
# that few units read and one header that most units read, each next to the
# parse alone of the units that read the touched file and to `global -u`
# after the same touch (GNU Global's incremental update). A touch changes the
# file's time, not its text. The full runs start without a previous database;
# the updates run zul as a user would, on the database of the run before.
#
#   bench/zul_update.sh [options] TREE [-- ZUL_OPTIONS...]
#
#   --c-file PATH       the .c file to touch, relative to TREE (default: Lua
#                       ltable.c, tmux window.c, Redis src/dict.c, else the
#                       unit read by no other and largest)
#   --few-header PATH   a header few units read (default: of the headers
#                       read by at least 2 units, the one read by the fewest)
#   --most-header PATH  a header most units read (default: the one read by
#                       the most units)
#   --jobs N            threads for zul and for the parse (default 2)
#   --runs N            timed runs of each zul and parse measurement
#                       (default 3; global -u gets 3 warm-ups and 10 runs)
#   --in-place          touch files in TREE itself; by default the tree is
#                       copied (without .git) to OUT/tree and the copy is used
#   --build DIR         build directory (default build-bench, Release)
#   --zul FILE          use this zul instead of the one built
#   --out DIR           work folder (default BUILD/zul-update/NAME-OF-TREE)
#
# The units and their flags are found as zul finds them (bench/zul_jobs.py):
# compile_commands.json in ROOT or ROOT/build (or the folder of a -p given
# after --), else the guessed flags; the parse uses clang-14 (CLANG=... to
# change), the compiler of the libclang zul is built with. Needs hyperfine,
# python3, clang-14 and, for the global -u column, GNU Global.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build="$root/build-bench"
jobs=2
runs=3
in_place=0
zul_binary=""
out=""
c_file="" few_header="" most_header=""
tree=""
zul_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --c-file) c_file="$2"; shift ;;
    --few-header) few_header="$2"; shift ;;
    --most-header) most_header="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --in-place) in_place=1 ;;
    --build) build="$2"; shift ;;
    --zul) zul_binary="$2"; shift ;;
    --out) out="$2"; shift ;;
    -h|--help) sed -n '2,35p' "$0"; exit 0 ;;
    --) shift; zul_options=("$@"); break ;;
    -*) echo "bench/zul_update.sh: unknown option $1" >&2; exit 2 ;;
    *)
      if [ -n "$tree" ]; then echo "bench/zul_update.sh: more than one TREE" >&2; exit 2; fi
      tree="$1" ;;
  esac
  shift
done
if [ -z "$tree" ] || [ ! -d "$tree" ]; then
  echo "usage: bench/zul_update.sh [options] TREE [-- ZUL_OPTIONS...]   (--help tells more)" >&2
  exit 2
fi
for tool in hyperfine python3 "${CLANG:-clang-14}"; do
  command -v "$tool" >/dev/null || { echo "bench/zul_update.sh: $tool is not installed" >&2; exit 2; }
done
have_global=0
command -v gtags >/dev/null && command -v global >/dev/null && have_global=1
tree=$(cd "$tree" && pwd -P)
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
if [ -z "$zul_binary" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEVO_WERROR=ON >/dev/null
  cmake --build "$build" -j2 --target zul >/dev/null
fi
zul=$(realpath "${zul_binary:-$build/zul}")
out="${out:-$build/zul-update/$(basename "$tree")}"
mkdir -p "$out"
out=$(cd "$out" && pwd -P)
case "$out/" in "$tree"/*) echo "bench/zul_update.sh: --out must lie outside the tree" >&2; exit 2 ;; esac

if [ "$in_place" = 0 ]; then
  echo "copying $tree to $out/tree" >&2
  rm -rf "$out/tree"
  mkdir -p "$out/tree"
  tar -C "$tree" --exclude=./.git -cf - . | tar -C "$out/tree" -xf -
  tree="$out/tree"
fi
jobs_py="$root/bench/zul_jobs.py"

# A -p folder given to zul names the compile database for the parse too.
compile_dir=""
for i in "${!zul_options[@]}"; do
  case "${zul_options[$i]}" in
    -p) compile_dir="${zul_options[$((i + 1))]:-}" ;;
    -p*) compile_dir="${zul_options[$i]#-p}" ;;
  esac
done
python3 "$jobs_py" list "$tree" "$compile_dir" >"$out/jobs.json"
echo "finding what each unit reads (clang -M)" >&2
python3 "$jobs_py" deps "$out/jobs.json" "$jobs" >"$out/deps.json"

# The files to touch, and for each the units that read it.
case_of_tree=""
[ -f "$tree/ltable.c" ] && case_of_tree=ltable.c
[ -f "$tree/tmux.h" ] && case_of_tree=window.c
[ -f "$tree/src/server.h" ] && [ -f "$tree/src/dict.c" ] && case_of_tree=src/dict.c
python3 - "$out" "$tree" "${c_file:-$case_of_tree}" "$few_header" "$most_header" <<'EOF'
import json, os, sys
out, tree, c_file, few, most = sys.argv[1:6]
deps = json.load(open(f"{out}/deps.json"))
jobs = json.load(open(f"{out}/jobs.json"))
readers = {}
for unit, files in deps.items():
    for f in files:
        readers.setdefault(f, set()).add(unit)
def rel(p): return os.path.relpath(p, tree)
def absolute(p): return os.path.realpath(os.path.join(tree, p))
headers = {f: u for f, u in readers.items() if not f.endswith((".c", ".cc", ".cpp", ".cxx"))}
if not c_file:
    alone = [u for u in deps if len(readers.get(u, ())) == 1 and u.endswith(".c")] or list(deps)
    c_file = rel(max(alone, key=lambda u: (os.path.getsize(u), u)))
if not few:
    some = [(len(u), f) for f, u in headers.items() if len(u) >= 2] or [(len(u), f) for f, u in headers.items()]
    few = rel(min(some)[1])
if not most:
    most = rel(max((len(u), f) for f, u in headers.items())[1])
with open(f"{out}/touches.txt", "w") as t:
    for kind, path in (("c file", c_file), ("few-units header", few), ("most-units header", most)):
        units = sorted(readers.get(absolute(path), ()))
        if not units:
            raise SystemExit(f"bench/zul_update.sh: no unit reads {path}")
        name = kind.split()[0]
        with open(f"{out}/units.{name}.txt", "w") as f:
            f.write("".join(u + "\n" for u in units))
        t.write(f"{name}\t{path}\t{len(units)}\t{kind}\n")
print(f"{len(jobs['jobs'])} units, {jobs['how']}", file=sys.stderr)
EOF
units=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["jobs"]))' "$out/jobs.json")

median() {  # JSON file -> "median_wall_s mean_cpu_s" (cpu = user + system, children included)
  python3 -c 'import json,sys; r = json.load(open(sys.argv[1]))["results"][0]; print(r["median"], r["user"] + r["system"])' "$1"
}
time_it() {  # name runs warmup prepare-or-empty command words...
  local name="$1" n="$2" warm="$3" prepare="$4"
  shift 4
  local extra=()
  [ -n "$prepare" ] && extra=(--prepare "$prepare")
  hyperfine --shell=none --runs "$n" --warmup "$warm" --ignore-failure --style basic "${extra[@]}" \
    --export-json "$out/$name.json" --command-name "$name" "$(quote "$@")" >"$out/$name.log" 2>&1
  median "$out/$name.json"
}

no_paths=()
cd "$tree"
export GTAGSROOT="$tree" GTAGSDBPATH="$out/gtags"
full_db="$out/full"
update_db="$out/update"
rm -rf "$full_db" "$update_db" "$out/gtags"
mkdir -p "$full_db" "$update_db" "$out/gtags"
source_files "${no_paths[@]}" >"$out/files.txt"

echo "full runs ($runs each): zul, the parse alone, gtags" >&2
# One untimed run first: it warms the page cache and gives the peak memory.
/usr/bin/time -v -o "$out/zul-first.time" "$zul" -j "$jobs" "${zul_options[@]}" -f "$full_db/" "$tree" \
  >/dev/null 2>"$out/zul-first.log" || true
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/zul-first.time")
# shellcheck disable=SC2016 # $1 is the inner shell's
zul_full=$(time_it zul-full "$runs" 0 "$(quote sh -c 'rm -rf "$1" && mkdir "$1"' sh "$full_db")" "$zul" -j "$jobs" "${zul_options[@]}" -f "$full_db/" "$tree")
parse_full=$(time_it parse-full "$runs" 0 "" python3 "$jobs_py" parse "$out/jobs.json" "$jobs")
gtags_full=-
if [ "$have_global" = 1 ]; then
  gtags_full=$(time_it gtags-full "$runs" 1 "$(quote rm -f "$out/gtags/GTAGS" "$out/gtags/GRTAGS" "$out/gtags/GPATH")" \
    gtags -f "$out/files.txt" "$out/gtags")
  gtags -f "$out/files.txt" "$out/gtags"
fi
# The database the updates start from.
"$zul" -j "$jobs" "${zul_options[@]}" -f "$update_db/" "$tree" >/dev/null 2>"$out/zul-update-base.log" || true

ms() { awk -v s="$1" 'BEGIN { if (s == "-") print "-"; else printf "%.0f", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b <= 0) print "-"; else printf "%.2fx", a / b }'; }
format='%-18s %-24s %5s %8s %8s %7s %8s %8s %7s %8s %7s\n'
rows=()
row() {  # label path units zul parse global, each of the last three "wall cpu" or -
  local zw zc pw pc gw gc
  read -r zw zc <<<"$4"
  read -r pw pc <<<"$5 -"
  read -r gw gc <<<"$6 -"
  # shellcheck disable=SC2059
  rows+=("$(printf "$format" "$1" "${2:0:24}" "$3" "$(ms "$zw")" "$(ms "$pw")" "$(ratio "$zw" "$pw")" \
    "$(ms "$zc")" "$(ms "$pc")" "$(ratio "$zc" "$pc")" "$(ms "$gw")" "$(ratio "$zw" "$gw")")")
}
update_cmd=("$zul" -j "$jobs" "${zul_options[@]}" -f "$update_db/" "$tree")
echo "update with nothing changed" >&2
zul_none=$(time_it zul-none "$runs" 0 "" "${update_cmd[@]}")
global_none=-
[ "$have_global" = 1 ] && global_none=$(time_it global-none 10 3 "" global -u)
row "nothing changed" - 0 "$zul_none" - "$global_none"
while IFS=$'\t' read -r name path count kind; do
  echo "update after touching $path ($kind, read by $count units)" >&2
  zul_t=$(time_it "zul-$name" "$runs" 0 "$(quote touch "$tree/$path")" "${update_cmd[@]}")
  parse_t=$(time_it "parse-$name" "$runs" 0 "" python3 "$jobs_py" parse "$out/jobs.json" "$jobs" "$out/units.$name.txt")
  global_t=-
  [ "$have_global" = 1 ] && global_t=$(time_it "global-$name" 10 3 "$(quote touch "$tree/$path")" global -u)
  row "$kind" "$path" "$count" "$zul_t" "$parse_t" "$global_t"
done <"$out/touches.txt"

echo
echo "== $tree: $units units ($(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["how"])' "$out/jobs.json")), $jobs threads, zul ${zul_options[*]}"
echo "median of $runs runs (global -u: of 10); the parse = ${CLANG:-clang-14} -fsyntax-only with zul's flags"
echo "wall = median wall ms; cpu = mean user + system ms, children included (on a busy machine only cpu stays put)"
# shellcheck disable=SC2059
printf "$format" "" "" units zul_wall prs_wall wall_x zul_cpu prs_cpu cpu_x peer_wall zul/peer
row "full run" "(gtags as the peer)" "$units" "$zul_full" "$parse_full" "$gtags_full"
echo "${rows[-1]}"
unset 'rows[-1]'
echo "peak memory of a full zul run: $((peak / 1024)) MiB; $(tail -1 "$out/zul-first.log")"
echo
echo "update after touching (peer: global -u after the same touch; units: those that read the file, whose parse alone is prs)"
for line in "${rows[@]}"; do printf '%s\n' "$line"; done
echo "(logs and hyperfine's JSON in $out)"
