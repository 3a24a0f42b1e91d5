#!/usr/bin/env bash
# kevo-cscope next to cscope itself on tests/editors/clash (a struct and a
# function of one name): the one-shot queries and the line mode print the
# same lines, paths aside (zul's tables hold absolute ones).
#   cscope_test.sh KEVO_CSCOPE ZUL
set -euo pipefail
front=$1 zul=$2
here=$(cd "$(dirname "$0")" && pwd -P)
if ! command -v cscope >/dev/null; then
  echo "cscope is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$here/../editors/clash" "$work/tree"
tree=$(cd "$work/tree" && pwd -P)
mkdir "$work/db"
"$zul" -j 1 -f "$work/db/" "$tree" 2>"$work/zul.err" || { cat "$work/zul.err" >&2; exit 1; }
(cd "$tree" && cscope -b -k ./*.c ./*.h)
status=0
ours() { "$front" -d -f "$work/db/ZULCS.DBF" "$@" | sed "s|^$tree/||"; }
theirs() { (cd "$tree" && cscope -d "$@" | sed 's|^\./||'); }
# Parameters are not entities: cscope's -0 sx also lists pane_resize's
# parameter sx, so the symbol query is compared on names without one.
for query in "-0 pane_resize" "-0 layout_grow" "-1 pane_resize" "-1 pane" "-2 layout_grow" "-2 layout_fit" \
             "-3 pane_resize" "-9 sx" "-9 sy" "-7 layout" "-4 p->sx" "-1 pane_.*"; do
  # shellcheck disable=SC2086
  if ! diff -u <(theirs -L ${query%% *} "${query#* }") <(ours -L ${query%% *} "${query#* }"); then
    echo "kevo-cscope answers -L $query otherwise than cscope" >&2
    status=1
  fi
done
commands=$'3pane_resize\n1pane\n9sx\nq\n'
if ! diff -u <(printf '%s' "$commands" | theirs -l -f cscope.out) <(printf '%s' "$commands" | ours -l); then
  echo "kevo-cscope's line mode answers otherwise than cscope's" >&2
  status=1
fi
# Query 8 from the includes table, as cscope lists the #include lines.
for query in "-8 clash.h" "-8 clash.*"; do
  # shellcheck disable=SC2086
  if ! diff -u <(theirs -L ${query%% *} "${query#* }") <(ours -L ${query%% *} "${query#* }"); then
    echo "kevo-cscope answers -L $query otherwise than cscope" >&2
    status=1
  fi
done
# Tables from a zul before the includes table: query 8 says so and lists nothing.
rm "$work/db/ZULCI.DBF"
if [ -n "$("$front" -d -f "$work/db/" -L -8 clash.h 2>"$work/err")" ] || ! grep -q "no includes" "$work/err"; then
  echo "query 8 does not say that the tables hold no includes" >&2
  status=1
fi
# Tables that cannot be opened: a relative name is told with the folder it
# was looked for in, a path from the root as it is; status 1.
real_work=$(cd "$work" && pwd -P)
for case in "|ZULCS.DBF (in the folder $real_work)" "-f nowhere/ZULCS.DBF|nowhere/ZULCS.DBF (in the folder $real_work)" \
            "-f $work/nowhere/ZULCS.DBF|$work/nowhere/ZULCS.DBF"; do
  # shellcheck disable=SC2086
  if (cd "$work" && "$front" -d ${case%%|*} -L -1 pane >/dev/null 2>"$work/err"); then
    echo "kevo-cscope ${case%%|*} with no tables there ends with status 0" >&2
    status=1
  fi
  if [ "$(cat "$work/err")" != "kevo-cscope: error: cannot open database file ${case#*|}" ]; then
    echo "kevo-cscope ${case%%|*} with no tables there says: $(cat "$work/err")" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "kevo-cscope: the same lines as cscope"
exit "$status"
