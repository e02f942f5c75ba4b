#!/usr/bin/env python3
"""Fails when a folder of the core library includes a header of a higher one.

usage: check_layering.py <common dir> <folder>...   (folders lowest first)

Every header and library source (tests, fuzz targets and benchmarks may use
any layer) of each folder is read; an include "common/<folder>/..." must name
the same folder or one listed before it.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"common/([A-Za-z0-9_]+)/')
SKIP_SUFFIXES = ("_test.cpp", "_fuzz.cpp", "_bench.cpp")


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root, stack = argv[1], argv[2:]
    rank = {folder: i for i, folder in enumerate(stack)}
    problems = []
    for folder in stack:
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            problems.append(f"{folder}: no such folder in {root}")
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")) or name.endswith(SKIP_SUFFIXES):
                continue
            with open(os.path.join(path, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if target not in rank:
                        problems.append(f"common/{folder}/{name}:{number}: includes common/{target}/, "
                                        "which is not in the stack")
                    elif rank[target] > rank[folder]:
                        problems.append(f"common/{folder}/{name}:{number}: includes a higher folder "
                                        f"(common/{target}/ is above common/{folder}/)")
    for p in problems:
        print(p)
    if problems:
        return 1
    print("stack:", " <- ".join(stack), "- no upward include")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
