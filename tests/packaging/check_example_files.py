#!/usr/bin/env python3
"""Checks that the golden case of the bundled help example carries exact copies
of the files in examples/help, in every case, and no file that is not there.

Usage: check_example_files.py SOURCE_DIR CASE_FILE
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "golden"))
import run_golden  # noqa: E402


def tree(source_dir, sub):
    files = {}
    for root, _, names in os.walk(os.path.join(source_dir, sub)):
        for n in names:
            full = os.path.join(root, n)
            rel = os.path.relpath(full, source_dir).replace(os.sep, "/")
            with open(full, "rb") as f:
                files[rel] = f.read()
    return files


def main():
    source_dir, case_file = sys.argv[1], sys.argv[2]
    wanted = tree(source_dir, os.path.join("examples", "help"))
    problems = []
    cases = run_golden.parse(case_file)
    if not cases:
        problems.append("no case in %s" % case_file)
    for case in cases:
        copies = dict(case.files)
        for name in sorted(set(wanted) | set(copies)):
            if name not in copies:
                problems.append("%s: %s is not copied" % (case.name, name))
            elif name not in wanted:
                problems.append("%s: %s is not in the source tree" % (case.name, name))
            elif copies[name] != wanted[name]:
                problems.append("%s: the copy of %s differs from the source tree" % (case.name, name))
    for p in problems:
        print(p)
    if not problems:
        print("the copies in %d case(s) match examples/help" % len(cases))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
