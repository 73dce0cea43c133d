#!/usr/bin/env python3
"""Differential check of marl against a C99 preprocessor (cpp -P -undef).

Usage: check_cpp.py MARL_BINARY CORPUS_DIR

Every .c file of CORPUS_DIR (real-looking DOS sources: // comments after code
and directives, headers that end without a line end, CR-LF headers, UTF-8 and
CP437 bytes in macro bodies, negative constants after a minus) is run through
marl and through cpp, which is given the names marl predefines for its
target. Both outputs are cut into C tokens, white space ignored, and compared.

A difference passes only when it is one of INTENDED_DIFFERENCES below, each
named by the behaviour of marl that causes it; every one of them must still be
seen, so that the table stays true. Anything else fails the check. The figures
(inputs, tokens compared, differences by name) are printed at the end.

Exit status: 0 when every difference is intended, 1 otherwise, 77 when no
cpp is installed (the test is then reported as skipped).
"""

import difflib
import os
import re
import shutil
import subprocess
import sys

# What marl predefines for its target (besides __LINE__, __FILE__, __DATE__
# and __TIME__, which cpp has too).
TARGET_NAMES = ["M_I86SM=1", "SPTR=1", "I8086=1", "MSDOS=1", "CL=1", "ASCII=1", "__QMV__=0x210"]

PUNCTUATORS = sorted(
    """... <<= >>= -> ++ -- << >> <= >= == != && || *= /= %= += -= &= ^= |= ## <: :> <% %>
    [ ] ( ) { } . & * + - ~ ! / % < > ^ | ? : ; = , #""".split(),
    key=len,
    reverse=True,
)

TOKEN = re.compile(
    rb"""
    (?P<space>[ \t\r\n\v\f]+)
  | (?P<name>[A-Za-z_$\x80-\xff][A-Za-z0-9_$\x80-\xff]*)
  | (?P<number>\.?[0-9](?:[eEpP][+-]|[0-9A-Za-z_.])*)
  | (?P<string>"(?:\\.|[^"\\\n])*"?)
  | (?P<char>'(?:\\.|[^'\\\n])*'?)
  | (?P<punct>%s)
  | (?P<other>.)
    """
    % b"|".join(re.escape(p.encode()) for p in PUNCTUATORS),
    re.X | re.S,
)


def tokens(text):
    """The C tokens of a text, white space dropped."""
    out = []
    for m in TOKEN.finditer(text):
        if m.lastgroup != "space":
            out.append(m.group())
    return out


def is_string(token):
    return token.startswith(b'"') and token.endswith(b'"') and len(token) >= 2


def unquoted(pattern):
    """marl writes a text of the shape of a string literal of cpp's, without its
    quotes (the two runs may read the clock a second apart)."""
    shape = re.compile(pattern)

    def test(marl, cpp):
        return (len(cpp) == 1 and is_string(cpp[0]) and shape.fullmatch(cpp[0][1:-1]) is not None
                and len(tokens(cpp[0][1:-1])) == len(marl)
                and shape.fullmatch(b" ".join(marl).replace(b" : ", b":")) is not None)

    return test


def exactly(marl_text, cpp_text):
    return lambda marl, cpp: marl == tokens(marl_text) and cpp == tokens(cpp_text)


# The differences marl is built to have. Each entry: the name of the
# behaviour, the input it shows in, and a test of the two token slices
# (marl's, cpp's) that differ.
INTENDED_DIFFERENCES = [
    (
        "apostrophe as a letter: prose opens no character constant, so the words "
        "after it still expand",
        "on_purpose.c",
        exactly(b"'s FINE to read.", b"'s fine to read."),
    ),
    (
        "16-bit #if: 40000 wraps to a negative value",
        "on_purpose.c",
        exactly(b"narrow", b"wide"),
    ),
    (
        "no argument pre-expansion: the sides of ## are rescanned one by one",
        "on_purpose.c",
        exactly(b"x2", b"xy"),
    ),
    ("unquoted __DATE__", "on_purpose.c", unquoted(rb"[A-Z][a-z]{2} \d\d \d{4}")),
    ("unquoted __TIME__", "on_purpose.c", unquoted(rb"\d\d:\d\d:\d\d")),
    (
        "a backslash that ends an expansion is joined with the line end after "
        "the macro name: the reader reads a continuation across frame ends",
        "unzip.c",
        exactly(b"UTILpath", b"UTIL \\ path"),
    ),
]


def run(argv, cwd):
    return subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def differences(a, b):
    """The slices where token lists a and b differ, as pairs."""
    matcher = difflib.SequenceMatcher(None, a, b, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag != "equal":
            yield a[i1:i2], b[j1:j2]


def show(slice_):
    return " ".join(t.decode("latin-1") for t in slice_) or "(nothing)"


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    marl = os.path.abspath(sys.argv[1])
    corpus = os.path.abspath(sys.argv[2])
    cpp = shutil.which("cpp")
    if cpp is None:
        print("no cpp installed: skipped")
        return 77
    inputs = sorted(f for f in os.listdir(corpus) if f.endswith(".c"))
    failures = []
    seen = {name: 0 for name, _, _ in INTENDED_DIFFERENCES}
    total_tokens = 0
    for name in inputs:
        mine = run([marl, name], corpus)
        theirs = run([cpp, "-P", "-undef"] + ["-D" + d for d in TARGET_NAMES] + [name], corpus)
        if theirs.returncode != 0:
            failures.append("%s: cpp failed:\n%s" % (name, theirs.stderr.decode("latin-1")))
            continue
        if mine.returncode != 0:
            failures.append("%s: marl failed:\n%s" % (name, mine.stderr.decode("latin-1")))
            continue
        a, b = tokens(mine.stdout), tokens(theirs.stdout)
        total_tokens += len(b)
        print("%s: %d tokens from marl, %d from cpp" % (name, len(a), len(b)))
        for ours, peer in differences(a, b):
            for label, where, test in INTENDED_DIFFERENCES:
                if where == name and test(ours, peer):
                    seen[label] += 1
                    print("  intended: %s\n    marl: %s\n    cpp:  %s" % (label, show(ours), show(peer)))
                    break
            else:
                failures.append("%s: unexplained difference\n    marl: %s\n    cpp:  %s" %
                                (name, show(ours), show(peer)))
    for label, count in seen.items():
        if count == 0:
            failures.append("intended difference not seen: %s" % label)
    print("%d inputs, %d tokens of cpp output compared, %d intended differences" %
          (len(inputs), total_tokens, sum(seen.values())))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
