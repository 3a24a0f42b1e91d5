#!/usr/bin/env bash
# Benchmarks kevo-lsp on the tables of a real tree: the median time of a
# definition and a references request from message in to message out, the
# time from start-up to the first answer, and the server's peak memory.
#
#   bench/lsp.sh BASE [TARGETS] [--build DIR]
#
# BASE is the database's base name as KEVOBASE takes it ("/data/redis/" for
# /data/redis/ZULCS.DBF ...). The sources the tables name must be where zul
# found them: the driver opens them as an editor would. TARGETS symbols are
# asked about (default 300). Index a tree first, for example:
#   build/zul -f /data/redis/ ~/src/redis
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
base=""
targets=300
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift ;;
    *) if [ -z "$base" ]; then base="$1"; else targets="$1"; fi ;;
  esac
  shift
done
[ -n "$base" ] || { echo "usage: bench/lsp.sh BASE [TARGETS] [--build DIR]" >&2; exit 2; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEVO_BUILD_TESTS=OFF -DKEVO_BUILD_ZUL=OFF >/dev/null
cmake --build "$build" -j"${KEVO_BENCH_JOBS:-2}" --target kevo-lsp kevo_lsp_bench >/dev/null
"$build/bench/kevo_lsp_bench" "$build/kevo-lsp" "$base" "$targets"
