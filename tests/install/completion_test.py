#!/usr/bin/env python3
"""Drives the installed bash completion of tessaplume-build in a real interactive bash.

Usage: completion_test.py BINDIR COMPLETION_FILE

For each case the line is typed, Tab pressed once, and the line as completed is then printed
by turning it into an echo command (Ctrl+A, "echo @$((6*7))[", Ctrl+E, "]", Enter). The printed
text, after "@42[", shows the words the shell reads from the completed line; the terminal's echo
of the typed command still reads "@$((6*7))[" and is not mistaken for it.
"""
import os
import pty
import re
import select
import sys
import tempfile
import time

bindir, completion = sys.argv[1], sys.argv[2]

# (typed text, the command line the shell must see after one Tab)
CASES = [
    ("tessaplume-build --list-t", "tessaplume-build --list-transitions "),
    ("tessaplume-build --rat", "tessaplume-build --rate "),
    ("tessaplume-build -c mj", "tessaplume-build -c mjpeg "),
    ("tessaplume-build --codec=utv", "tessaplume-build --codec=utvideo "),
    ("tessaplume-build -o out/cl", "tessaplume-build -o out/clip.avi "),
    ("tessaplume-build hol", "tessaplume-build holiday.lst "),
    ("tessaplume-build pi", "tessaplume-build pictures/"),
    ("tessaplume-build '>fl", "tessaplume-build >flipv="),
    ("tessaplume-build '>stereot", "tessaplume-build >stereotransition="),
    ("tessaplume-build --timing rec/F", "tessaplume-build --timing rec/Frame.timing "),
    ("tessaplume-build '>transition=a.jpg|b.jpg|Iris C", "tessaplume-build >transition=a.jpg|b.jpg|Iris Circle"),
]

work = tempfile.mkdtemp(prefix="tessaplume-completion-")
for name in ("holiday.lst", "notes.md", "pictures/a.jpg", "out/clip.avi", "out/clip.txt", "rec/Frame.timing",
             "rec/Frame-0000.jpg"):
    path = os.path.join(work, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "w").close()

rcfile = os.path.join(work, "bashrc")
with open(rcfile, "w") as rc:
    rc.write("PS1='$ '\nsource /usr/share/bash-completion/bash_completion\n")
    rc.write(f"source '{completion}'\n")
    # A bell or a list of candidates would make the output harder to read back.
    rc.write("bind 'set bell-style none'\nbind 'set show-all-if-ambiguous off'\n")

env = dict(os.environ, PATH=bindir + ":" + os.environ["PATH"], TERM="dumb", HOME=work,
           INPUTRC="/dev/null")
pid, fd = pty.fork()
if pid == 0:
    os.chdir(work)
    os.execvpe("bash", ["bash", "--noprofile", "--rcfile", rcfile, "-i"], env)


def read_until(pattern, timeout=20.0):
    data = b""
    deadline = time.time() + timeout
    while (match := re.search(pattern, data, re.S)) is None:
        if time.time() > deadline:
            raise TimeoutError(f"no {pattern!r} in {data!r}")
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            data += os.read(fd, 4096)
    return match


def settle():
    # Wait until the shell has stopped writing (the completion has run and been drawn).
    while select.select([fd], [], [], 0.5)[0]:
        os.read(fd, 4096)


failures = 0
os.write(fd, b"echo READY$((6*7))\n")
read_until(rb"READY42\r\n")
settle()
for typed, expected in CASES:
    os.write(fd, typed.encode() + b"\t")
    settle()
    os.write(fd, b"\x01echo @$((6*7))[\x05]\n")
    line = read_until(rb"@42\[(.*)\]\r\n").group(1).decode(errors="replace")
    if line != expected:
        failures += 1
        print(f"FAIL: {typed!r}: completed to {line!r}, expected {expected!r}")
    else:
        print(f"ok: {typed!r} -> {line!r}")
    settle()
os.write(fd, b"exit\n")
os.waitpid(pid, 0)
sys.exit(1 if failures else 0)
