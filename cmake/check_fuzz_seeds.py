#!/usr/bin/env python3
"""Fails when a fuzz target has no seeds, or seeds have no fuzz target.

usage: check_fuzz_seeds.py [--root DIR] [--plant NAME]... <fuzz target list>

The list is the build tree's fuzz_targets.txt (kzp_add_fuzz writes one line
per target: name, executable, work folder, seed folder, tab-separated). Every
target's seed folder, corpus/<name>/ beside the CMakeLists.txt that adds it,
must hold at least one file; and every corpus/<name>/ folder under the root
must be the seed folder of a listed target, or its seeds feed nothing (a
target renamed or moved without its seeds). Build trees (folders with a
CMakeCache.txt or a CMakeFiles folder) and hidden folders are not read.

--plant adds a target NAME whose seed folder does not exist, as if it were
listed: a case that plants one shows that the check refuses it.
"""
import os
import sys

DEFAULT_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_targets(list_path):
    targets = {}
    with open(list_path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 4:
                targets[fields[0]] = os.path.normpath(fields[3])
    return targets


def corpus_folders(root):
    for top, dirs, _ in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.isfile(os.path.join(top, d, "CMakeCache.txt"))
                         and not os.path.isdir(os.path.join(top, d, "CMakeFiles")))
        if os.path.basename(top) == "corpus":
            for d in dirs:
                yield os.path.normpath(os.path.join(top, d))
            dirs[:] = []


def check(root, targets):
    problems = []
    for name, seeds in sorted(targets.items()):
        files = [f for f in os.listdir(seeds) if os.path.isfile(os.path.join(seeds, f))] \
            if os.path.isdir(seeds) else []
        if not files:
            problems.append(f"{name}: no seeds in {os.path.relpath(seeds, root)}/")
    read = set(targets.values())
    for folder in corpus_folders(root):
        if folder not in read:
            problems.append(f"{os.path.relpath(folder, root)}/: seeds of no fuzz target")
    return problems


def main(argv):
    args = argv[1:]
    root = DEFAULT_ROOT
    plants = []
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--root" and args:
            root = args.pop(0)
        elif option == "--plant" and args:
            plants.append(args.pop(0))
        else:
            print(__doc__, file=sys.stderr)
            return 2
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.abspath(root)
    targets = read_targets(args[0])
    if not targets:
        print(f"{args[0]}: lists no fuzz target", file=sys.stderr)
        return 2
    for name in plants:
        targets[name] = os.path.join(root, "corpus", name)
    problems = check(root, targets)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"{len(targets)} fuzz targets, each with seeds; no seeds without a target")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
