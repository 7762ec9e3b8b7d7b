#!/usr/bin/env python3
"""Checks that committed generated sources are what their generator makes now.

    checkGenerated.py --top TOP --generator GEN FILE...

Runs the generator GEN (relative to TOP) with --out into a temporary folder
and compares each FILE (relative to TOP) with the file of the same name it
wrote there. Prints a unified diff of each difference and exits 1 when a
committed file is stale or missing from the generator's output.
"""

import argparse
import difflib
import os
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--top", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tessil-generated-") as out:
        subprocess.run([sys.executable, os.path.join(args.top, args.generator),
                        "--out", out], check=True, stdout=subprocess.DEVNULL)
        stale = 0
        for name in args.files:
            made = os.path.join(out, os.path.basename(name))
            if not os.path.exists(made):
                print("%s: %s wrote no %s" % (name, args.generator, os.path.basename(made)))
                stale += 1
                continue
            with open(os.path.join(args.top, name)) as f:
                committed = f.readlines()
            with open(made) as f:
                fresh = f.readlines()
            if committed != fresh:
                print("%s differs from what %s makes now; rerun it:" % (name, args.generator))
                sys.stdout.writelines(difflib.unified_diff(
                    committed, fresh, name, "generated", n=1))
                stale += 1
        if stale:
            return 1
        print("%d file(s) current" % len(args.files))
        return 0


if __name__ == "__main__":
    sys.exit(main())
