#!/usr/bin/env bash
# Cross-builds the Windows program and its tests with MinGW-w64 and runs every
# test under Wine, in a fresh Wine prefix inside the build folder.
#
#   scripts/windows.sh            # build folder build-win
#   KEVO_WIN_BUILD=dir scripts/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh g++-mingw-w64-x86-64 wine wine64 googletest python3
jobs=$(nproc 2>/dev/null || echo 2)
build=${KEVO_WIN_BUILD:-build-win}

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEVO_WERROR=ON -DKEVO_BUILD_ZUL=OFF -DKEVO_BUILD_BENCH=OFF -DKEVO_BUILD_FUZZ=OFF
cmake --build "$build" -j"$jobs"

# Wine without a display, without its own messages, and without the offer to
# install Mono and Gecko. Wine's system time zone follows TZ; JST-9 (UTC+9,
# no daylight saving) is a form that both Wine and the Windows C library read
# alike (a name such as Europe/Berlin the latter cannot), and a zone away from
# UTC shows that a file's local time is the system's, not the C library's
# after TZ=GMT0.
WINEPREFIX="$(cd "$build" && pwd)/wine-prefix"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=JST-9
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
# One Wine server and its services for the whole run, started here with their
# output away from CTest: a service started by the first test would hold that
# test's output pipe open, and CTest would wait for it until it ends.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

# A test that fails is run once more, alone, and only its second result
# counts: Wine itself now and then fails to start a process under load (a
# test that ends in 0.01 s without a line of output). A test that fails
# twice fails the run, and the first failure stays in the log.
if ! ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300; then
  echo "scripts/windows.sh: running the failed tests again, one at a time" >&2
  ctest --test-dir "$build" --output-on-failure --rerun-failed --timeout 300
fi
