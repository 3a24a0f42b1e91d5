#!/usr/bin/env bash
# End-to-end test with a real client: Neovim, headless, asks kevo-lsp for a
# definition, references and the incoming calls on the sample sources
# indexed by zul.
#   nvim_test.sh KEVO_LSP ZUL SAMPLES
set -euo pipefail
lsp=$1 zul=$2 samples_in=$3
if ! command -v nvim >/dev/null; then
  echo "nvim is not installed (scripts/deps.sh installs neovim)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$samples_in" "$work/samples"
samples=$(cd "$work/samples" && pwd -P)
mkdir "$work/db"
"$zul" -f "$work/db/" "$samples" 2>"$work/zul.err" || { cat "$work/zul.err" >&2; exit 1; }

export KEVO_LSP="$lsp" SAMPLES="$samples" DATABASE="$work/db/" OUT="$work/out" HOME="$work"
unset KEVOBASE
timeout 120 nvim --headless --clean -n -i NONE -c "luafile $(dirname "$0")/nvim_test.lua" </dev/null >/dev/null 2>&1 \
  || { echo "nvim failed:" >&2; cat "$work/out" >&2 2>/dev/null; exit 1; }

# area is defined on line 7 of shapes.c (column 4), declared on line 29 of
# shapes.h and called on line 18 of main.c (column 42), by main.
cat >"$work/expected" <<EXPECTED
definition $samples/c/shapes.c 7 4
reference $samples/c/main.c 18 42
reference $samples/c/shapes.c 7 4
reference $samples/c/shapes.h 29 4
caller main $samples/c/main.c 18 43
EXPECTED
if ! diff -u "$work/expected" "$work/out"; then
  echo "Neovim saw other locations than expected" >&2
  exit 1
fi
echo "Neovim: definition, references and incoming calls as expected"
