#!/usr/bin/env bash
# Installs what building needs, builds kevo and zul, indexes the shipped
# sample sources (samples/) into a database under build/demo/ (never into the
# source tree) and asks KEVO a few questions about them, each with its exit
# status. KEVO_BUILD_DIR names another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
build=${KEVO_BUILD_DIR:-build}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs" --target kevo zul

db=$build/demo/
rm -rf "$db"
mkdir -p "$db"
echo
echo "\$ zul -f $db samples"
"$build/zul" -f "$db" samples

here=$(pwd -P)
ask() {
  echo
  echo "\$ kevo $*"
  local status=0
  "$build/kevo" -f"$db" "$@" || status=$?
  echo "(exit status $status)"
}
ask area                        # where is area defined?
ask 'Vec*'                      # every symbol whose name begins with Vec
ask -a '*'                      # all data types
ask -B 'po*'                    # data types beginning with po, with their record numbers
ask -D"$here/samples/c/shapes.h"  # the data types of one file, with their lines
ask -Rcount                     # who refers to count (the most used of the two: the static in shapes.c)?
ask -F                          # the indexed files
ask -b area                     # batch form: 101, or 102 once shapes.c has changed
