#!/usr/bin/env bash
# Benchmarks kevo's queries against the physical limit of reading the symbol
# table: for each database size it times whole kevo processes (median of
# several runs after a warm-up) and, as the reference, reading ZULCS.DBF with
# cat, with one memchr pass over 64 KiB blocks, and record by record through a
# stream with a 2048-byte buffer (the least any record-by-record scan does). It
# prints each query's median wall and CPU time, the ratio of its CPU time
# (user + system) to each reference's, its peak resident memory, its output
# lines and exit status, and the spread of its wall times (slowest / fastest).
# The ratios use CPU time because reading from the page cache never waits, so
# on an idle machine wall and CPU time agree, while on a busy one only the CPU
# time stays put. On the 10^5 database it also
# counts instructions per CS record with callgrind.
#
#   bench/run.sh [--large] [--runs N] [--no-callgrind] [--build DIR]
#
#   --large         also the 10^6 database (CS of 291 MB; takes a few minutes)
#   --runs N        counted runs per query (default 7; 3 for 10^6)
#   --no-callgrind  skip the instruction counts
#   --build DIR     build directory (default build-bench)
#   --kevo FILE     time this kevo binary instead of the one built
#
# Databases go to DIR/bench-data/SIZE (generated once, deterministic), each
# query's output to DIR/bench-out/SIZE/QUERY.out with its exit status in
# QUERY.status, and the callgrind profiles to DIR/bench-out/callgrind.QUERY
# (read them with callgrind_annotate).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
runs=""
kevo_binary=""
large=0
callgrind=1
while [ $# -gt 0 ]; do
  case "$1" in
    --large) large=1 ;;
    --runs) runs="$2"; shift ;;
    --no-callgrind) callgrind=0 ;;
    --build) build="$2"; shift ;;
    --kevo) kevo_binary="$2"; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEVO_WERROR=ON >/dev/null
cmake --build "$build" -j2 --target kevo kevo_gen_db kevo_time_runs kevo_memchr_pass >/dev/null
kevo="${kevo_binary:-$build/kevo}"
gen="$build/bench/kevo_gen_db"
timer="$build/bench/kevo_time_runs"
memchr_pass="$build/bench/kevo_memchr_pass"

sizes=(10000 100000)
[ "$large" = 1 ] && sizes+=(1000000)

# Prints "median min max peak_kib status cpu_median" for a command; the
# warm-up run's standard output goes to $1.
measure() {
  local output="$1" n="$2"
  shift 2
  "$timer" "$n" 1 "$output" -- "$@"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }

for size in "${sizes[@]}"; do
  data="$build/bench-data/$size"
  out="$build/bench-out/$size"
  mkdir -p "$data" "$out"
  if [ ! -f "$data/queries.env" ] || [ "$gen" -nt "$data/queries.env" ]; then
    "$gen" "$size" "$data"
  fi
  # shellcheck disable=SC1091
  . "$data/queries.env"
  n="${runs:-$([ "$size" -ge 1000000 ] && echo 3 || echo 7)}"
  cs="$data/ZULCS.DBF"
  records=$(( ($(stat -c %s "$cs") - 290 - 1) / 291 ))

  echo
  echo "== $size symbols: ZULCS.DBF $(( $(stat -c %s "$cs") / 1000 )) kB, $records records; median of $n runs"
  read -r cat_s cat_low cat_high cat_peak _ cat_cpu < <(measure /dev/null "$n" cat "$cs")
  read -r mem_s mem_low mem_high mem_peak _ mem_cpu < <(measure /dev/null "$n" "$memchr_pass" "$cs")
  read -r rec_s rec_low rec_high rec_peak _ rec_cpu < <(measure /dev/null "$n" "$memchr_pass" "$cs" 291)
  format='%-26s %9s %9s %7s %8s %7s %9s %7s %5s %6s\n'
  # shellcheck disable=SC2059
  printf "$format" query wall_ms cpu_ms x_cat x_memchr x_stdio peak_kib lines exit spread
  row() {  # label median cpu peak lines status low high
    # shellcheck disable=SC2059
    printf "$format" "${1:0:26}" "$(ms "$2")" "$(ms "$3")" "$(ratio "$3" "$cat_cpu")" "$(ratio "$3" "$mem_cpu")" \
      "$(ratio "$3" "$rec_cpu")" "$4" "$5" "$6" "$(ratio "$8" "$7")"
  }
  row "cat ZULCS.DBF" "$cat_s" "$cat_cpu" "$cat_peak" - - "$cat_low" "$cat_high"
  row "memchr pass, 64 KiB reads" "$mem_s" "$mem_cpu" "$mem_peak" - - "$mem_low" "$mem_high"
  row "stdio, 291-byte records" "$rec_s" "$rec_cpu" "$rec_peak" - - "$rec_low" "$rec_high"

  # label, then kevo's arguments.
  queries=(
    "exact|$EXACT_NAME"
    "prefix|$PREFIX_PATTERN"
    "substring|$SUBSTRING_PATTERN"
    "all_types|-a|*"
    "references|-R$REFERENCED_NAME"
    "file_list|-F"
    "contents|-D$CONTENTS_FILE"
  )
  for query in "${queries[@]}"; do
    IFS='|' read -r -a words <<<"$query"
    label="${words[0]}"
    args=("${words[@]:1}")
    read -r median low high peak status cpu < <(measure "$out/$label.out" "$n" "$kevo" "-f$data/" "${args[@]}")
    echo "$status" >"$out/$label.status"
    row "$label (${args[*]})" "$median" "$cpu" "$peak" "$(wc -l <"$out/$label.out")" "$status" "$low" "$high"
  done

  if [ "$size" = 100000 ] && [ "$callgrind" = 1 ]; then
    if ! command -v valgrind >/dev/null; then
      echo "(valgrind not installed: no instruction counts)"
      continue
    fi
    echo "-- instructions per CS record (callgrind, whole process / $records records)"
    for query in "exact|$EXACT_NAME" "prefix|$PREFIX_PATTERN" "substring|$SUBSTRING_PATTERN" "all_types|-a|*"; do
      IFS='|' read -r -a words <<<"$query"
      label="${words[0]}"
      profile="$build/bench-out/callgrind.$label"
      valgrind --tool=callgrind --callgrind-out-file="$profile" "$kevo" "-f$data/" "${words[@]:1}" \
        >/dev/null 2>"$profile.log" || true
      total=$(awk '/^(summary|totals):/ { print $2; exit }' "$profile")
      printf '%-26s %12s Ir %10s Ir/record\n' "$label" "$total" "$(ratio "$total" "$records")"
    done
  fi
done
