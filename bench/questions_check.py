#!/usr/bin/env python3
"""Checks kevo's place questions against the tables, entity by entity.

    bench/questions_check.py KEVO DATABASE_PREFIX [LIMIT]

For every entity of the database (its principal CS record, in a file), asks
`kevo --refs --at PATH:LINE:COLUMN NAME` at the entity's own declaration
(COLUMN: the last whole-word occurrence of the name on that line, where a
declared name stands after the qualifiers and types written before it) and
compares the places printed with the CE records whose ID_S is the entity.
Prints the number of entities asked, how many answers were exactly the
tables' references, and the first few that were not. LIMIT asks only for
every n-th entity, for a quick run.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbf_counts import read_table  # noqa: E402


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    kevo, prefix = sys.argv[1], sys.argv[2]
    step = int(sys.argv[3]) if len(sys.argv) == 4 else 1
    _, cs = read_table(prefix + "ZULCS.DBF")
    _, cd = read_table(prefix + "ZULCD.DBF")
    _, ce = read_table(prefix + "ZULCE.DBF")
    _, cf = read_table(prefix + "ZULCF.DBF")
    paths = [f["PATH"] + f["FNAME"] if f["FNAME"] else None for f in cf]
    expected = {}
    for e in ce:
        d = cd[int(e["ID_D"]) - 1]
        expected.setdefault(int(e["ID_S"]), set()).add((paths[int(d["ID_SRC"]) - 1], int(e["LINE"])))
    lines_of = {}
    asked = agreed = 0
    faults = []
    entities = [(n, s) for n, s in enumerate(cs, 1) if int(s["ID_P"]) == n]
    for n, s in entities[::step]:
        path = paths[int(s["ID_SRC"]) - 1]
        line = int(s["LINE"])
        if path is None or line == 0:
            continue
        if path not in lines_of:
            with open(path, "rb") as f:
                lines_of[path] = f.read().decode("latin-1").split("\n")
        text = lines_of[path][line - 1] if line <= len(lines_of[path]) else ""
        spots = [m.start() for m in re.finditer(r"(?<![A-Za-z0-9_])" + re.escape(s["NAME"]) + r"(?![A-Za-z0-9_])", text)]
        place = f"{path}:{line}" + (f":{spots[-1] + 1}" if spots else "")
        run = subprocess.run([kevo, "-f" + prefix, "--refs", "--at", place, s["NAME"]], capture_output=True,
                             text=True, errors="replace")
        got = set()
        headings = 0
        for out in run.stdout.splitlines():
            if out.startswith("# "):
                headings += 1
                continue
            m = re.match(r"(.*?):(\d+): ", out)
            if m:
                got.add((m.group(1), int(m.group(2))))
        asked += 1
        want = expected.get(n, set())
        if got == want and headings == 0:
            agreed += 1
        elif len(faults) < 10:
            faults.append(f"{s['NAME']} at {place}: {len(got)} places, {len(want)} in the tables, {headings} headings")
    print(f"{prefix}: {asked} entities asked, {agreed} answered exactly with the tables' references")
    for fault in faults:
        print("  " + fault)


if __name__ == "__main__":
    main()
