#!/usr/bin/env bash
# Builds the Debian package and uses it as a user would: checks it with
# lintian, unpacks it into a scratch root (dpkg -x), indexes the sample
# sources with the installed zul, asks the installed kevo, renders both manual
# pages, and runs the Vim, Neovim and Emacs tests on the installed add-ons.
# kevo.el is also byte-compiled and checked with package-lint, and the Vim
# help tags are checked against the help file.
# KEVO_BUILD_DIR names another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh file dpkg-dev lintian mandoc vim-nox neovim emacs-nox elpa-package-lint
jobs=$(nproc 2>/dev/null || echo 2)
build=${KEVO_BUILD_DIR:-build}
here=$(pwd -P)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# cpack installs from the whole build, as scripts/test.sh leaves it.
cmake --build "$build" -j"$jobs"
rm -f "$build"/kevo_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/kevo_*.deb)

echo "== lintian $deb"
lintian --fail-on error --tag-display-limit 0 "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case $depends in
  *libclang*) ;;
  *) echo "the package does not depend on libclang's runtime" >&2; exit 1 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/kevo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin

echo "== the installed zul and kevo on samples/"
mkdir "$work/db"
"$bin/zul" -f "$work/db/" samples
status=0
found=$("$bin/kevo" -f"$work/db/" area) || status=$?
echo "$found"
if [ "$status" -ne 101 ] || [ "$found" != "area: $here/samples/c/shapes.c(7)" ]; then
  echo "the installed kevo did not find area (status $status)" >&2
  exit 1
fi
status=0
references=$("$bin/kevo" -f"$work/db/" -Rcount) || status=$?
if [ "$status" -ne 101 ] || ! grep -q "^$here/samples/c/main.c	[0-9]*$" <<<"$references"; then
  echo "the installed kevo lists no reference of count (status $status)" >&2
  exit 1
fi

echo "== manual pages"
for page in kevo zul; do
  file=$root/usr/share/man/man1/$page.1.gz
  mandoc -Tlint -Wwarning "$file"
  mandoc -Thtml "$file" >"$work/$page.html"
  grep -q EXAMPLES "$work/$page.html"
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$warnings" >&2; exit 1; }
  fi
  echo "$page.1: no warnings"
done

echo "== kevo.el: byte compilation and package-lint"
cp editors/emacs/kevo.el "$work/"
emacs --batch -Q --eval '(setq byte-compile-error-on-warn t)' -f batch-byte-compile "$work/kevo.el"
emacs --batch -Q --eval "(progn (require 'package)
  (add-to-list 'package-directory-list \"/usr/share/emacs/site-lisp/elpa\")
  (package-initialize))" -l package-lint -f package-lint-batch-and-exit "$work/kevo.el"

echo "== the Vim help tags match the help file"
mkdir "$work/help"
cp editors/vim/doc/kevo.txt "$work/help/"
vim -Es -N -u NONE -i NONE +"helptags $work/help" +qall </dev/null
diff -u editors/vim/doc/tags "$work/help/tags"

echo "== the editor add-ons, as installed"
tests/editors/run.sh "$bin" \
  vim-pack:"$root/usr/share/vim/vimfiles" \
  nvim-pack:"$root/usr/share/nvim/site" \
  emacs:"$root/usr/share/emacs/site-lisp"
