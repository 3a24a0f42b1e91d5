#!/usr/bin/env python3
"""clangd's background index over a compile database, run to its end.

    clangd_index.py db jobs.json FOLDER     writes FOLDER/compile_commands.json
    clangd_index.py run FOLDER THREADS      indexes, waits for the end, exits

`db` writes the units of jobs.json (bench/zul_jobs.py list) as a compile
database, so that clangd indexes exactly the units zul does with the same
flags. `run` starts clangd (CLANGD=..., default clangd-14) with
--background-index -j THREADS on that database, its index kept in
FOLDER/.cache (removed first: every run indexes from nothing), opens the
first unit as an editor would, and waits for the background index's
progress to end; then it shuts clangd down. Its time is the index's.
"""
import json
import os
import shutil
import subprocess
import sys


def write_db(jobs_path, folder):
    data = json.load(open(jobs_path))
    entries = [{"directory": j["directory"], "file": j["file"],
                "arguments": ["clang"] + j["flags"] + ["-c", j["file"]]} for j in data["jobs"]]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "compile_commands.json"), "w") as f:
        json.dump(entries, f, indent=1)


def send(proc, message):
    body = json.dumps(message).encode()
    proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    proc.stdin.flush()


def receive(proc):
    length = 0
    while True:
        line = proc.stdout.readline()
        if not line:
            raise SystemExit("clangd_index.py: clangd ended before its index did")
        line = line.strip()
        if not line:
            break
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    return json.loads(proc.stdout.read(length))


def run(folder, threads):
    shutil.rmtree(os.path.join(folder, ".cache"), ignore_errors=True)
    units = json.load(open(os.path.join(folder, "compile_commands.json")))
    first = units[0]["file"]
    proc = subprocess.Popen([os.environ.get("CLANGD", "clangd-14"), "--background-index", f"-j={threads}",
                             f"--compile-commands-dir={folder}", "--log=error"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=folder)
    send(proc, {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                "params": {"processId": os.getpid(), "rootUri": "file://" + folder,
                           "capabilities": {"window": {"workDoneProgress": True}}}})
    send(proc, {"jsonrpc": "2.0", "method": "initialized", "params": {}})
    send(proc, {"jsonrpc": "2.0", "method": "textDocument/didOpen",
                "params": {"textDocument": {"uri": "file://" + first, "languageId": "c", "version": 1,
                                            "text": open(first, errors="replace").read()}}})
    index_token = None
    while True:
        message = receive(proc)
        if message.get("method") == "window/workDoneProgress/create":
            send(proc, {"jsonrpc": "2.0", "id": message["id"], "result": None})
        elif message.get("method") == "$/progress":
            value = message["params"]["value"]
            if value.get("kind") == "begin" and "index" in value.get("title", "").lower():
                index_token = message["params"]["token"]
            elif value.get("kind") == "end" and message["params"]["token"] == index_token:
                break
    send(proc, {"jsonrpc": "2.0", "id": 2, "method": "shutdown"})
    while receive(proc).get("id") != 2:
        pass
    send(proc, {"jsonrpc": "2.0", "method": "exit"})
    proc.wait(timeout=30)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "db":
        write_db(sys.argv[2], os.path.realpath(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "run":
        run(os.path.realpath(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit(__doc__)
