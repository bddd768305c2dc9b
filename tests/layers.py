#!/usr/bin/env python3
"""Checks that the source folders are layers: an include names a file of
its own folder or of a folder in a lower layer, and the folders of one layer
include one another without a circle.

Usage: layers.py [SOURCE_ROOT]   (default: the folder above this script)
Exit status 1 with one line per fault."""
import os
import re
import sys

# The layers, lowest first. Folders of one layer may include one another
# where no circle results.
LAYERS = [
    ["foundation", "util"],
    ["values"],
    ["arrays"],
    ["objects"],
    ["frontend"],      # the compiler: it does not run code
    ["interpreter"],   # the byte-code run; it compiles at run time
    ["session"],
    ["builtins", "io", "numerics", "xml", "net", "db"],
    ["vocabulary"],
]

# Includes allowed to point up, as (from folder, to folder): reason. Add one
# only with its reason.
EXCEPTIONS = {
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"')


def layer_of():
    return {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}


def includes(root, rank):
    """(from folder, file, line number, to folder, header) of every include
    of a project header."""
    for folder in rank:
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) in rank:
                        yield folder, name, number, m.group(1), m.group(2)


def circle(edges):
    """A circle of the folder graph as a list of folders, or None."""
    state = {}

    def visit(node, path):
        state[node] = 1
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path + [nxt])
                if found:
                    return found
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    rank = layer_of()
    faults = []
    edges = {}
    for folder, name, number, target, header in includes(root, rank):
        if target == folder or (folder, target) in EXCEPTIONS:
            continue
        if rank[target] > rank[folder]:
            faults.append(f"{folder}/{name}:{number}: includes {target}/{header}, a higher layer")
        edges.setdefault(folder, set()).add(target)
    found = circle(edges)
    if found:
        faults.append("include circle between folders: " + " -> ".join(found))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
