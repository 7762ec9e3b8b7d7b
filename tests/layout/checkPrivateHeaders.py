#!/usr/bin/env python3
"""Checks that no module reaches another module's private headers.

    checkPrivateHeaders.py --top TOP --build BUILD

Reads the compile commands of the build and fails when a source of the
tree outside tests/, fuzz/ and bench/ (and the build's generated sources)
is compiled with an include folder of the tree other than its own folder
and the public header folders: a module's private headers (*Int.h) are
reachable only from its own folder and its tests.
"""

import argparse
import json
import os
import shlex
import sys

PUBLIC = {"lib/include", "lib/public", "kvr/include", "kvr/role/vnc/include"}
TESTS = ("tests/", "fuzz/", "bench/")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--top", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    top = os.path.realpath(args.top)
    build = os.path.relpath(os.path.realpath(args.build), top)
    with open(os.path.join(args.build, "compile_commands.json")) as f:
        commands = json.load(f)

    bad = set()
    checked = 0
    for entry in commands:
        source = os.path.relpath(os.path.realpath(entry["file"]), top)
        if source.startswith(("..", build + "/")) or source.startswith(TESTS):
            continue
        # A module's source built into a test, fuzz target or benchmark is
        # that program's own compile, with that program's include folders.
        words = shlex.split(entry["command"])
        output = entry.get("output") or next(
            (words[i + 1] for i, w in enumerate(words[:-1]) if w == "-o"), "")
        if output.startswith(TESTS):
            continue
        checked += 1
        folders = [w[2:] for w in words if w.startswith("-I") and len(w) > 2]
        folders += [words[i + 1] for i, w in enumerate(words[:-1]) if w in ("-I", "-isystem")]
        for folder in folders:
            folder = os.path.relpath(os.path.realpath(
                os.path.join(entry["directory"], folder)), top)
            if folder.startswith(("..", build + "/")) or folder in PUBLIC:
                continue
            if folder == os.path.dirname(source) or not os.path.isdir(os.path.join(top, folder)):
                continue
            bad.add((os.path.dirname(source), folder))
    for module, folder in sorted(bad):
        print("%s is compiled with %s on its include path" % (module, folder))
    if bad:
        return 1
    print("%d sources, each reaching only its own folder and the public headers"
          % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
