#!/usr/bin/env python3
"""Lists the code and read-only data the program's start-up paths touch.

Runs the executable under valgrind's lackey tool for the commands that never
reach the network (the metadata answer, help, usage errors), maps every
instruction fetched and every constant read to the input section that holds
it (from the link map), and prints those sections in the order first touched,
as linker script input statements. cmake/StartupOrder.cmake places them at
the front of .text and .rodata, so these runs fault in a few pages of the
executable instead of pages scattered over all of it.

Usage: scripts/startup_order.py [EXECUTABLE...] > cmake/startup-order.txt
(default: build/oxtel-sdk-gen); each EXECUTABLE's link map is EXECUTABLE.map.
Builds of different optimisation levels inline and clone differently, so
the list is best made from each of them (the union is printed). Needs
valgrind.
"""
import bisect
import os
import re
import subprocess
import sys
import tempfile

# Where valgrind loads a position-independent executable.
VALGRIND_PIE_BASE = 0x108000

COMMANDS = [
    ["SendMetadata"],
    ["help"],
    ["-h"],
    ["help", "-a"],
    ["generate", "help"],
    ["validate", "help"],
    ["list", "help"],
    ["help", "generate"],
    ["no-such-command"],
    ["generate"],
    ["validate"],
    ["list", "a", "b"],
]

# Input sections that differ between objects only by the object's name:
# these are named with their file, every other section by its name alone.
GENERIC = re.compile(r"^\.(text|rodata)(\.(hot|unlikely|startup|str1\.\d+|cst\d+))?$")


def file_pattern(path):
    """'/x/libstdc++.a(ctype.o)' -> '*libstdc??.a:ctype.o'; 'x/main.cpp.o' -> '*main.cpp.o'."""
    m = re.match(r"^(.*)\((.*)\)$", path)
    name = f"{os.path.basename(m.group(1))}:{m.group(2)}" if m else os.path.basename(path)
    return "*" + re.sub(r"[^A-Za-z0-9_.:-]", "?", name)


def read_map(path):
    """Input sections of the code and constant output sections: (start, size, kind, statement)."""
    sections = []
    kind = None
    pending = None
    entry = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    for line in open(path):
        if line and not line[0].isspace():
            top = line.split()[0] if line.split() else ""
            kind = ("text" if top.startswith(".text") else
                    "rodata" if top.startswith(".rodata") else None)
            pending = None
            continue
        if kind is None:
            continue
        m = re.match(r"^ (\.\S+)\s*$", line)
        if m:
            pending = m.group(1)
            continue
        m = entry.match(line)
        if not m:
            continue
        name = m.group(1) or pending
        pending = None
        start, size = int(m.group(2), 16), int(m.group(3), 16)
        if not name or not size or not name.startswith("." + kind):
            continue
        if GENERIC.match(name):
            statement = f"{file_pattern(m.group(4))}({name})"
        else:
            statement = f"*({name})"
        sections.append((start, size, kind, statement))
    sections.sort()
    return sections


def entry_point(executable):
    header = subprocess.run(["readelf", "-h", executable], capture_output=True, text=True,
                            check=True).stdout
    return int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", header).group(1), 16)


def profile(executable, order, seen):
    """Adds the sections `executable`'s start-up paths touch to `order`."""
    sections = read_map(executable + ".map")
    starts = [s[0] for s in sections]
    entry = VALGRIND_PIE_BASE + entry_point(executable)
    saw_entry = False

    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, HOME=os.path.join(work, "home"), CF_HOME=os.path.join(work, "cf"))
        for name in ("CIRROVA_HOME", "CIRROVA_COLOR", "CF_TRACE"):
            env.pop(name, None)
        os.makedirs(env["HOME"])
        os.makedirs(os.path.join(env["CF_HOME"], ".cf"))
        # The metadata answer writes the host's files on a first run.
        subprocess.run([executable, "SendMetadata"], env=env, stdout=subprocess.DEVNULL, check=True)
        trace = os.path.join(work, "trace")
        for args in COMMANDS:
            subprocess.run(["valgrind", "--tool=lackey", "--trace-mem=yes", f"--log-file={trace}",
                            executable, *args], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for line in open(trace):
                if line.startswith("I  "):
                    kind = "text"
                elif line.startswith(" L ") or line.startswith(" M "):
                    kind = "rodata"
                else:
                    continue
                address = int(line[3:].split(",")[0], 16)
                saw_entry = saw_entry or address == entry
                offset = address - VALGRIND_PIE_BASE
                i = bisect.bisect_right(starts, offset) - 1
                if i < 0:
                    continue
                start, size, section_kind, statement = sections[i]
                if section_kind == kind and offset < start + size and statement not in seen:
                    seen.add(statement)
                    order[kind].append(statement)
    if not saw_entry:
        sys.exit(f"startup_order.py: {executable} did not run at the expected address")


def main():
    executables = [os.path.abspath(path) for path in sys.argv[1:]] or [
        os.path.abspath("build/oxtel-sdk-gen")]
    order, seen = {"text": [], "rodata": []}, set()
    for executable in executables:
        profile(executable, order, seen)

    print("# Input sections the start-up paths touch, in the order first touched;")
    print("# written by scripts/startup_order.py, read by cmake/StartupOrder.cmake.")
    for kind in ("text", "rodata"):
        for statement in order[kind]:
            print(kind, statement)


if __name__ == "__main__":
    main()
