#!/usr/bin/env python3
"""The translation units zul compiles for a tree, and their parse alone.

    zul_jobs.py list ROOT [COMPILE_DIR [GLOB...]] > jobs.json
    zul_jobs.py deps jobs.json THREADS > deps.json
    zul_jobs.py parse jobs.json THREADS [FILE_OF_UNITS]
    zul_jobs.py argv jobs.json [FILE_OF_UNITS] > units.txt

`list` finds the units as zul does: from compile_commands.json in
COMPILE_DIR, else in ROOT, else in ROOT/build, keeping the entries whose
source lies inside ROOT (the first entry of each file); without one it guesses
the flags the same way zul does: every .c/.cc/... file under ROOT outside
hidden folders and build trees (a folder holding CMakeCache.txt) is a unit,
and every folder that holds a header, with its parents up to ROOT, is an
-iquote and an -idirafter folder in byte order. Each job is a unit's source, its flags (the
compiler's arguments without the driver, the source and the options that
only name outputs) and the folder to run them in.

Each GLOB (zul's -x) leaves out the units whose path relative to ROOT, or
one of its folders, matches it ('*' also matches '/'), as zul does.

`deps` prints, for each unit, the files inside ROOT that it reads (clang -M).
`parse` runs clang -fsyntax-only on every unit (or on those listed in
FILE_OF_UNITS, one path a line) with THREADS compilers at a time, the units
of the same flags batched into one compiler run per thread (process start-up
is then no part of the time); when a run reports errors it shows the end of
them and exits with 1.
`argv` prints each unit's arguments as zul hands them to libclang, separated
by tabs, one unit a line, paths made absolute (for kevo_parse_units).
"""
import concurrent.futures
import fnmatch
import json
import os
import shlex
import subprocess
import sys

SOURCES_C = {".c"}
SOURCES_CXX = {".cc", ".cpp", ".cxx", ".c++", ".C", ".cp"}
HEADERS = {".h", ".hh", ".hpp", ".hxx", ".h++", ".inl", ".ipp", ".tcc"}
CLANG = os.environ.get("CLANG", "clang-14")


def language(path):
    ext = os.path.splitext(path)[1]
    if ext in SOURCES_C:
        return "c"
    if ext in SOURCES_CXX:
        return "c++"
    return None


def inside(path, root):
    return path.startswith(root + "/")


def guess(root):
    sources, include_dirs = [], set()
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in files:
            path = os.path.join(folder, name)
            if language(path):
                sources.append(os.path.realpath(path))
            elif os.path.splitext(name)[1].lower() in HEADERS:
                d = os.path.realpath(folder)
                while d == root or inside(d, root):
                    if d in include_dirs:
                        break
                    include_dirs.add(d)
                    if d == root:
                        break
                    d = os.path.dirname(d)
    # As zul: the tree's folders serve quoted includes first and angle
    # includes only after the system's folders.
    folders = sorted(include_dirs, key=lambda s: s.encode())
    includes = ["-iquote" + d for d in folders] + ["-idirafter" + d for d in folders]
    jobs = []
    for path in sorted(set(sources), key=lambda s: s.encode()):
        if not inside(path, root):
            continue
        head = ["-x", "c"] if language(path) == "c" else ["-x", "c++", "-std=c++20"]
        jobs.append({"file": path, "directory": root, "flags": head + includes})
    return jobs, "flags guessed from the tree"


# Options that only name outputs or make dependency files: no part of a parse.
DROP_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ", "-include-pch"}
DROP = {"-c", "-M", "-MM", "-MD", "-MMD", "-MP", "-Winvalid-pch", "-emit-pch"}


def from_database(path, root):
    entries = json.load(open(path))
    jobs, seen = [], set()
    for e in entries:
        directory = e["directory"]
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        file = e["file"] if os.path.isabs(e["file"]) else os.path.join(directory, e["file"])
        file = os.path.realpath(file)
        if not inside(file, root) or file in seen or not language(file):
            continue
        seen.add(file)
        kept, i = [], 1
        while i < len(args):
            a = args[i]
            if a in DROP_WITH_VALUE:
                i += 2
                continue
            if a in DROP or a.startswith("-fpch-") or a.startswith("-include-pch="):
                i += 1
                continue
            # The source itself is given apart from the flags.
            if a.startswith("-") or os.path.realpath(os.path.join(directory, a)) != file:
                kept.append(a)
            i += 1
        jobs.append({"file": file, "directory": directory, "flags": kept})
    return jobs, path


# zul makes the paths of these options absolute rather than change folder.
PATH_OPTIONS = ["-I", "-isystem", "-iquote", "-idirafter", "-include", "-imacros", "-F", "-iframework",
                "--sysroot=", "-isysroot", "--include-directory=", "-cxx-isystem", "-iprefix",
                "-iwithprefixbefore", "-iwithprefix"]
TAKES_VALUE = {"-o", "-x", "-MF", "-MT", "-MQ", "-Xclang", "-target", "-arch"}


