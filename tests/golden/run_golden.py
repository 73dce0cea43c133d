#!/usr/bin/env python3
"""Black-box golden cases for marl.

Usage: run_golden.py MARL_BINARY CASE_FILE_OR_DIR...

A .case file holds a table of cases. Each case runs the real binary in a fresh
temporary directory and compares standard output, standard error, the exit
status and any files named, byte for byte.

Format (lines outside a case are comments):

    === name of the case
    args: -DX=1 in.c out.txt      command-line arguments, split like a shell
    env: INCLUDE=C:\\INC;;         an environment variable (repeatable)
    setup: chmod 000 x.h          a shell command run in the directory first
    stdin-from: in.c              feed a file of the directory as standard input
    stdin-file: in.c              standard input is that file itself, opened
                                  for reading (not a pipe fed from it)
    stdout-append: in.c           standard output is a file of the directory,
                                  opened for appending (as with >>)
    stdout-pipe: closed           standard output is a pipe nobody reads: its
                                  reading end is closed before the run
    signal: TERM                  standard input is a pipe that stays open once
                                  the stdin section is written; when the run
                                  has read all of it and waits for more, it
                                  gets the signal (status -15: killed by it)
    only: in.c out.txt            the directory holds exactly these names
                                  after the run (no stray file)
    after: test -L link.txt       a shell command run in the directory after
                                  the run; it must succeed (repeatable)
    --- file in.c                 a file created before the run (parents too)
    ...content...
    --- dir inc                   an empty directory
    --- stdin                     standard input (default: empty)
    --- stdout                    expected standard output (default: empty)
    --- stderr                    expected standard error (default: empty)
    --- status                    expected exit status (default: 0)
    --- file-after out.txt        expected content of a file after the run
    absent: out.txt               a file that must not exist after the run

A section runs to the next "---" header, "===" line or the end of the file.
Its content is its lines, each ending in a newline. Blank lines at the end of
a section that a "===" line or the end of the file closes are separators, not
content; to keep them, close the section with a "--- end" line. Modifiers after a
section header:
    noeol   the last newline of the section is not part of the content
    py      the content is a Python expression giving bytes or str
            (str is encoded as latin-1), e.g.  b"a" * 10000000
    re      (expected sections) the content is a regular expression that
            must match the whole output, decoded as latin-1
Inside plain content, {{XX}} stands for the byte with hex value XX, so
NUL ({{00}}), CR ({{0d}}), marks ({{1e}}) and bytes 0x80-0xFF can be written;
{{{{}} stands for "{{" itself. A line that must begin with "---" or "==="
is written with {{2d}}-- or {{3d}}==.
"""

import fcntl
import os
import re
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

ESCAPE = re.compile(rb"\{\{([0-9a-fA-F]{2}|\{\{)\}\}")
TIMEOUT = 120


def unescape(data):
    def repl(m):
        g = m.group(1)
        if g == b"{{":
            return b"{{"
        return bytes([int(g, 16)])

    return ESCAPE.sub(repl, data)


class Case:
    def __init__(self, name, origin):
        self.name = name
        self.origin = origin
        self.args = []
        self.env = {}
        self.setup = []
        self.stdin_from = None
        self.files = []        # (name, bytes)
        self.dirs = []
        self.stdin = b""
        self.expect = {}       # "stdout"/"stderr" -> (bytes, regex?)
        self.status = 0
        self.files_after = []  # (name, bytes, regex?)
        self.absent = []
        self.stdin_file = None
        self.stdout_append = None
        self.stdout_closed = False
        self.signal = None
        self.only = None
        self.after = []


def section_content(lines, modifiers):
    data = b"".join(lines)
    if "py" in modifiers:
        value = eval(data.decode("utf-8"), {"__builtins__": __builtins__})
        if isinstance(value, str):
            value = value.encode("latin-1")
        return value
    if "noeol" in modifiers and data.endswith(b"\n"):
        data = data[:-1]
    return unescape(data)


