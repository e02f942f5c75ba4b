#!/usr/bin/env python3
"""Fails when a folder of a stack includes a header of a higher folder.

usage: check_layering.py [--root DIR] [--plant FILE=INCLUDE]... <stack dir> <folder>...
       (folders lowest first, relative to <stack dir>; <stack dir> relative to
       the root, "." for the whole tree)

Every header and source under <stack dir> is read, except tests, fuzz targets
and benchmarks (which may use any layer) and the testdata and corpus
folders. An include "<stack dir>/<path>" (include paths are relative to the
root) must name a file of the same folder or of one listed before it.

A listed folder holds the files below it that no deeper listed folder holds;
"." holds the files directly in <stack dir>. A file, or an include under
<stack dir>, that no listed folder holds is refused too: a new folder has to
take its place in the stack. Build trees (folders with a CMakeCache.txt or a
CMakeFiles folder) and hidden folders are not read. For the whole tree only includes whose first
part is a folder of the root are checked (system and generated headers are
not).

--plant adds `#include "INCLUDE"` as a last line of FILE (relative to the
root), as if it were written there: a case that plants an upward include
shows that the stack refuses it.
"""
import functools
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
EXEMPT_SUFFIXES = ("_test.cpp", "_fuzz.cpp", "_bench.cpp")
SKIPPED_FOLDERS = ("testdata", "corpus")
DEFAULT_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@functools.lru_cache(maxsize=None)
def is_build_tree(path):
    # CMakeFiles/ appears first: a tree still being configured holds the
    # compiler's probe sources but no cache yet.
    return (os.path.isfile(os.path.join(path, "CMakeCache.txt"))
            or os.path.isdir(os.path.join(path, "CMakeFiles")))


class Stack:
    def __init__(self, root, stack_dir, folders):
        self.root = root
        self.dir = os.path.normpath(stack_dir)
        self.rank = {os.path.normpath(f): i for i, f in enumerate(folders)}

    def full(self, folder):
        if self.dir == ".":
            return folder
        return self.dir if folder == "." else f"{self.dir}/{folder}"

    def relative(self, path):
        """`path` (relative to the root) as a path inside the stack dir, or None."""
        path = os.path.normpath(path)
        if self.dir == ".":
            first = path.split("/", 1)[0]
            if "/" not in path or first.startswith("."):
                return None
            if not self.is_top_folder(first):
                return None
            return path
        if not path.startswith(self.dir + "/"):
            return None
        return path[len(self.dir) + 1:]

    @functools.lru_cache(maxsize=None)
    def is_top_folder(self, name):
        top = os.path.join(self.root, name)
        return os.path.isdir(top) and not is_build_tree(top)

    def folder_of(self, inner):
        """The listed folder holding `inner` (a path inside the stack dir), or None."""
        parts = inner.split("/")
        for n in range(len(parts) - 1, 0, -1):
            folder = "/".join(parts[:n])
            if folder in self.rank:
                return folder
        if len(parts) == 1 and "." in self.rank:
            return "."
        return None


def sources(stack):
    base = os.path.join(stack.root, stack.dir)
    for top, dirs, files in os.walk(base):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d not in SKIPPED_FOLDERS
                         and not is_build_tree(os.path.join(top, d)))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES) and not name.endswith(EXEMPT_SUFFIXES):
                yield os.path.relpath(os.path.join(top, name), stack.root)


def check(stack, plants):
    problems = []
    unread = set(plants)
    for folder in stack.rank:
        if not os.path.isdir(os.path.join(stack.root, stack.full(folder))):
            problems.append(f"{stack.full(folder)}: no such folder")
    for path in sources(stack):
        folder = stack.folder_of(os.path.relpath(path, stack.dir))
        if folder is None:
            problems.append(f"{path}: in no folder of the stack {stack.dir}")
            continue
        with open(os.path.join(stack.root, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        lines += [f'#include "{include}"' for include in plants.get(path, [])]
        unread.discard(path)
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            inner = stack.relative(m.group(1))
            if inner is None:
                continue
            target = stack.folder_of(inner)
            if target is None:
                problems.append(f"{path}:{number}: includes {m.group(1)}, which is in no folder of the stack")
            elif stack.rank[target] > stack.rank[folder]:
                problems.append(f"{path}:{number}: includes a higher folder "
                                f"({stack.full(target)}/ is above {stack.full(folder)}/)")
    for path in sorted(unread):
        problems.append(f"{path}: planted into a file the check does not read")
    return problems


def main(argv):
    args = argv[1:]
    root = DEFAULT_ROOT
    plants = {}
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--root" and args:
            root = args.pop(0)
        elif option == "--plant" and args and "=" in args[0]:
            path, include = args.pop(0).split("=", 1)
            if not os.path.isfile(os.path.join(root, path)):
                print(f"--plant: no file {path} in {root}", file=sys.stderr)
                return 2
            plants.setdefault(os.path.normpath(path), []).append(include)
        else:
            print(__doc__, file=sys.stderr)
            return 2
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    stack = Stack(root, args[0], args[1:])
    problems = check(stack, plants)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"stack {stack.dir}:", " <- ".join(args[1:]), "- no upward include")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
