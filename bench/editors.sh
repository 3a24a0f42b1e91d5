#!/usr/bin/env bash
# Times each answer the editors get from KEVO on the tables of a real tree,
# as a user asks for it: Vim and Neovim (CTRL-], :KevoDef, :KevoRefs,
# :KevoCallers, :KevoCallees, :Kevo, :KevoOutline, :cs find through
# kevo-cscope), Emacs (M-., M-?, kevo-callers, kevo-callees, imenu) and
# kevo-lsp (bench/lsp_bench.cc's requests). For each it prints the median
# wall time, its share of the 50 ms an answer may take, and the mean
# processor time of the editor and of the programs it ran, the kevo server
# (kevo --serve) among them (on a busy machine
# the wall time is mostly waiting for a core; the processor time is not).
#
#   bench/editors.sh [--runs N] [--place 'FILE LINE COLUMN NAME'] [--before REV] BUILD TREE
#
# BUILD is the build folder (kevo, kevo-cscope, kevo-lsp, bench/kevo_lsp_bench);
# TREE the indexed tree, its tables ZULCS.DBF ... in it, for example
#   cp -a ~/src/redis /tmp/redis && build/zul -x deps /tmp/redis
# PLACE is a call of a function, FILE relative to TREE (default: Redis's
# 'src/blocked.c 557 22 dictFind'). With --before REV the add-ons of that
# revision are timed too, beside the current ones, with the same kevo.
# Run it alone: flock /work/coord/bench.lock nice -n 10 bench/editors.sh ...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=15
place='src/blocked.c 557 22 dictFind'
before=''
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift ;;
    --place) place="$2"; shift ;;
    --before) before="$2"; shift ;;
    *) args+=("$1") ;;
  esac
  shift
done
[ ${#args[@]} -eq 2 ] || { sed -n '12,13p' "$0" >&2; exit 2; }
build=$(cd "${args[0]}" && pwd)
tree=$(cd "${args[1]}" && pwd)
[ -e "$tree/ZULCS.DBF" ] || { echo "no tables in $tree (index it with zul first)" >&2; exit 2; }
export PATH="$build:$PATH"
work=$(mktemp -d "${TMPDIR:-/tmp}/kevo-editors-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export KEVO_BENCH_TREE="$tree" KEVO_BENCH_PLACE="$place" KEVO_BENCH_RUNS="$runs"
export KEVO_BENCH_TICKS
KEVO_BENCH_TICKS=$(getconf CLK_TCK)
unset KEVOBASE KEVOEDIT
read -r file line column name <<<"$place"

# The add-ons to time: the current ones, and those of --before.
versions=(now)
mkdir -p "$work/now"
cp -R "$root/editors/." "$work/now/"
if [ -n "$before" ]; then
  mkdir -p "$work/before"
  git -C "$root" archive "$before" editors | tar -x -C "$work/before" --strip-components=1
  versions+=(before)
fi

# One table: answer, then for each version the median wall ms, its share of
# 50 ms and the mean processor ms; with two versions the ratio of processor
# times (current / before).
table() {
  local title=$1
  shift
  echo
  echo "$title"
  awk -F '\t' -v versions="${versions[*]}" '
    BEGIN { n = split(versions, v, " ") }
    { key = $1; if (!(key in seen)) { seen[key] = 1; order[++count] = key }
      wall[FILENAME, key] = $2; cpu[FILENAME, key] = $3; ok[FILENAME, key] = $4 }
    END {
      printf "  %-30s", "answer"
      for (i = 1; i <= n; i++) printf " | %-8s wall (/50ms)  CPU  answered", v[i]
      if (n == 2) printf " | CPU now/before"
      printf "\n"
      for (k = 1; k <= count; k++) {
        key = order[k]; printf "  %-30s", key
        for (i = 1; i <= n; i++) {
          f = ARGV[i]
          if ((f, key) in wall) printf " | %9.1f ms (%4.2f) %5.1f ms %5s", wall[f, key], wall[f, key] / 50, cpu[f, key], ok[f, key]
          else printf " | %35s", "-"
        }
        if (n == 2 && (ARGV[1], key) in cpu && (ARGV[2], key) in cpu && cpu[ARGV[2], key] > 0)
          printf " | %5.2f", cpu[ARGV[1], key] / cpu[ARGV[2], key]
        printf "\n"
      }
    }' "$@"
}

echo "Editors on $tree, $runs runs of each answer at $file:$line:$column ($name); load: $(cut -d' ' -f1-3 /proc/loadavg)"

# kevo itself, each question as the add-ons ask it, for reference.
if command -v hyperfine >/dev/null; then
  at=(--at "$tree/$file:$line:$column" "$name")
  hyperfine -N -i -w 2 -r "$runs" --export-json "$work/kevo.json" \
    -n 'kevo --def --at' "kevo -f$tree/ --def ${at[*]}" \
    -n 'kevo --refs --at' "kevo -f$tree/ --refs ${at[*]}" \
    -n 'kevo --callers --at' "kevo -f$tree/ --callers ${at[*]}" \
    -n "kevo --symbols $name" "kevo -f$tree/ --symbols $name" \
    -n 'kevo-cscope -L -3' "kevo-cscope -d -f $tree/ZULCS.DBF -L -3 $name" \
    -n 'true (a program start)' 'true' >/dev/null 2>"$work/hyperfine.log" || cat "$work/hyperfine.log" >&2
  python3 - "$work/kevo.json" >"$work/kevo.tsv" <<'EOF'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%s\t%.1f\t%.1f\t-" % (r["command"], statistics.median(r["times"]) * 1000, (r["user"] + r["system"]) * 1000))
EOF
  saved=("${versions[@]}"); versions=(alone)
  table "kevo alone (hyperfine -N, no editor)" "$work/kevo.tsv"
  versions=("${saved[@]}")
fi

for editor in vim nvim emacs; do
  command -v "$editor" >/dev/null || { echo; echo "$editor: not installed"; continue; }
  outputs=()
  for version in "${versions[@]}"; do
    out="$work/$editor-$version.tsv"
    case $editor in
      vim | nvim)
        KEVO_BENCH_PLUGIN="$work/$version/vim" KEVO_BENCH_CSCOPE="$build/kevo-cscope" KEVO_BENCH_OUT="$out" \
          "$editor" -Es -N -u NONE -i NONE -S "$root/bench/editors.vim" </dev/null >"$work/$editor.log" 2>&1 ||
          { echo "$editor failed:"; cat "$work/$editor.log"; }
        ;;
      emacs)
        KEVO_BENCH_OUT="$out" emacs --batch -Q -L "$work/$version/emacs" -l "$root/bench/editors.el" \
          >"$work/$editor.log" 2>&1 || { echo "emacs failed:"; cat "$work/$editor.log"; }
        ;;
    esac
    [ -s "$out" ] || : >"$out"
    outputs+=("$out")
  done
  table "$editor ($($editor --version | head -1))" "${outputs[@]}"
done

if [ -x "$build/bench/kevo_lsp_bench" ]; then
  echo
  "$build/bench/kevo_lsp_bench" "$build/kevo-lsp" "$tree/" 100
fi
