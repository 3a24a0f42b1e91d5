#!/usr/bin/env bash
# The Linux kernel as a kernel developer meets it: Debian's linux-source-6.1,
# x86_64 defconfig, built once, its compile database from the build's own
# .cmd files; then zul on it (wall time, CPU, peak memory, units in error),
# the peers' indexing of the same files (gtags, cscope -bqk, ctags),
# `clang -fsyntax-only` over the same units, and the questions a kernel
# developer asks, each side by side with the peers in one hyperfine run.
#
#   bench/kernel.sh [options] [WORK]
#
#   WORK               where the kernel tree is unpacked and built
#                      (default /work/trees/linux-kernel-bench); never inside
#                      this repository
#   --folders "A B"    build and index only these folders of the tree (e.g.
#                      "kernel mm fs"): `make prepare` first, then each folder
#                      built with `make A/ B/`; default: the whole kernel
#   --jobs N           make's and zul's threads (default 2)
#   --nice N           niceness of the build and of the indexing (default 10)
#   --runs N           counted runs of each question (default 10)
#   --skip-build       use the tree and compile database as they stand
#   --skip-syntax      do not time clang -fsyntax-only
#   --build DIR        where kevo and zul are built (default build-bench)
#
# Steps (each prints what it measured):
# 1. The recipe: apt-get install linux-source-6.1 and the kernel's build
#    dependencies when missing; unpack /usr/src/linux-source-6.1.tar.xz;
#    `make defconfig`; `make -jN` (or the folders); then
#    scripts/clang-tools/gen_compile_commands.py, which reads the .cmd files
#    the build left. The database holds gcc's own flags (-Werror from
#    CONFIG_WERROR, -Wp,-MMD,...); zul drops what libclang must not use.
# 2. zul -j N -p TREE on the tree, into WORK/index/zul/, under /usr/bin/time
#    -v: wall time, CPU time, peak resident memory, and zul's own summary
#    (units in error, wide tables).
# 3. clang-14 -fsyntax-only over the same units with the same flags (the
#    same dropped ones), N at a time: the floor any libclang indexer stands
#    on.
# 4. bench/peers.sh on the files the units read (from the compile database's
#    dependency files is not possible once they are dropped, so: the files
#    zul's CF table lists), with the questions kmalloc, kmalloc*, *alloc_node,
#    -R spin_lock, the types of kernel/sched/core.c and task_*; then a second
#    hyperfine run for schedule, task_struct and the callers of schedule
#    (kevo --callers where this kevo has it, cscope -3, global -r).
#
# Nothing is written into this repository. The kernel's files are never
# committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
work=/work/trees/linux-kernel-bench
folders=""
jobs=2
niceness=10
runs=10
skip_build=0
skip_syntax=0
build="$root/build-bench"
while [ $# -gt 0 ]; do
  case "$1" in
    --folders) folders="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --nice) niceness="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --skip-build) skip_build=1 ;;
    --skip-syntax) skip_syntax=1 ;;
    --build) build="$2"; shift ;;
    -h|--help) sed -n '2,45p' "$0"; exit 0 ;;
    -*) echo "bench/kernel.sh: unknown option $1" >&2; exit 2 ;;
    *) work="$1" ;;
  esac
  shift
