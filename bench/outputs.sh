#!/usr/bin/env bash
# Runs a fixed set of queries on a generated database and keeps each one's
# output and exit status, so that two builds of kevo can be compared: the
# results of a change meant only to make the scan faster must be identical.
#
#   bench/outputs.sh KEVO DATABASE_DIR OUTPUT_DIR
#   diff -r OUTPUT_DIR_BEFORE OUTPUT_DIR_AFTER
#
# DATABASE_DIR is one made by kevo_gen_db (it holds queries.env).
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: bench/outputs.sh KEVO DATABASE_DIR OUTPUT_DIR" >&2
  exit 2
fi
kevo="$1"
data="$2"
out="$3"
mkdir -p "$out"
# shellcheck disable=SC1091
. "$data/queries.env"
upper_file=$(printf '%s' "$CONTENTS_FILE" | tr '[:lower:]' '[:upper:]')

n=0
run() {
  n=$((n + 1))
  local name
  name=$(printf '%02d' "$n")
  status=0
  "$kevo" "-f$data/" "$@" >"$out/$name.out" 2>&1 </dev/null || status=$?
  printf '%s\nexit %s\n' "$*" "$status" >"$out/$name.args"
}

run "$EXACT_NAME"
run "$PREFIX_PATTERN"
run "$SUBSTRING_PATTERN"
run -a '*'
run -B '*'
run -a -B '*_t'
run -a 'Net*'
run -a '*Buffer*'
run -a '*e'
run '*'
run i
run -a i
run -B size
run 'i  '
run ' i'
run '<possible error?>'
run -a '<possible error?>'
run NoSuchName
run '*NoSuchName'
run 'NoSuch*'
run -b "$PREFIX_PATTERN"
run -b -r7 '*'
run -b '-r0' "$SUBSTRING_PATTERN"
run -b'%s:%d' "$SUBSTRING_PATTERN"
run "-R$REFERENCED_NAME"
run -Ri
run -Rsize
run -RNoSuchName
run -F
run "-D$CONTENTS_FILE"
run "-D$upper_file"
run -D/no/such/file.c
run -D
