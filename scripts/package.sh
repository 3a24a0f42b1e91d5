#!/usr/bin/env bash
# Builds the Debian package and uses it as a user would: checks it with
# lintian, unpacks it into a scratch root (dpkg -x), indexes the sample
# sources with the installed zul, asks the installed kevo, kevo-cscope and
# kevo-lsp, renders the four manual pages, and runs the Vim, Neovim and Emacs tests on
# the installed add-ons.
# kevo.el is also byte-compiled and checked with package-lint, and the Vim
# help tags are checked against the help file.
# KEVO_BUILD_DIR names another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh file dpkg-dev lintian mandoc vim-nox neovim emacs-nox elpa-package-lint nlohmann-json3-dev cscope
jobs=$(nproc 2>/dev/null || echo 2)
build=${KEVO_BUILD_DIR:-build}
here=$(pwd -P)

# The package carries kevo-lsp: its build is demanded, not left to chance.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEVO_BUILD_LSP=ON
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
# Two entities are named count (a member in main.c, a static in shapes.c);
# which one -R reports is the database's order, which zul's own tests check.
if [ "$status" -ne 101 ] || [ -z "$references" ] ||
   grep -qv "^$here/samples/c/\(main\|shapes\)\.c	[0-9][0-9]*$" <<<"$references"; then
  echo "the installed kevo lists no reference of count (status $status):" >&2
  echo "$references" >&2
  exit 1
fi

echo "== the installed kevo-lsp: version, and a session over the same database"
version=$("$bin/kevo-lsp" --version)
if [ "$version" != "kevo-lsp $(dpkg-deb -f "$deb" Version)" ]; then
  echo "the installed kevo-lsp says '$version'" >&2
  exit 1
fi
# Each message is framed with its length in bytes.
lsp_message() { local LC_ALL=C; printf 'Content-Length: %d\r\n\r\n%s' "${#1}" "$1"; }
status=0
session=$({
  lsp_message '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null,"rootUri":null,"capabilities":{},"initializationOptions":{"database":"'"$work/db/"'"}}}'
  lsp_message '{"jsonrpc":"2.0","method":"initialized","params":{}}'
  lsp_message '{"jsonrpc":"2.0","id":2,"method":"workspace/symbol","params":{"query":"area"}}'
  lsp_message '{"jsonrpc":"2.0","id":3,"method":"shutdown"}'
  lsp_message '{"jsonrpc":"2.0","method":"exit"}'
} | "$bin/kevo-lsp") || status=$?
if [ "$status" -ne 0 ] || ! grep -q '"name":"area"' <<<"$session" ||
   ! grep -q '{"id":3,"jsonrpc":"2.0","result":null}' <<<"$session"; then
  echo "the installed kevo-lsp did not answer as it should (status $status):" >&2
  echo "$session" >&2
  exit 1
fi
echo "kevo-lsp $(dpkg-deb -f "$deb" Version): initialize, workspace/symbol area, shutdown, exit"

echo "== the installed kevo-cscope: the callers of area"
callers=$("$bin/kevo-cscope" -d -f "$work/db/ZULCS.DBF" -L -3 area)
if ! grep -qx "$here/samples/c/main.c main 18 .*area(&r));" <<<"$callers"; then
  echo "the installed kevo-cscope did not list main's call of area:" >&2
  echo "$callers" >&2
  exit 1
fi
echo "$callers"

echo "== manual pages"
for page in kevo kevo-cscope zul kevo-lsp; do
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
