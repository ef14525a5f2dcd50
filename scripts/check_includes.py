#!/usr/bin/env python3
"""Checks the include structure of src/:

- every header under src/ is included by some file under src/ other than
  its own .cpp, so a unit nothing uses cannot hide;
- includes point one way: util/ includes neither host/ nor plugin/, host/
  does not include plugin/;
- no loop among the folders, nor among the rooms two levels down
  (host/plugin, host/cirrova, plugin/api, ...);
- only util/os/ includes the operating system's headers (<unistd.h>,
  <fcntl.h>, <sys/*.h>, <dlfcn.h>, <termios.h>, <signal.h>, <dirent.h>):
  everything else reaches the system through its interfaces.

Prints each finding and exits 1 when there is one. Usage: check_includes.py [SRC_DIR]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LAYERS = {"util": 0, "host": 1, "plugin": 2}
SYSTEM_INCLUDE = re.compile(
    r'^\s*#\s*include\s*<((?:unistd|fcntl|dlfcn|termios|signal|dirent)\.h|sys/[^>]+)>', re.M)
# The one folder that calls the operating system.
SYSTEM_FOLDER = "util/os/"


def layer(path):
    return LAYERS.get(path.split("/", 1)[0], 3)


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    files = {}
    problems = []
    for root, _, names in os.walk(src):
        for name in names:
            if name.endswith((".h", ".cpp")):
                full = os.path.join(root, name)
                rel = os.path.relpath(full, src).replace(os.sep, "/")
                with open(full, encoding="utf-8") as f:
                    text = f.read()
                files[rel] = [inc for inc in INCLUDE.findall(text) if inc.count("/")]
                if not rel.startswith(SYSTEM_FOLDER):
                    for header in SYSTEM_INCLUDE.findall(text):
                        problems.append(f"{rel}: includes <{header}>; the system is reached "
                                        f"through {SYSTEM_FOLDER}")
    included = {inc for rel, incs in files.items() for inc in incs
                if inc[:-2] != rel[:-4]}  # a unit's own .cpp does not count
    for rel in sorted(files):
        if rel.endswith(".h") and rel not in included:
            problems.append(f"{rel}: no file under src/ includes it")
    for rel, incs in files.items():
        for inc in incs:
            if inc in files and layer(inc) > layer(rel):
                problems.append(f"{rel}: includes {inc}, a layer above it")
    # Loops are looked for between the rooms two levels down (host/plugin and
    # host/cirrova, say) and between the folders themselves.
    for depth in (2, None):
        find_loops(files, depth, problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


def room(path, depth):
    parts = os.path.dirname(path).split("/")
    return "/".join(parts if depth is None else parts[:depth])


def find_loops(files, depth, problems):
    edges = {}
    for rel, incs in files.items():
        here = room(rel, depth)
        for inc in incs:
            there = room(inc, depth)
            if inc in files and there != here:
                edges.setdefault(here, set()).add(there)
    # Folder loops: depth-first search for a back edge.
    state, stack = {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                loop = stack[stack.index(nxt):] + [nxt]
                problems.append("include loop between folders: " + " -> ".join(loop))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node)


if __name__ == "__main__":
    sys.exit(main())
