#!/usr/bin/env python3
"""Fails when a library of the core stack needs a symbol only a higher one defines.

usage: check_link_layering.py <archive>...   (static libraries, lowest first)

Every undefined symbol of an archive must be defined by that archive, by one
listed before it, or outside the stack (C and C++ runtime, system libraries).
A symbol defined by a later archive of the list is an upward dependency, the
kind a link group would hide.
"""
import subprocess
import sys


def symbols(archive, flag):
    out = subprocess.run(["nm", flag, archive], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and not line.endswith(":"):
            names.add(parts[-1])
    return names


def main(argv):
    archives = argv[1:]
    if not archives:
        print(__doc__, file=sys.stderr)
        return 2
    defined = [symbols(a, "--defined-only") for a in archives]
    problems = []
    for i, archive in enumerate(archives):
        below = set().union(*defined[: i + 1])
        above = set().union(*defined[i + 1:]) if i + 1 < len(defined) else set()
        for name in sorted(symbols(archive, "--undefined-only") - below):
            if name in above:
                problems.append((archive, name))
    if problems:
        names = subprocess.run(["c++filt"], input="\n".join(n for _, n in problems), capture_output=True,
                               text=True).stdout.splitlines()
        for (archive, _), name in zip(problems, names):
            print(f"{archive}: needs {name} from a higher library")
        return 1
    print(len(archives), "libraries, no upward symbol")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
