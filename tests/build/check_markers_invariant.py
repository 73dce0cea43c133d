#!/usr/bin/env python3
"""With --line-markers the output is the usual output with whole #line lines
put in, and nothing else changes.

Usage: check_markers_invariant.py MARL GOLDEN_DIR

Every case of the golden tables is run twice, as it stands and with
--line-markers; standard output and every file left in the directory, with
their "#line " lines taken out, must be the same, and so must the diagnostics
and the exit status. Left out: cases whose run needs a signal or a special
standard output or input or checks after the run (a FIFO read in the
background), cases whose expected output is a pattern (it is not the same from
run to run), the cases of the clock, and runs that fail to write
their output (where the failure falls depends on the size of the output).
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "golden"))
import run_golden  # noqa: E402

LEFT_OUT_FILES = {"date_time.case"}
WRITE_FAILURES = (b"Can't write output file", b"No space left on device")


def without_markers(data):
    return b"".join(l for l in data.splitlines(True) if not l.startswith(b"#line "))


def run(marl, case, extra, tmp):
    env, stdin = run_golden.prepare_case(case, tmp)
    p = subprocess.run([marl] + extra + case.args, cwd=tmp, env=env, input=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=run_golden.TIMEOUT)
    # The directory's name shows in #item records and messages.
    mask = lambda data: data.replace(os.path.realpath(tmp).encode(), b"@").replace(
        tmp.encode(), b"@")
    files = {}
    for root, _, names in os.walk(tmp):
        for n in names:
            full = os.path.join(root, n)
            if os.path.islink(full) or not os.path.isfile(full):
                continue
            with open(full, "rb") as f:
                files[os.path.relpath(full, tmp)] = mask(without_markers(f.read()))
    return mask(without_markers(p.stdout)), mask(p.stderr), p.returncode, files


def main():
    marl = os.path.abspath(sys.argv[1])
    paths = []
    for root, _, names in os.walk(sys.argv[2]):
        paths += [os.path.join(root, n) for n in sorted(names)
                  if n.endswith(".case") and n not in LEFT_OUT_FILES]
    compared = 0
    failed = 0
    for path in sorted(paths):
        for case in run_golden.parse(path):
            if (case.signal is not None or case.stdout_append or case.stdout_closed or
                    case.stdin_file or case.after or
                    any(regex for _, regex in case.expect.values())):
                continue
            with tempfile.TemporaryDirectory(prefix="marl-plain-") as a, \
                    tempfile.TemporaryDirectory(prefix="marl-marked-") as b:
                plain = run(marl, case, [], a)
                if any(w in plain[1] for w in WRITE_FAILURES):
                    continue
                marked = run(marl, case, ["--line-markers"], b)
            compared += 1
            names = ("standard output", "standard error", "exit status", "files")
            differ = [n for n, x, y in zip(names, plain, marked) if x != y]
            if differ:
                failed += 1
                print("FAIL %s (%s): %s differ" % (case.name, case.origin, ", ".join(differ)))
    print("%d of %d cases the same with --line-markers" % (compared - failed, compared))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
