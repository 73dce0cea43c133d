#!/usr/bin/env python3
"""Builds driven by marl --deps rebuild when a header changes, and survive a
header that is deleted.

Usage: check_deps_build.py MARL [CMAKE]

Three real builds, each of a source that includes a header next to it, a
header found through -I, and a header whose directory and name hold a blank
and a "$": a Makefile that includes the dependency file, a build.ninja with
"depfile", and a CMake project with add_custom_command(... DEPFILE ...) built
by Ninja (when CMAKE is given and Ninja is there). CMake 3.25 reads the "$$"
of a dependency file and writes it back for Ninja as a lone "$", which Ninja
then cuts the name at, so the CMake build's odd header has no "$" in its name. After the first build a
second one has nothing to do; after a header changes the output is made again
and holds the new text; after an include and its header are removed the build
still goes through.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

ODD = "odd dir/cost$.h"
MAIN = """#include "local.h"
#include <lib.h>
#include "%s"
main text
"""
HEADERS = {
    "local.h": "local one\n",
    "inc/lib.h": "lib one\n",
    ODD: "odd one\n",
}


class Failure(Exception):
    pass


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=dict(os.environ, LC_ALL="C"))
    out = p.stdout.decode("latin-1")
    if p.returncode != 0:
        raise Failure("%s exited with %d:\n%s" % (" ".join(cmd), p.returncode, out))
    return out


def write(path, text, newer_than=None):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    while True:
        with open(path, "w") as f:
            f.write(text)
        # A change must leave the file newer than the output, whatever the
        # resolution of the file system's clock.
        if newer_than is None or os.stat(path).st_mtime_ns > os.stat(newer_than).st_mtime_ns:
            return
        time.sleep(0.01)


def read(path):
    with open(path) as f:
        return f.read()


def scenario(name, src, build, output, up_to_date, odd=ODD):
    """build() runs the build; up_to_date() says whether a build would do nothing."""
    headers = {(odd if n == ODD else n): t for n, t in HEADERS.items()}
    main_c = MAIN % odd
    write(os.path.join(src, "main.c"), main_c)
    for header, text in headers.items():
        write(os.path.join(src, header), text)
    build()
    text = read(output)
    for expected in ("local one", "lib one", "odd one", "main text"):
        if expected not in text:
            raise Failure("%s: the first build's output lacks %r:\n%s" % (name, expected, text))
    if not up_to_date():
        raise Failure("%s: a second build would do work" % name)
    for header, text in headers.items():
        changed = text.replace("one", "two")
        write(os.path.join(src, header), changed, newer_than=output)
        if up_to_date():
            raise Failure("%s: a change of %s does not make the output out of date" % (name, header))
        build()
        if changed.strip() not in read(output):
            raise Failure("%s: after a change of %s the output is not made again" % (name, header))
    # The include goes, and so does its header: the empty rules keep the build going.
    write(os.path.join(src, "main.c"), main_c.replace('#include "%s"\n' % odd, ""), newer_than=output)
    shutil.rmtree(os.path.join(src, "odd dir"))
    build()
    if "odd" in read(output):
        raise Failure("%s: the output still holds the removed header's text" % name)


def with_make(marl, root):
    src = os.path.join(root, "make")
    os.makedirs(src)
    write(os.path.join(src, "Makefile"),
          "out.i: main.c\n"
          "\t%s -Iinc --line-markers --deps=out.d main.c out.i\n"
          "-include out.d\n" % marl)
    scenario("make", src, lambda: run(["make", "-s"], src), os.path.join(src, "out.i"),
             lambda: subprocess.run(["make", "-q"], cwd=src).returncode == 0)


def with_ninja(marl, root):
    src = os.path.join(root, "ninja")
    os.makedirs(src)
    write(os.path.join(src, "build.ninja"),
          "rule marl\n"
          "  command = %s -Iinc --line-markers --deps=$out.d $in $out\n"
          "  depfile = $out.d\n"
          "  deps = gcc\n"
          "build out.i: marl main.c\n" % marl)
    scenario("ninja", src, lambda: run(["ninja"], src), os.path.join(src, "out.i"),
             lambda: "no work to do" in run(["ninja", "-n"], src))


def with_cmake(marl, cmake, root):
    src = os.path.join(root, "cmake-src")
    bin_dir = os.path.join(root, "cmake-build")
    write(os.path.join(src, "CMakeLists.txt"),
          "cmake_minimum_required(VERSION 3.20)\n"
          "project(deps_check NONE)\n"
          "set(out ${CMAKE_CURRENT_BINARY_DIR}/main.i)\n"
          "add_custom_command(OUTPUT ${out}\n"
          "  COMMAND %s -I${CMAKE_CURRENT_SOURCE_DIR}/inc --line-markers --deps=${out}.d\n"
          "          ${CMAKE_CURRENT_SOURCE_DIR}/main.c ${out}\n"
          "  MAIN_DEPENDENCY ${CMAKE_CURRENT_SOURCE_DIR}/main.c\n"
          "  DEPFILE ${out}.d\n"
          "  VERBATIM)\n"
          "add_custom_target(preprocessed ALL DEPENDS ${out})\n" % marl)

    def build():
        if not os.path.exists(os.path.join(bin_dir, "build.ninja")):
            run([cmake, "-G", "Ninja", "-S", src, "-B", bin_dir], root)
        run([cmake, "--build", bin_dir], root)

    scenario("cmake+ninja", src, build, os.path.join(bin_dir, "main.i"),
             lambda: "no work to do" in run(["ninja", "-n", "-C", bin_dir], root),
             odd="odd dir/cost.h")


def main():
    marl = os.path.abspath(sys.argv[1])
    cmake = sys.argv[2] if len(sys.argv) > 2 else None
    checks = []
    if shutil.which("make"):
        checks.append(("make", lambda root: with_make(marl, root)))
    if shutil.which("ninja"):
        checks.append(("ninja", lambda root: with_ninja(marl, root)))
        if cmake:
            checks.append(("cmake+ninja", lambda root: with_cmake(marl, cmake, root)))
    if not checks:
        print("neither make nor ninja is installed")
        return 77
    failed = False
    for name, check in checks:
        with tempfile.TemporaryDirectory(prefix="marl-deps-") as root:
            try:
                check(root)
                print("%s: rebuilt after each header change" % name)
            except Failure as e:
                print("FAIL %s" % e)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