def parse(path):
    with open(path, "rb") as f:
        raw = f.read().split(b"\n")
    # split() leaves an empty last item for a final newline
    lines = [l + b"\n" for l in raw[:-1]] + ([raw[-1]] if raw[-1] else [])
    cases = []
    case = None
    section = None  # (kind, arg, modifiers, lines, lineno)

    def close_section(trim=False):
        nonlocal section
        if section is None:
            return
        kind, arg, mods, body, lineno = section
        if trim:
            while body and body[-1].strip(b"\r\n") == b"" and body[-1] in (b"\n", b""):
                body.pop()
        section = None
        content = section_content(body, mods)
        where = "%s:%d" % (path, lineno)
        if kind == "file":
            case.files.append((arg, content))
        elif kind == "dir":
            case.dirs.append(arg)
        elif kind == "stdin":
            case.stdin = content
        elif kind in ("stdout", "stderr"):
            case.expect[kind] = (content, "re" in mods)
        elif kind == "status":
            case.status = int(content.strip() or b"0")
        elif kind == "file-after":
            case.files_after.append((arg, content, "re" in mods))
        else:
            raise SystemExit("%s: unknown section %r" % (where, kind))

    for lineno, line in enumerate(lines, 1):
        text = line.rstrip(b"\n")
        if text.startswith(b"=== "):
            close_section(trim=True)
            case = Case(text[4:].decode("utf-8").strip(), "%s:%d" % (path, lineno))
            cases.append(case)
            continue
        if case is None:
            continue
        if text == b"--- end":
            close_section()
            continue
        if text.startswith(b"--- "):
            close_section()
            words = text[4:].decode("utf-8").split()
            kind = words[0]
            arg = None
            rest = words[1:]
            if kind in ("file", "dir", "file-after"):
                arg = rest[0]
                rest = rest[1:]
            section = (kind, arg, set(rest), [], lineno)
            continue
        if section is not None:
            section[3].append(line)
            continue
        s = text.decode("utf-8")
        if not s.strip() or s.startswith("#"):
            continue
        key, _, value = s.partition(":")
        value = value.strip()
        if key == "args":
            case.args = shlex.split(value)
        elif key == "env":
            k, _, v = value.partition("=")
            case.env[k] = v
        elif key == "setup":
            case.setup.append(value)
        elif key == "stdin-from":
            case.stdin_from = value
        elif key == "absent":
            case.absent.append(value)
        elif key == "stdin-file":
            case.stdin_file = value
        elif key == "stdout-append":
            case.stdout_append = value
        elif key == "stdout-pipe" and value == "closed":
            case.stdout_closed = True
        elif key == "signal":
            case.signal = getattr(signal, "SIG" + value)
        elif key == "only":
            case.only = sorted(value.split())
        elif key == "after":
            case.after.append(value)
        else:
            raise SystemExit("%s:%d: unknown line %r" % (path, lineno, s))
    close_section(trim=True)
    return cases


def show(data, limit=600):
    r = repr(data)
    return r if len(r) <= limit else r[:limit] + "...(%d bytes)" % len(data)


def compare(label, actual, expected, regex):
    if regex:
        text = actual.decode("latin-1")
        if re.fullmatch(expected.decode("latin-1"), text, re.S):
            return None
        return "%s does not match /%s/\n  actual:   %s" % (label, expected.decode("latin-1"), show(actual))
    if actual == expected:
        return None
    i = 0
    while i < min(len(actual), len(expected)) and actual[i] == expected[i]:
        i += 1
    lo = max(0, i - 40)
    return "%s differs at byte %d\n  expected: %s\n  actual:   %s" % (
        label, i, show(expected[lo:i + 80]), show(actual[lo:i + 80]))


def write_tree(tmp, dirs, files):
    """Creates the directories and the (name, content) files under tmp."""
    for d in dirs:
        os.makedirs(os.path.join(tmp, d), exist_ok=True)
    for name, content in files:
        full = os.path.join(tmp, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)


def prepare_case(case, tmp):
    """Creates the case's files in tmp and runs its setup; returns the
    environment and the standard input for the run."""
    write_tree(tmp, case.dirs, case.files)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "LC_ALL": "C"}
    for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if k in os.environ:
            env[k] = os.environ[k]
    env.update(case.env)
    for cmd in case.setup:
        subprocess.run(cmd, shell=True, cwd=tmp, env=env, check=True)
    stdin = case.stdin
    if case.stdin_from:
        with open(os.path.join(tmp, case.stdin_from), "rb") as f:
            stdin = f.read()
    return env, stdin