done
case "$work/" in "$root"/*) echo "bench/kernel.sh: WORK must lie outside the repository" >&2; exit 2 ;; esac
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
tree="$work/linux-source-6.1"
index="$work/index"
run() { nice -n "$niceness" "$@"; }

# 1. The recipe.
if [ "$skip_build" = 0 ]; then
  need=()
  [ -f /usr/src/linux-source-6.1.tar.xz ] || need+=(linux-source-6.1)
  for pair in flex:flex bison:bison bc:bc gtags:global cscope:cscope ctags:universal-ctags \
    hyperfine:hyperfine clang-14:clang-14; do
    command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
  done
  [ -f /usr/include/libelf.h ] || need+=(libelf-dev)
  [ -f /usr/include/openssl/ssl.h ] || need+=(libssl-dev)
  if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${need[@]}" >/dev/null
  fi
  if [ ! -d "$tree" ]; then
    echo "== unpacking linux-source-6.1 into $work"
    run tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$work"
  fi
  cd "$tree"
  [ -f .config ] || run make -s defconfig
  start=$(seconds)
  if [ -z "$folders" ]; then
    run make -s -j"$jobs"
  else
    run make -s -j"$jobs" prepare
    # shellcheck disable=SC2086
    run make -s -j"$jobs" $(for f in $folders; do printf '%s/ ' "$f"; done)
  fi
  echo "build (${folders:-whole kernel}): $(elapsed "$start")"
  python3 scripts/clang-tools/gen_compile_commands.py -d "$tree" -o "$tree/compile_commands.json"
fi
cd "$tree"
units=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' compile_commands.json)
echo "== compile database: $units units (${folders:-whole kernel})"

build_kevo_zul "$build" "" ""
rm -rf "$index"
mkdir -p "$index/zul"

# 2. zul.
status=0
run /usr/bin/time -v "$zul" -j "$jobs" -r -p "$tree" -f "$index/zul/" "$tree" >/dev/null 2>"$index/zul.log" ||
  status=$?
echo "zul: exit $status"
grep -E '^zul: (compile database|the tables are written|[0-9]+ of [0-9]+ translation units|[0-9]+ translation units)' \
  "$index/zul.log" || true
awk -F': ' '/Elapsed \(wall clock\)/ { print "zul wall time: " $2 }
  /User time/ { user = $2 } /System time/ { sys = $2 }
  /Maximum resident set size/ { printf "zul peak resident: %.0f MB\n", $2 / 1024 }
  END { printf "zul CPU time: %.0f s\n", user + sys }' "$index/zul.log"
ls -l "$index/zul/" | awk 'NR > 1 { printf "  %s %d bytes\n", $9, $5 }'

# 3. clang -fsyntax-only over the same units.
if [ "$skip_syntax" = 0 ]; then
  python3 - "$tree/compile_commands.json" >"$index/syntax.sh" <<'EOF'
import json, shlex, sys
def dropped(arg):
    return (arg == "-Werror" or arg.startswith("-Werror=") or arg in ("-MD", "-MMD", "-MP")
            or arg.startswith("-Wp,-MD,") or arg.startswith("-Wp,-MMD,"))
for unit in json.load(open(sys.argv[1])):
    args = unit.get("arguments") or shlex.split(unit["command"])
    out, skip = [], False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a == "-c" or dropped(a):
            continue
        out.append(a)
    print("cd " + shlex.quote(unit["directory"]) + " && clang-14 -fsyntax-only -w "
          + " ".join(shlex.quote(a) for a in out) + " 2>/dev/null; true")
EOF
  start=$(seconds)
  run xargs -P "$jobs" -d '\n' -n 1 sh -c <"$index/syntax.sh"
  echo "clang-14 -fsyntax-only, $units units, $jobs at a time: $(elapsed "$start")"
fi

# 4. The peers and the questions, on the files the units read.
"$kevo" -f"$index/zul/" -F | sed "s|^$tree/||" | LC_ALL=C sort >"$index/files.txt"
echo "== peers on the $(wc -l <"$index/files.txt") files the units read"
bash "$root/bench/peers.sh" --kevo "$kevo" --zul "$zul" --build "$build" --jobs "$jobs" --runs "$runs" \
  --files "$index/files.txt" --out "$index/peers" --exact kmalloc --prefix kmalloc --substring alloc_node \
  --refs spin_lock --file kernel/sched/core.c --types task_ -- -p "$tree"

# The developer's other questions against the indexes peers.sh built.
peers="$index/peers"
export GTAGSROOT="$tree" GTAGSDBPATH="$peers/gtags"
cs=(cscope -d -f "$peers/cscope/cscope.out" -L)
args=(--shell=none --warmup 2 --runs "$runs" --ignore-failure --style basic --export-json "$index/questions.json")
add() { args+=(--command-name "$1" "$(quote "${@:2}")"); }
add "schedule:kevo" "$kevo" "-f$peers/zul/" schedule
add "schedule:global" global -x schedule
add "schedule:cscope" "${cs[@]}" -1 schedule
add "task_struct:kevo" "$kevo" "-f$peers/zul/" task_struct
add "task_struct:global" global -x task_struct
add "task_struct:cscope" "${cs[@]}" -1 task_struct
if "$kevo" --help 2>/dev/null | grep -q -- --callers; then
  add "callers of schedule:kevo" "$kevo" "-f$peers/zul/" --callers schedule
fi
add "callers of schedule:global" global -rx schedule
add "callers of schedule:cscope" "${cs[@]}" -3 schedule
(cd "$tree" && hyperfine "${args[@]}" >"$index/questions.log" 2>&1)
python3 - "$index/questions.json" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
by_question = {}
for r in results:
    question, tool = r["command"].rsplit(":", 1)
    by_question.setdefault(question, {})[tool] = r["median"]
for question, tools in by_question.items():
    peers = {t: m for t, m in tools.items() if t != "kevo"}
    best = min(peers, key=peers.get)
    line = f"{question:22} " + "  ".join(f"{t} {m * 1000:8.1f} ms" for t, m in tools.items())
    if "kevo" in tools:
        line += f"   kevo / {best}: {tools['kevo'] / peers[best]:.2f}"
    print(line)
EOF
