#!/usr/bin/env python3
"""A C compiler reading the output of marl --line-markers names the source lines.

Usage: check_line_markers.py MARL CC

Sources with includes, skipped blocks, directives, continued lines, comments
and macro calls over several lines hold undeclared names err_*; each is
expected to be reported by the compiler at the file and line where it stands
in the source. The input is given both by a relative and by an absolute name,
as build tools pass it, and once more with the comments kept (-C). Without the marker lines the output is the usual one.
"""

import os
import re
import subprocess
import sys
import tempfile

SOURCES = {
    "main.c": r'''#include "inc/defs.h"
#include <lib.h>
int first = err_main_first;
#define ADD(a, b) ((a) + \
                   (b))
#ifdef NOT_DEFINED
int skipped = 1;
#else
int kept = err_main_else;
#endif

    #if 0
    int more_skipped;
    #endif
int sum = ADD(err_main_call_a,
              2);
int after_call = err_main_after_call;
/* a comment
   over three
   lines */ int after_comment = err_main_after_comment;
#define NOTHING
#define NOTHING_MORE
  /* a comment /* with an opener inside
  */ /* and a second one
  */ int after_comments = err_main_after_comments;
int joined = err_main_joined + \
    1;
int after_joined = err_main_after_joined;
#pragma err_main_pragma
int after_pragma = err_main_after_pragma;
#include "inc/defs.h"
int after_second_include = err_main_after_second;
#line 500 "renamed.c"
int renumbered = err_renamed_500;
''',
    "inc/defs.h": r'''
#ifndef DEFS_H_ONCE_MORE
int in_defs = err_defs_3;
#endif
#include "more.h"
int back_in_defs = err_defs_6;
''',
    "inc/more.h": r'''int in_more = err_more_1;



int later_in_more = err_more_5;
''',
    "sys/lib.h": r'''// a line comment only
int in_lib = err_lib_2;
''',
}

DIAGNOSTIC = re.compile(
    r"^(.*?):(\d+):(?:\d+:)? (?:error: '|warning: ignoring '#pragma )(err_\w+)", re.M)


def expected_places(root, renamed):
    places = {}
    for name, text in SOURCES.items():
        for number, line in enumerate(text.split("\n"), 1):
            for ident in re.findall(r"\berr_\w+", line):
                places.setdefault(ident, set())
                places[ident].add((name, number))
    # After "#line 500" the name and number are those the directive gives.
    places["err_renamed_500"] = {(renamed, 500)}
    return places


def run(cmd, cwd, check=True):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=dict(os.environ, LC_ALL="C"))
    if check and p.returncode != 0:
        raise SystemExit("FAIL: %s exited with %d\n%s" % (cmd, p.returncode, p.stderr.decode()))
    return p


def check(marl, cc, root, input_name, strip_prefix, options):
    p = run([marl, "-Isys", "-Iinc", "--line-markers"] + options + [input_name, "out.i"], root)
    with open(os.path.join(root, "out.i"), "rb") as f:
        marked = f.read()
    plain_run = run([marl, "-Isys", "-Iinc"] + options + [input_name, "plain.i"], root)
    with open(os.path.join(root, "plain.i"), "rb") as f:
        plain = f.read()
    problems = []
    stripped = b"".join(l for l in marked.splitlines(True) if not l.startswith(b"#line "))
    if stripped != plain:
        problems.append("without its #line lines the output differs from the usual output")
    if p.stderr != plain_run.stderr:
        problems.append("diagnostics differ with --line-markers")
    c = run([cc, "-fsyntax-only", "-Wunknown-pragmas", "-x", "c", "out.i"], root, check=False)
    found = {}
    for file, line, ident in DIAGNOSTIC.findall(c.stderr.decode("latin-1")):
        if file.startswith(strip_prefix):
            file = file[len(strip_prefix):]
        found.setdefault(ident, set()).add((file, int(line)))
    expected = expected_places(root, "renamed.c")
    for ident, places in sorted(expected.items()):
        # A header included twice reports its names twice, at the same place.
        if found.get(ident) != places:
            problems.append("%s: expected at %s, the compiler says %s"
                            % (ident, sorted(places), sorted(found.get(ident, []))))
    for ident in sorted(set(found) - set(expected)):
        problems.append("%s reported but not expected" % ident)
    return problems


def main():
    marl, cc = os.path.abspath(sys.argv[1]), sys.argv[2]
    failed = False
    with tempfile.TemporaryDirectory(prefix="marl-markers-") as tmp:
        root = os.path.realpath(tmp)
        for name, text in SOURCES.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        runs = [("main.c", "", []), (os.path.join(root, "main.c"), root + "/", []),
                # Kept comments over several lines, before text on their last line.
                ("main.c", "", ["-C"])]
        for input_name, prefix, options in runs:
            problems = check(marl, cc, root, input_name, prefix, options)
            for pr in problems:
                print("FAIL (input %s %s): %s" % (input_name, " ".join(options), pr))
            failed = failed or bool(problems)
    if not failed:
        print("the compiler names the source line of every error")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
