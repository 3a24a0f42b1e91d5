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
#   --updates-only      time the updates alone (the full runs, the parse of
#                       all units and clangd are left out; gtags still builds
#                       the peer's database once)
#   --in-place          touch files in TREE itself; by default the tree is
#                       copied (without .git) to OUT/tree and the copy is used
#                       (a compile database of absolute paths, as CMake and
#                       bear write, still names TREE: give --in-place)
#   --build DIR         build directory (default build-bench, Release)
#   --zul FILE          use this zul instead of the one built (the parse
#                       alone through libclang, bench/parse_units.cc, is
#                       built in BUILD all the same)
#   --out DIR           work folder (default BUILD/zul-update/NAME-OF-TREE)
#
# The units and their flags are found as zul finds them (bench/zul_jobs.py):
# compile_commands.json in ROOT or ROOT/build (or the folder of a -p given
# after --), else the guessed flags. The parse alone is timed two ways:
# clang-14 -fsyntax-only (CLANG=... to change), one compiler run per thread
# over its share of the units, and libclang parsing the same units in one
# process with zul's parse options (kevo_parse_units), which is zul without its
# indexing. The full run is also timed next to clangd's background index over
# the same units and flags (bench/clangd_index.py, CLANGD=... to change), when
# clangd-14 is installed. Needs hyperfine, python3, clang-14 and, for the peer,
# GNU Global. After the table, the time of each of zul's stages in one more
# update after touching the .c file (ZUL_TIMES, wall/cpu ms), and the size of
# the record against the tables. Each update
# is also set against zul's full run (upd/full: the timed full runs' median,
# or with --updates-only the wall time of the untimed first run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build="$root/build-bench"
jobs=2
runs=3
in_place=0
updates_only=0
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
    --updates-only) updates_only=1 ;;
    --build) build="$2"; shift ;;
    --zul) zul_binary="$2"; shift ;;
    --out) out="$2"; shift ;;
    -h|--help) sed -n '2,49p' "$0"; exit 0 ;;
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
have_clangd=0
command -v "${CLANGD:-clangd-14}" >/dev/null && have_clangd=1
tree=$(cd "$tree" && pwd -P)
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
targets=(kevo_parse_units)
[ -n "$zul_binary" ] || targets+=(zul)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEVO_WERROR=ON >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
zul=$(realpath "${zul_binary:-$build/zul}")
parse_units="$build/bench/kevo_parse_units"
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

# A -p folder given to zul names the compile database for the parse too,
# and the paths -x leaves out are left out of it.
zul_compile_options "${zul_options[@]}"
python3 "$jobs_py" list "$tree" "$compile_dir" "${left_out[@]}" >"$out/jobs.json"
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

time_it() {  # name runs warmup prepare-or-empty command words...
  local name="$1" n="$2" warm="$3" prepare="$4"
  shift 4
  local extra=()
  [ -n "$prepare" ] && extra=(--prepare "$prepare")
  hyperfine --shell=none --runs "$n" --warmup "$warm" --ignore-failure --style basic "${extra[@]}" \
    --export-json "$out/timings/$name.json" --command-name "$name" "$(quote "$@")" >"$out/timings/$name.log" 2>&1
}
# The parse alone, two ways, for the units in list file $2 (all when empty).
time_parse() {  # name list-or-empty
  local list="$out/argv.$1.txt"
  python3 "$jobs_py" argv "$out/jobs.json" ${2:+"$2"} >"$list"
  time_it "fsyntax-$1" "$runs" 0 "" python3 "$jobs_py" parse "$out/jobs.json" "$jobs" ${2:+"$2"}
  time_it "libclang-$1" "$runs" 0 "" "$parse_units" "$jobs" "$list"
}

cd "$tree"
export GTAGSROOT="$tree" GTAGSDBPATH="$out/gtags"
full_db="$out/full"
update_db="$out/update"
rm -rf "$full_db" "$update_db" "$out/gtags" "$out/timings"
mkdir -p "$full_db" "$update_db" "$out/gtags" "$out/timings"
# shellcheck disable=SC2119 # no paths to leave out
source_files >"$out/files.txt"

echo "full runs ($runs each): zul, the parse alone, gtags" >&2
# One untimed run first: it warms the page cache and gives the peak memory.
/usr/bin/time -v -o "$out/zul-first.time" "$zul" -j "$jobs" "${zul_options[@]}" -f "$full_db/" "$tree" \
  >/dev/null 2>"$out/zul-first.log" || true
if [ "$updates_only" = 0 ]; then
  # shellcheck disable=SC2016 # $1 is the inner shell's
  time_it zul-full "$runs" 0 "$(quote sh -c 'rm -rf "$1" && mkdir "$1"' sh "$full_db")" \
    "$zul" -j "$jobs" "${zul_options[@]}" -f "$full_db/" "$tree"
  time_parse full ""
  if [ "$have_clangd" = 1 ]; then
    python3 "$root/bench/clangd_index.py" db "$out/jobs.json" "$out/clangd"
    time_it clangd-full "$runs" 0 "" python3 "$root/bench/clangd_index.py" run "$out/clangd" "$jobs"
  fi
  if [ "$have_global" = 1 ]; then
    time_it gtags-full "$runs" 1 "$(quote rm -f "$out/gtags/GTAGS" "$out/gtags/GRTAGS" "$out/gtags/GPATH")" \
      gtags -f "$out/files.txt" "$out/gtags"
  fi
