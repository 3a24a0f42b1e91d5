#!/usr/bin/env bash
# kevo's entity questions timed beside the specified lookups they stand
# next to, on one database, in one hyperfine run (whole processes, warm-up
# first): each question's median and its ratio to its neighbour.
#
#   bench/questions_speed.sh KEVO DATABASE_PREFIX FUNCTION REFS_NAME FILE [RUNS]
#
#   FUNCTION    a function: NAME, --symbols, --def beside NAME; --callers and
#               --callees beside -RFUNCTION
#   REFS_NAME   a much used name: --refs beside -RREFS_NAME
#   FILE        a source file's full path: --outline beside -DFILE
#
# (Redis: dictFind client /path/to/redis/src/dict.c)
set -euo pipefail
if [ $# -lt 5 ]; then
  sed -n '2,14p' "$0" >&2
  exit 2
fi
kevo="$1" db="$2" function="$3" refs="$4" file="$5" runs="${6:-30}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
pairs=(
  "exact|$function|--symbols $function"
  "exact|$function|--def $function"
  "-R|-R$function|--callers $function"
  "-R|-R$function|--callees $function"
  "-R|-R$refs|--refs $refs"
  "-D|-D$file|--outline $file"
)
args=(--shell=none --warmup 3 --runs "$runs" --ignore-failure --style basic --export-json "$out/h.json")
for pair in "${pairs[@]}"; do
  IFS='|' read -r _ base question <<<"$pair"
  args+=(--command-name "base $base" "$kevo -f$db $base")
  # shellcheck disable=SC2086 # the question's words
  args+=(--command-name "new $question" "$kevo -f$db $question")
done
hyperfine "${args[@]}" >"$out/h.log" 2>&1
python3 - "$out/h.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print(f"{'question':<48}{'ms':>8}{'beside':>28}{'ms':>8}{'ratio':>8}")
for base, new in zip(results[0::2], results[1::2]):
    b, n = base["median"] * 1000, new["median"] * 1000
    print(f"{new['command'][4:][:47]:<48}{n:>8.2f}{base['command'][5:][:27]:>28}{b:>8.2f}{n / b:>7.2f}x")
PY
