#!/usr/bin/env bash
# What parsing shared headers once could save zul on one tree: libclang's
# indexing of the tree's units three ways (bench/shared_headers.cc), side by
# side in one run, and the CPU time of each against the whole parse:
#   index  every unit whole, as zul indexes today
#   skip   one indexing session per thread that skips the function bodies
#          of headers it parsed before (a unit's result then lacks what
#          those bodies refer to)
#   pch    a precompiled header per group of units whose flags, folder and
#          leading #include lines agree, parsed and indexed once, its units
#          then indexed with -include-pch
# The figures are libclang's part alone (counting callbacks): zul's own work
# on what is reported comes on top of every one of them.
#
#   bench/shared_headers.sh [--jobs N] [--build DIR] TREE [COMPILE_DIR] [-- GLOB...]
#
# Units and flags are found as zul finds them (bench/zul_jobs.py list: a
# compile_commands.json in COMPILE_DIR, TREE or TREE/build, else the guessed
# flags); each GLOB leaves units out as zul's -x does. The precompiled
# headers are written to a temporary folder; the prefixes stand beside the
# units while they are parsed (".kevo-prefix-N.h"), so use a copy of the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
jobs=2
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) jobs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: bench/shared_headers.sh [--jobs N] [--build DIR] TREE [COMPILE_DIR] [-- GLOB...]" >&2
  exit 2
fi
tree="$1"
shift
compile_dir=""
if [ $# -gt 0 ] && [ "$1" != "--" ]; then compile_dir="$1"; shift; fi
[ "${1:-}" = "--" ] && shift
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEVO_WERROR=ON >/dev/null
cmake --build "$build" -j2 --target kevo_shared_headers >/dev/null
tool="$build/bench/kevo_shared_headers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/zul_jobs.py" list "$tree" "$compile_dir" "$@" >"$work/jobs.json"
python3 "$root/bench/zul_jobs.py" argv "$work/jobs.json" >"$work/units.txt"
mkdir "$work/pch"
echo "$(wc -l <"$work/units.txt") units of $tree, $jobs threads"
"$tool" index "$jobs" "$work/units.txt" | tee "$work/index.txt"
"$tool" skip "$jobs" "$work/units.txt" | tee "$work/skip.txt"
"$tool" pch "$jobs" "$work/units.txt" "$work/pch" | tee "$work/pch.txt"
cpu() { grep "^$1 " "$2" | sed -E 's/.* ([0-9.]+) s CPU$/\1/'; }
awk -v index_cpu="$(cpu index "$work/index.txt")" -v skip_cpu="$(cpu skip "$work/skip.txt")" \
    -v pch_cpu="$(grep '^pch ' "$work/pch.txt" | sed -E 's/.*total ([0-9.]+) s CPU$/\1/')" 'BEGIN {
  printf "CPU: index %.2f s, skip %.2f s (%.2fx), pch %.2f s (%.2fx)\n",
         index_cpu, skip_cpu, skip_cpu / index_cpu, pch_cpu, pch_cpu / index_cpu
}'
