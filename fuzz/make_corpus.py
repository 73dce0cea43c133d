#!/usr/bin/env python3
"""Builds the fuzzer's seed corpus from the golden cases.

Usage: make_corpus.py GOLDEN_DIR CORPUS_DIR

Every "--- file" section of every .case file under GOLDEN_DIR becomes one seed:
three option bytes (as fuzz_marl.cpp reads them, drawn from the case's args
line) followed by the file's content. Seeds longer than the fuzzer's -max_len
(4096) are left out; equal seeds are written once, named by their SHA-1.
"""

import hashlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "golden"))
import run_golden  # noqa: E402

MAX_LEN = 4096


def option_bytes(args):
    a = b = c = 0
    for arg in args:
        if len(arg) < 2 or arg[0] != "-":
            continue
        letter = arg[1].upper()
        a |= {"C": 1, "D": 2, "U": 4, "S": 8, "X": 16, "N": 32, "M": 64, "A": 128}.get(letter, 0)
        if letter == "X" and arg[2:3].isdigit():
            b |= int(arg[2]) & 3
        if letter == "E":
            c |= 1
        if letter == "I":
            c |= 4
    files = [x for x in args if not (x.startswith("-") and len(x) > 1)]
    if files and files[0].endswith(".cpp"):
        b |= 1 << 5
    elif files and files[0].endswith(".def"):
        b |= 2 << 5
    return bytes([a, b, c])


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    golden, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    paths = []
    for root, _, names in os.walk(golden):
        paths += [os.path.join(root, n) for n in sorted(names) if n.endswith(".case")]
    written = 0
    for path in sorted(paths):
        for case in run_golden.parse(path):
            prefix = option_bytes(case.args)
            for _, content in case.files:
                seed = prefix + content
                if len(seed) > MAX_LEN:
                    continue
                name = hashlib.sha1(seed).hexdigest()
                target = os.path.join(out, name)
                if not os.path.exists(target):
                    with open(target, "wb") as f:
                        f.write(seed)
                    written += 1
    print("%d new seeds in %s" % (written, out))


if __name__ == "__main__":
    main()
