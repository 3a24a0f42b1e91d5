#!/usr/bin/env bash
# Runs one fuzz target for a given time:  fuzz/run.sh TARGET SECONDS [libFuzzer options]
# TARGET is table, run, text or lsp. Builds the targets with clang in
# $KEVO_FUZZ_BUILD (default build-fuzz), makes the seed corpus with our table
# writer, and keeps the growing corpus in $KEVO_FUZZ_BUILD/corpus/TARGET.
# A finding is written to $KEVO_FUZZ_BUILD/artifacts/ and fails the script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target=${1:?usage: fuzz/run.sh TARGET SECONDS [libFuzzer options]}
seconds=${2:?usage: fuzz/run.sh TARGET SECONDS [libFuzzer options]}
shift 2
case "$target" in
  table) max_len=8192 ;;
  run) max_len=16384 ;;
  text) max_len=1024 ;;
  lsp) max_len=16384 ;;
  *) echo "unknown target '$target' (table, run, text or lsp)" >&2; exit 2 ;;
esac

build=${KEVO_FUZZ_BUILD:-$root/build-fuzz}
cxx=${KEVO_FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}
# A build folder configured from fuzz/ alone (as before the fuzz build was
# part of the project) is made again.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEVO_BUILD_FUZZ=ON \
    -DKEVO_BUILD_TESTS=OFF -DKEVO_BUILD_ZUL=OFF -DKEVO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"${KEVO_FUZZ_JOBS:-2}" --target "${target}_fuzzer" make_seeds >/dev/null

rm -rf "$build/seeds"
"$build/make_seeds" "$build/seeds"
# The language server's seeds are message streams kept in the tree.
seeds="$build/seeds/$target"
[ "$target" = lsp ] && seeds="$root/fuzz/lsp_seeds"
corpus="$build/corpus/$target"
mkdir -p "$corpus" "$build/artifacts"

# Run a copy, so that a rebuild during a long run does not replace it.
binary="$build/${target}_fuzzer.running.$$"
cp "$build/${target}_fuzzer" "$binary"
trap 'rm -f "$binary"' EXIT

# setsid: no controlling terminal, so the editor prompt is answered at once.
status=0
setsid -w "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
  -dict="$root/fuzz/kevo.dict" -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
  "$@" "$corpus" "$seeds" || status=$?
exit $status