fi
[ "$have_global" = 1 ] && gtags -f "$out/files.txt" "$out/gtags"
# The database the updates start from.
"$zul" -j "$jobs" "${zul_options[@]}" -f "$update_db/" "$tree" >/dev/null 2>"$out/zul-update-base.log" || true

update_cmd=("$zul" -j "$jobs" "${zul_options[@]}" -f "$update_db/" "$tree")
echo "update with nothing changed" >&2
time_it zul-none "$runs" 0 "" "${update_cmd[@]}"
[ "$have_global" = 1 ] && time_it global-none 10 3 "" global -u
while IFS=$'\t' read -r name path count kind; do
  echo "update after touching $path ($kind, read by $count units)" >&2
  time_it "zul-$name" "$runs" 0 "$(quote touch -c "$tree/$path")" "${update_cmd[@]}"
  time_parse "$name" "$out/units.$name.txt"
  [ "$have_global" = 1 ] && time_it "global-$name" 10 3 "$(quote touch -c "$tree/$path")" global -u
  if [ "$name" = c ]; then
    touch -c "$tree/$path"
    ZUL_TIMES=1 "${update_cmd[@]}" >/dev/null 2>"$out/zul-stages.log" || true
  fi
done <"$out/touches.txt"

echo
echo "== $tree: $units units ($(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["how"])' "$out/jobs.json")), $jobs threads, zul ${zul_options[*]}"
echo "peak memory of a full zul run: $(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/zul-first.time") KiB; $(tail -1 "$out/zul-first.log")"
python3 - "$out" "$runs" <<'PY'
import json, os, sys
out, runs = sys.argv[1], sys.argv[2]
def get(name):
    path = f"{out}/timings/{name}.json"
    if not os.path.exists(path):
        return None
    r = json.load(open(path))["results"][0]
    return r["median"] * 1000, (r["user"] + r["system"]) * 1000
def ms(m, i):
    return f"{m[i]:.0f}" if m else "-"
def x(a, b, i):
    return f"{a[i] / b[i]:.2f}x" if a and b and b[i] > 0 else "-"
print(f"median wall ms of {runs} runs (global -u, gtags: 10 and {runs}); cpu = mean user + system ms, children")
print("included: on a busy machine only cpu stays put. fsyntax = clang-14 -fsyntax-only, one compiler per thread")
print("over the units (its own start-up included); libclang = the same units parsed by libclang in one process")
print("(bench/parse_units.cc), zul's parse without its indexing. Units: those zul had to re-parse (that read the file).")
head = ("what", "units", "zul", "zul_cpu", "fsyn", "fsyn_cpu", "libcl", "libcl_cpu", "peer",
        "zul/fsyn", "cpu", "zul/libcl", "cpu", "zul/peer", "upd/full")
fmt = "{:<30}{:>6}{:>8}{:>8}{:>8}{:>9}{:>8}{:>10}{:>7}{:>10}{:>9}{:>10}{:>9}{:>10}{:>10}"
print(fmt.format(*head))
rows = [("full run (peer: gtags)", None, "full", "gtags-full"), ("nothing changed (global -u)", "0", "none", "global-none")]
for line in open(f"{out}/touches.txt"):
    name, path, count, kind = line.rstrip("\n").split("\t")
    rows.append((f"{kind.split()[0]} {path}"[:29], count, name, f"global-{name}"))
total = len(json.load(open(f"{out}/jobs.json"))["jobs"])
full = get("zul-full")
if not full:
    # The untimed first run: "Elapsed (wall clock) time (h:mm:ss or m:ss): 0:12.34".
    for line in open(f"{out}/zul-first.time"):
        if "Elapsed (wall clock)" in line:
            seconds = 0.0
            for part in line.rsplit(" ", 1)[1].strip().split(":"):
                seconds = seconds * 60 + float(part)
            full = (seconds * 1000, 0)
for label, count, key, peer in rows:
    z, f, l, g = get(f"zul-{key}"), get(f"fsyntax-{key}"), get(f"libclang-{key}"), get(peer)
    print(fmt.format(label, count or str(total), ms(z, 0), ms(z, 1), ms(f, 0), ms(f, 1), ms(l, 0), ms(l, 1), ms(g, 0),
                     x(z, f, 0), x(z, f, 1), x(z, l, 0), x(z, l, 1), x(z, g, 0),
                     "-" if key == "full" else x(z, full, 0)))
c = get("clangd-full")
if c:
    z = get("zul-full")
    print(f"full run next to clangd's background index over the same units and flags (bench/clangd_index.py):")
    print(f"  zul {ms(z, 0)} ms, cpu {ms(z, 1)} ms; clangd {ms(c, 0)} ms, cpu {ms(c, 1)} ms; zul/clangd {x(z, c, 0)}, "
          f"cpu {x(z, c, 1)}")
    print("  (clangd runs its indexing threads in the idle scheduling class: on a busy machine compare the cpu)")
print(f"(logs and hyperfine's JSON in {out})")
PY
echo "zul's stages in an update after touching the .c file: $(sed -n 's/^zul: stage times in ms (wall\/cpu): //p' "$out/zul-stages.log")"
# What the update reads and writes besides the tables: the record of the run.
record_bytes=$(stat -c %s "$update_db/ZULRECORD.DAT")
table_bytes=$(cat "$update_db"/ZULC[SDEFN].DBF | wc -c)
echo "the record of the run: $(( record_bytes / 1000 )) kB, the five tables $(( table_bytes / 1000 )) kB (record/tables $(python3 -c "print(f'{$record_bytes / $table_bytes:.2f}')"))"
