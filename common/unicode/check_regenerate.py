#!/usr/bin/env python3
"""Regenerates the Unicode tables and compares them with the committed file.

Usage: check_regenerate.py <ucd dir> <committed .cpp> <scratch output .cpp>
Exit 77 (skipped) when the database folder is missing.
"""
import filecmp
import os
import subprocess
import sys

ucd, committed, scratch = sys.argv[1:4]
if not os.path.isfile(os.path.join(ucd, "UnicodeData.txt")):
    print("Unicode Character Database not found at %s: skipped" % ucd)
    sys.exit(77)
gen = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_unicode_tables.py")
subprocess.run([sys.executable, gen, ucd, scratch], check=True)
if not filecmp.cmp(committed, scratch, shallow=False):
    print("committed tables differ from the regenerated ones: %s vs %s" % (committed, scratch))
    sys.exit(1)
print("tables equal")
