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
#   --jobs N           zul's threads and clang's units at a time (default 2)
#   --make-jobs N      make's jobs (default: --jobs)
#   --llvm             build with `make LLVM=-14` (clang-14, lld-14): the
#                      compile database of the LLVM build instead of gcc's
#   --cpus LIST        run zul, clang and the peers under `taskset -c LIST`
#   --make-cpus LIST   run the build under `taskset -c LIST`
#   --nice N           niceness of the build and of the indexing (default 10)
#   --runs N           counted runs of each question (default 10)
#   --skip-build       use the tree and compile database as they stand
#   --skip-syntax      do not time clang -fsyntax-only
#   --build DIR        where kevo and zul are built (default build-bench)
#   --kevo FILE        use this kevo instead of building one
#   --zul FILE         use this zul instead of building one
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
#    on. A gcc database holds options that clang-14's driver refuses
#    (-mindirect-branch=..., -fconserve-stack, ...) and would stop every unit
#    before its parse: these are asked of clang-14 once and dropped too.
# 4. bench/peers.sh on the files the units read (from the compile database's
#    dependency files is not possible once they are dropped, so: the files
#    zul's CF table lists), with the questions kmalloc, kmalloc*, *alloc_node,
#    -R spin_lock, the types of kernel/sched/core.c and task_*; then a second
#    hyperfine run for schedule, task_struct and the callers of schedule
#    (kevo --callers where this kevo has it, cscope -3, global -r).
#    peers.sh's own zul run starts from step 2's tables and record, so that
#    it reuses every unit instead of parsing the kernel a second time.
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
make_jobs=""
llvm=""
cpus=""
make_cpus=""
kevo_binary=""
zul_binary=""
niceness=10
runs=10
skip_build=0
skip_syntax=0
build="$root/build-bench"
while [ $# -gt 0 ]; do
  case "$1" in
    --folders) folders="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --make-jobs) make_jobs="$2"; shift ;;
    --llvm) llvm=LLVM=-14 ;;
    --cpus) cpus="$2"; shift ;;
    --make-cpus) make_cpus="$2"; shift ;;
    --kevo) kevo_binary=$(realpath "$2"); shift ;;
    --zul) zul_binary=$(realpath "$2"); shift ;;
    --nice) niceness="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --skip-build) skip_build=1 ;;
    --skip-syntax) skip_syntax=1 ;;
    --build) build="$2"; shift ;;
    -h|--help) sed -n '2,56p' "$0"; exit 0 ;;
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
make_jobs=${make_jobs:-$jobs}
pin=() make_pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")
[ -z "$make_cpus" ] || make_pin=(taskset -c "$make_cpus")
run() { nice -n "$niceness" "${pin[@]}" "$@"; }
build_run() { nice -n "$niceness" "${make_pin[@]}" "$@"; }

# 1. The recipe.
if [ "$skip_build" = 0 ]; then
  need=()
  [ -f /usr/src/linux-source-6.1.tar.xz ] || need+=(linux-source-6.1)
  for pair in flex:flex bison:bison bc:bc gtags:global cscope:cscope ctags:universal-ctags \
    hyperfine:hyperfine clang-14:clang-14 ld.lld-14:lld-14 llvm-ar-14:llvm-14; do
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
    build_run tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$work"
  fi
  cd "$tree"
  # shellcheck disable=SC2086 # $llvm is empty or one word
  [ -f .config ] || build_run make -s $llvm defconfig
  start=$(seconds)
  if [ -z "$folders" ]; then
    # shellcheck disable=SC2086
    build_run make -s $llvm -j"$make_jobs"
  else
    # shellcheck disable=SC2086
    build_run make -s $llvm -j"$make_jobs" prepare
    # shellcheck disable=SC2086,SC2046 # one word per folder
    build_run make -s $llvm -j"$make_jobs" $(for f in $folders; do printf '%s/ ' "$f"; done)
  fi
  echo "build (${folders:-whole kernel}${llvm:+, $llvm}, make -j$make_jobs): $(elapsed "$start")"
  python3 scripts/clang-tools/gen_compile_commands.py -d "$tree" -o "$tree/compile_commands.json"
fi
cd "$tree"
units=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' compile_commands.json)
echo "== compile database: $units units (${folders:-whole kernel})"

build_kevo_zul "$build" "$kevo_binary" "$zul_binary"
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
ls -l "$index/zul/" | awk 'NR > 1 { printf "  %s %s bytes\n", $9, $5 }'

# 3. clang -fsyntax-only over the same units.
if [ "$skip_syntax" = 0 ]; then
  python3 - "$tree/compile_commands.json" >"$index/syntax.sh" <<'EOF'
import json, re, shlex, subprocess, sys
units = json.load(open(sys.argv[1]))
def words(unit):
    return unit.get("arguments") or shlex.split(unit["command"])
# The options clang-14's driver refuses (gcc's own, in a gcc build's
# database), asked of it once over every distinct option of the database.
options = sorted({a for u in units for a in words(u)[1:]
                  if a.startswith(("-f", "-m", "-enable-"))})
told = subprocess.run(["clang-14", "-fsyntax-only", "-w", "-x", "c", "/dev/null"] + options,
                      capture_output=True, text=True).stderr
refused = set(re.findall(r"unknown argument: '([^']*)'", told))
refused |= set(re.findall(r"error: '([^']*)' hasn't been enabled", told))
if refused:
    print("# dropped as clang-14 refuses them: " + " ".join(sorted(refused)))
def dropped(arg):
    return (arg == "-Werror" or arg.startswith("-Werror=") or arg in ("-MD", "-MMD", "-MP")
            or arg.startswith("-Wp,-MD,") or arg.startswith("-Wp,-MMD,") or arg in refused)
for unit in units:
    args = words(unit)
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
  grep '^# dropped' "$index/syntax.sh" || true
  start=$(seconds)
  grep -v '^#' "$index/syntax.sh" | run xargs -P "$jobs" -d '\n' -n 1 sh -c
  echo "clang-14 -fsyntax-only, $units units, $jobs at a time: $(elapsed "$start")"
fi

# 4. The peers and the questions, on the files the units read.
# kevo exits with 101 when it lists something: only 2 is a failure.
status=0
"$kevo" -f"$index/zul/" -F >"$index/files.all" || status=$?
[ "$status" -ge 100 ] || { echo "bench/kernel.sh: kevo -F failed ($status)" >&2; exit 1; }
sed "s|^$tree/||" "$index/files.all" | LC_ALL=C sort >"$index/files.txt"
echo "== peers on the $(wc -l <"$index/files.txt") files the units read"
# peers.sh indexes with zul too, into a folder it empties first: this zul
# puts step 2's tables and record there first, so that its run reuses every
# unit (an update with nothing changed) instead of parsing the kernel again.
cat >"$index/zul-again" <<EOF
#!/bin/sh
for a in "\$@"; do case "\$a" in */) cp "$index/zul/"* "\$a" ;; esac; done
exec "$zul" "\$@"
EOF
chmod +x "$index/zul-again"
run bash "$root/bench/peers.sh" --kevo "$kevo" --zul "$index/zul-again" --build "$build" --jobs "$jobs" --runs "$runs" \
  --files "$index/files.txt" --out "$index/peers" --exact kmalloc --prefix kmalloc --substring alloc_node \
  --refs spin_lock --file kernel/sched/core.c --types task_ "$tree" -- -p "$tree"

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
(cd "$tree" && run hyperfine "${args[@]}" >"$index/questions.log" 2>&1)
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
