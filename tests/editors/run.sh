#!/usr/bin/env bash
# Runs the headless tests of the editor add-ons on a copy of samples/ (with
# tests/editors/clash/ in it, a struct and a function of one name) that the
# given zul indexes, each editor on a fresh copy:
#
#   tests/editors/run.sh BIN EDITOR...
#
# BIN is the folder of kevo and zul; each EDITOR is one of
#   vim:FOLDER       Vim with the plugin folder FOLDER on its 'runtimepath'
#   vim-pack:SITE    Vim loading the plugin as an installed package from SITE
#                    (a folder holding pack/kevo/start/kevo)
#   nvim:FOLDER, nvim-pack:SITE   the same with Neovim
#   emacs:FOLDER     Emacs with FOLDER (holding kevo.el) on its load-path
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
samples=$(cd "$here/../../samples" && pwd -P)
bin=$(cd "$1" && pwd -P)
shift
export PATH="$bin:$PATH"
work=$(mktemp -d "${TMPDIR:-/tmp}/kevo-editors.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset KEVOEDIT
failed=0

for editor in "$@"; do
  kind=${editor%%:*}
  place=$(cd "${editor#*:}" && pwd -P)
  run=$work/$kind
  mkdir -p "$run/db"
  cp -R "$samples" "$run/src"
  cp -R "$here/clash" "$run/src/clash"
  zul -j 2 -f "$run/db/" "$run/src" 2>"$run/zul.log" || { cat "$run/zul.log" >&2; exit 1; }
  export KEVOBASE="$run/db/" KEVO_TEST_SOURCES="$run/src" KEVO_TEST_RESULT="$run/result"
  echo "== $kind ($place)"
  status=0
  case $kind in
    vim | nvim)
      KEVO_TEST_PLUGIN=$place "$kind" -Es -N -u NONE -i NONE -S "$here/kevo_test.vim" </dev/null >"$run/log" 2>&1 || status=$?
      ;;
    vim-pack | nvim-pack)
      # No vimrc, but plugins and packages load as for a user.
      KEVO_TEST_PLUGIN='' "${kind%-pack}" -Es -N -u NORC -i NONE --cmd "set packpath^=$place" \
        -S "$here/kevo_test.vim" </dev/null >"$run/log" 2>&1 || status=$?
      ;;
    emacs)
      (cd "$run" && emacs --batch -Q -L "$place" -l "$here/kevo-test.el" -f ert-run-tests-batch-and-exit) \
        >"$run/log" 2>&1 || status=$?
      ;;
    *)
      echo "unknown editor '$editor'" >&2
      exit 2
      ;;
  esac
  if [ "$status" -ne 0 ] || { [ -e "$run/result" ] && [ -s "$run/result" ]; } ||
     { [ "$kind" != emacs ] && [ ! -e "$run/result" ]; }; then
    echo "FAILED: $kind (status $status)"
    cat "$run/log" "$run/result" 2>/dev/null || true
    failed=1
  else
    [ "$kind" = emacs ] && grep -E '^Ran |passed' "$run/log" | tail -2
    echo "passed: $kind"
  fi
done
exit "$failed"