def run_case(marl, case):
    with tempfile.TemporaryDirectory(prefix="marl-golden-") as tmp:
        env, stdin = prepare_case(case, tmp)
        wrapper = shlex.split(os.environ.get("MARL_WRAPPER", ""))
        command = wrapper + [marl] + case.args
        try:
            if case.signal is not None:
                p = run_signalled(command, tmp, env, stdin, case.signal)
            elif case.stdout_append or case.stdout_closed or case.stdin_file:
                p = run_redirected(command, tmp, env, stdin, case)
            else:
                p = subprocess.run(command, cwd=tmp, env=env, input=stdin,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return ["timed out after %d s" % TIMEOUT]
        problems = []
        for label, actual in (("stdout", p.stdout), ("stderr", p.stderr)):
            expected, regex = case.expect.get(label, (b"", False))
            err = compare(label, actual, expected, regex)
            if err:
                problems.append(err)
        if p.returncode != case.status:
            problems.append("status %d, expected %d" % (p.returncode, case.status))
        for name, expected, regex in case.files_after:
            full = os.path.join(tmp, name)
            if not os.path.exists(full):
                problems.append("file %s missing after the run" % name)
                continue
            with open(full, "rb") as f:
                err = compare("file " + name, f.read(), expected, regex)
            if err:
                problems.append(err)
        for name in case.absent:
            if os.path.lexists(os.path.join(tmp, name)):
                problems.append("file %s exists after the run" % name)
        if case.only is not None and sorted(os.listdir(tmp)) != case.only:
            problems.append("the directory holds %s, expected %s" % (sorted(os.listdir(tmp)), case.only))
        for cmd in case.after:
            if subprocess.run(cmd, shell=True, cwd=tmp, env=env).returncode != 0:
                problems.append("after the run, this failed: %s" % cmd)
        return problems


def run_redirected(command, tmp, env, stdin, case):
    """Runs with standard output on a file of the directory or a closed pipe,
    or standard input on a file."""
    out = subprocess.PIPE
    if case.stdout_closed:
        reader, out = os.pipe()
        os.close(reader)
    elif case.stdout_append:
        out = os.open(os.path.join(tmp, case.stdout_append), os.O_WRONLY | os.O_APPEND | os.O_CREAT)
    stdin_fd = None
    if case.stdin_file:
        stdin_fd = os.open(os.path.join(tmp, case.stdin_file), os.O_RDONLY)
    try:
        p = subprocess.run(command, cwd=tmp, env=env, stdin=stdin_fd,
                           input=None if stdin_fd is not None else stdin, stdout=out,
                           stderr=subprocess.PIPE, timeout=TIMEOUT)
    finally:
        if out != subprocess.PIPE:
            os.close(out)
        if stdin_fd is not None:
            os.close(stdin_fd)
    if p.stdout is None:
        p.stdout = b""
    return p


def run_signalled(command, tmp, env, stdin, signum):
    """Feeds stdin through a pipe left open, waits until the run has read all
    of it and sleeps in a read, then sends the signal."""
    # A signal ignored where the tests run (SIGINT in a background job) would
    # stay ignored in marl, which keeps an ignored signal ignored.
    p = subprocess.Popen(command, cwd=tmp, env=env, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         preexec_fn=lambda: signal.signal(signum, signal.SIG_DFL))
    p.stdin.write(stdin)
    p.stdin.flush()
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline and p.poll() is None and not waits_for_input(p):
        time.sleep(0.01)
    if p.poll() is None:
        p.send_signal(signum)
    out, err = p.communicate(timeout=TIMEOUT)
    return subprocess.CompletedProcess(command, p.returncode, out, err)


def waits_for_input(p):
    """Whether p has drained its standard input pipe and sleeps."""
    buf = fcntl.ioctl(p.stdin.fileno(), termios.FIONREAD, b"\0\0\0\0")
    if struct.unpack("i", buf)[0] != 0:
        return False
    try:
        with open("/proc/%d/stat" % p.pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state == "S"


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    marl = os.path.abspath(sys.argv[1])
    paths = []
    for arg in sys.argv[2:]:
        if os.path.isdir(arg):
            for root, _, names in os.walk(arg):
                paths += [os.path.join(root, n) for n in sorted(names) if n.endswith(".case")]
        else:
            paths.append(arg)
    failed = 0
    total = 0
    for path in sorted(paths):
        for case in parse(path):
            total += 1
            problems = run_case(marl, case)
            if problems:
                failed += 1
                print("FAIL %s (%s)" % (case.name, case.origin))
                for pr in problems:
                    print("  " + pr.replace("\n", "\n  "))
    print("%d of %d golden cases passed" % (total - failed, total))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
