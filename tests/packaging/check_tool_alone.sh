#!/usr/bin/env bash
# Building marl needs only CMake and a C++ compiler: configured as if neither
# GoogleTest nor Python 3 were installed, the configure step says which tests
# are off and why, marl is built and runs, and the test list holds no unit
# test, golden case or other test written in Python.
# Usage: check_tool_alone.sh SOURCE_DIR CMAKE CTEST GENERATOR CXX_COMPILER
set -euo pipefail
source=$1
cmake=$2
ctest=$3
generator=$4
cxx=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

"$cmake" -S "$source" -B "$tmp/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON \
  >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; echo "FAIL: the configure step failed"; exit 1; }
# CMake wraps the text of a warning; join it again before looking at it.
said=$(tr -s ' \n' ' ' <"$tmp/configure.log")
for text in "GoogleTest was not found, so the unit tests (tests/unit) are off; marl is built" \
  "Python 3 was not found, so the golden and structure tests"; do
  [[ "$said" == *"$text"* ]] || fail "the configure step does not say '$text'"
done

"$cmake" --build "$tmp/build" -j 4 >"$tmp/build.log" 2>&1 ||
  { cat "$tmp/build.log"; echo "FAIL: the build failed"; exit 1; }
printf '#define WHO world\nhello WHO\n' >"$tmp/in.txt"
got=$(cd "$tmp" && "$tmp/build/marl" in.txt) || fail "the built marl failed"
[ "$got" = "hello world" ] || fail "the built marl wrote '$got'"
[ ! -e "$tmp/build/tests/marl_unit" ] || fail "the unit tests were built"

"$ctest" --test-dir "$tmp/build" -N >"$tmp/tests" 2>&1 || fail "ctest -N failed"
grep -q 'packaging/install' "$tmp/tests" || fail "the packaging tests are missing: $(cat "$tmp/tests")"
grep -E 'golden/|structure/|example_files|\.[A-Za-z]+$' "$tmp/tests" &&
  fail "tests that need GoogleTest or Python are listed"

[ "$status" -eq 0 ] && echo "marl builds without GoogleTest and Python, and the configure step says why tests are off"
exit "$status"
