#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, then builds
# again with AddressSanitizer and UndefinedBehaviorSanitizer and runs the
# tests once more.
set -euo pipefail
cd "$(dirname "$0")/.."
# The folders of src/ form layers: no include runs back up, none closes a circle.
scripts/check_layers.sh
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEVO_WERROR=ON -DKEVO_BUILD_LSP=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
scripts/package.sh  # the Debian package, used from a scratch root, with the Vim and Emacs tests

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKEVO_WERROR=ON -DKEVO_SANITIZE=ON -DKEVO_BUILD_LSP=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

# Each fuzz target for a short while (20 seconds each), so that a
# regression in the table reader, a whole run, the text functions or the
# language server's reader and dispatcher shows at once.
for target in table run text lsp; do
  fuzz/run.sh "$target" 20
done

# The Windows program, cross-built with MinGW-w64, and every test under Wine.
scripts/windows.sh
