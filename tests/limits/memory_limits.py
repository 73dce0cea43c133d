#!/usr/bin/env python3
"""Runs marl under address-space limits of 8 to 20 MB (ulimit -v).

Usage: memory_limits.py MARL_BINARY

Each input needs more memory than the smaller limits give: a header that
includes itself, many large macros, long lines and a very long name, and
4000 included files, each defining a macro. Under
every limit a run must end normally: status 0, or status 1 with a fatal
error as its last diagnostic ("Out of memory", or the limit the input runs
into first), and the output written before the failure delivered (a prefix
of the output without a limit). It must never end by a signal (an abort
from an uncaught allocation failure, say).

Limits under which marl cannot even start on an empty file (a sanitizer
build reserves far more address space) are passed over; when none is left
the test is skipped (status 77).
"""

import os
import resource
import subprocess
import sys
import tempfile

LIMITS_MB = range(8, 21)
SKIP = 77
ACCEPTED_FATALS = (
    b"Fatal error: Out of memory",
    b"Fatal error: Include files nested too deeply",
)


def write_inputs(d):
    def put(name, data):
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)

    put("empty.c", b"")
    put("self.h", b"x\n#include \"self.h\"\n")
    put("self.c", b"#include \"self.h\"\n")
    body = b"a" * 3000
    put("macros.c",
        b"".join(b"#define M%d(x) x %s%d x\n" % (i, body, i) for i in range(8000))
        + b"M1(y) M7999(z)\n")
    put("long.c", (b"x" * 50000 + b"\n") * 50 + b"y" * 12_000_000 + b"\n")
    os.mkdir(os.path.join(d, "inc"))
    for i in range(4000):
        put("inc/h%05d.h" % i, b"#define H%d %s\n" % (i, b"v" * 200))
    put("includes.c",
        b"".join(b"#include \"inc/h%05d.h\"\n" % i for i in range(4000)) + b"H1 H3999\n")
    return ["self.c", "macros.c", "long.c", "includes.c"]


def run(marl, d, name, limit_mb=None):
    def limit():
        if limit_mb is not None:
            size = limit_mb * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size, size))

    return subprocess.run([marl, name], cwd=d, capture_output=True,
                          preexec_fn=limit, timeout=120)


def last_head(stderr):
    heads = [l for l in stderr.split(b"\n") if l.startswith(b"marl: ")]
    return heads[-1] if heads else b""


def main():
    marl = os.path.abspath(sys.argv[1])
    problems = []
    with tempfile.TemporaryDirectory(prefix="marl-limits-") as d:
        inputs = write_inputs(d)
        usable = [mb for mb in LIMITS_MB if run(marl, d, "empty.c", mb).returncode == 0]
        if not usable:
            print("marl cannot start under any of the limits; skipped")
            return SKIP
        for name in inputs:
            full = run(marl, d, name)
            for mb in usable:
                r = run(marl, d, name, mb)
                where = "%s under %d MB" % (name, mb)
                if r.returncode < 0:
                    problems.append("%s: ended by signal %d: %r" % (where, -r.returncode, r.stderr[-300:]))
                    continue
                if r.returncode not in (0, 1):
                    problems.append("%s: status %d" % (where, r.returncode))
                    continue
                if r.returncode == 1 and not any(f in last_head(r.stderr) for f in ACCEPTED_FATALS):
                    problems.append("%s: status 1 without the fatal error: %r" % (where, r.stderr[-300:]))
                if not full.stdout.startswith(r.stdout):
                    problems.append("%s: output is not what the run without a limit wrote first" % where)
                if r.returncode == 0 and r.stdout != full.stdout:
                    problems.append("%s: status 0 with different output" % where)
        print("limits used: %s MB" % ", ".join(str(mb) for mb in usable))
    for p in problems:
        print("FAIL", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