def absolute_arguments(args, directory):
    def absolute(path):
        return path if not path or path.startswith("/") else os.path.normpath(os.path.join(directory, path))
    result, i = [], 0
    while i < len(args):
        a = args[i]
        if not a.startswith("-"):
            result.append(absolute(a))
        else:
            for option in PATH_OPTIONS:
                if a == option and not option.endswith("=") and i + 1 < len(args):
                    result += [a, absolute(args[i + 1])]
                    i += 1
                    break
                if len(a) > len(option) and a.startswith(option):
                    result.append(option + absolute(a[len(option):]))
                    break
            else:
                result.append(a)
                if a in TAKES_VALUE and i + 1 < len(args):
                    result.append(args[i + 1])
                    i += 1
        i += 1
    return result


def list_jobs(root, compile_dir=None):
    root = os.path.realpath(root)
    if compile_dir:
        return from_database(os.path.join(compile_dir, "compile_commands.json"), root)
    for d in (root, os.path.join(root, "build")):
        db = os.path.join(d, "compile_commands.json")
        if os.path.isfile(db):
            return from_database(db, root)
    return guess(root)


def left_out(path, root, globs):
    """True when zul's -x GLOBs leave the unit at `path` out: the path
    relative to ROOT or one of its folders matches one of them."""
    rel = os.path.relpath(path, root)
    parts = rel.split(os.sep)
    candidates = ["/".join(parts[:i]) for i in range(1, len(parts) + 1)]
    return any(fnmatch.fnmatchcase(c, g) for g in globs for c in candidates)


def run(args, directory):
    return subprocess.run([CLANG] + args, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, errors="replace")


def run_each(jobs, threads, extra):
    """Runs one compiler per unit; yields (job, process)."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        return list(pool.map(lambda job: (job, run(job["flags"] + extra + [job["file"]], job["directory"])), jobs))


def parse_batched(jobs, threads):
    """Parses the units with as few compiler processes as their flags allow:
    units with the same flags and folder share one process per thread (the
    compiler takes several sources in one run, each parsed on its own), so
    that the time is the parse and not the start of hundreds of processes.
    Returns the number of batches that failed."""
    groups = {}
    for job in jobs:
        groups.setdefault((job["directory"], tuple(job["flags"])), []).append(job["file"])
    batches = []
    for (directory, flags), files in groups.items():
        # Largest first onto the lightest batch: the threads end together.
        count = min(threads, len(files))
        loads = [[0, []] for _ in range(count)]
        for f in sorted(files, key=lambda f: -os.path.getsize(f)):
            lightest = min(loads, key=lambda l: l[0])
            lightest[0] += os.path.getsize(f)
            lightest[1].append(f)
        batches += [(load, directory, list(flags) + ["-fsyntax-only"] + part) for load, part in loads]
    batches.sort(key=lambda b: -b[0])
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        done = list(pool.map(lambda b: run(b[2], b[1]), batches))
    for p in done:
        if p.returncode != 0:
            sys.stderr.write(p.stderr[-2000:])
    return sum(1 for p in done if p.returncode != 0)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    action = sys.argv[1]
    if action == "list":
        jobs, how = list_jobs(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None)
        globs = sys.argv[4:]
        if globs:
            root = os.path.realpath(sys.argv[2])
            jobs = [j for j in jobs if not left_out(j["file"], root, globs)]
            how += ", without those -x leaves out"
        json.dump({"root": os.path.realpath(sys.argv[2]), "how": how, "jobs": jobs}, sys.stdout, indent=1)
        return 0
    data = json.load(open(sys.argv[2]))
    jobs = data["jobs"]
    if action == "argv":
        if len(sys.argv) > 3:
            wanted = set(line.strip() for line in open(sys.argv[3]) if line.strip())
            jobs = [j for j in jobs if j["file"] in wanted]
        for j in jobs:
            driver = "clang" if j["flags"][:2] != ["-x", "c++"] else "clang++"
            print("\t".join([driver] + absolute_arguments(j["flags"], j["directory"]) + [j["file"]]))
        return 0
    threads = int(sys.argv[3])
    if action == "deps":
        root = data["root"]
        deps = {}
        for job, p in run_each(jobs, threads, ["-M", "-MG"]):
            text = p.stdout.replace("\\\n", " ")
            files = text.split(":", 1)[1].split() if ":" in text else []
            read = set()
            for f in files:
                f = os.path.realpath(os.path.join(job["directory"], f))
                # A header that is missing (-MG names it all the same) is read by nobody.
                if inside(f, root) and os.path.isfile(f):
                    read.add(f)
            read.add(job["file"])
            deps[job["file"]] = sorted(read)
        json.dump(deps, sys.stdout, indent=1)
        return 0
    if action == "parse":
        if len(sys.argv) > 4:
            wanted = set(line.strip() for line in open(sys.argv[4]) if line.strip())
            jobs = [j for j in jobs if j["file"] in wanted]
        failed = parse_batched(jobs, threads)
        if failed:
            print(f"zul_jobs.py: {failed} compiler runs over {len(jobs)} units reported errors", file=sys.stderr)
        return 1 if failed else 0
    raise SystemExit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
