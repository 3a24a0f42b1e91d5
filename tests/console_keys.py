#!/usr/bin/env python3
"""Runs the Windows console prompt test on a terminal and types its keys.

Usage: console_keys.py EMULATOR... TEST_PROGRAM

Wine gives a program started on a terminal a console fed by that terminal.
The test prints "prompt-raw" once its prompt has put the console into raw
mode and "prompt-answered" when the prompt has returned. Here 'n' is typed
(again every two seconds, as a key that arrives while the prompt discards
pending input is lost) until the answer comes; the key that answered may
not appear on the terminal between the two lines. Wine draws the console
with escape sequences between the characters (a blank becomes a cursor
movement), which are taken out before the text is looked at.
"""
import os
import pty
import re
import select
import sys
import time

command = sys.argv[1:] + ["--gtest_filter=WindowsConsole.*"]
env = dict(os.environ, KEVO_CONSOLE_KEYS="1")
pid, fd = pty.fork()
if pid == 0:
    os.execvpe(command[0], command, env)

screen = b""
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def text():
    return ESCAPE.sub(b"", screen)


def read_until(done, seconds):
    global screen
    end = time.time() + seconds
    while time.time() < end and not done():
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            return False
        if not data:
            return False
        screen += data
    return done()


def fail(message):
    sys.stdout.write(text().decode(errors="replace"))
    sys.stdout.write("\nconsole_keys.py: " + message + "\n")
    os.kill(pid, 9)
    sys.exit(1)


if not read_until(lambda: b"prompt-raw" in text() or b"prompt-not-raw" in text(), 120):
    fail("the test never reached its prompt")
answered = lambda: b"prompt-answered" in text()
typed = 0
for _ in range(15):
    os.write(fd, b"n")
    typed += 1
    if read_until(answered, 2):
        break
if not answered():
    fail("the prompt took no key")
read_until(lambda: False, 60)
_, status = os.waitpid(pid, 0)
code = os.waitstatus_to_exitcode(status)
between = text().split(b"prompt-raw", 1)[-1].split(b"prompt-answered", 1)[0]
sys.stdout.write(text().decode(errors="replace"))
# A key typed again after the prompt had answered, but before the test said
# so, meets the console in its usual mode and shows; the key that answered
# must not.
echoed = between.count(b"n") + between.count(b"N")
if echoed >= typed:
    print("console_keys.py: %d of %d typed keys were echoed: %r" % (echoed, typed, between))
    sys.exit(1)
if code != 0:
    print("console_keys.py: the test ended with status %d" % code)
    sys.exit(1)
