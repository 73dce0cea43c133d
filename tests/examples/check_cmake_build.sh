#!/usr/bin/env bash
# The examples build with CMake through marl (examples/CMakeLists.txt), with
# the generator given (Ninja, Unix Makefiles), in a copy of the examples: the
# DOS program runs and the help editions hold their text; a second build does
# nothing; after a header of the program or a file the help includes changes,
# exactly the outputs that read it are made again and show the change; merging
# a header into its user and deleting it rebuilds the program, and later
# builds succeed.
# Usage: check_cmake_build.sh SOURCE_DIR MARL CMAKE GENERATOR
set -euo pipefail
source=$1
marl=$(realpath "$2")
cmake=$3
generator=$4
. "$(dirname "$0")/common.sh"

src="$tmp/examples"
build="$tmp/build"
cp -r "$source/examples" "$src"
"$cmake" -S "$src" -B "$build" -G "$generator" -DMARL="$marl" >"$tmp/configure.log" 2>&1 ||
  { cat "$tmp/configure.log"; echo "FAIL: the configure step failed"; exit 1; }

outputs=(main.dos.c tinyedit guide.hlp guide.prn)
# build WANT...: build, and the outputs made again (newer than a stamp taken
# before, with the clock's step on both sides) must be exactly WANT.
build() {
  local want="$*" made=()
  edit touch "$tmp/stamp"
  sleep 0.05
  if ! "$cmake" --build "$build" >"$tmp/build.log" 2>&1; then
    cat "$tmp/build.log"
    fail "the build failed (expected to make: ${want:-nothing})"
    return
  fi
  for out in "${outputs[@]}"; do
    [ "$build/$out" -nt "$tmp/stamp" ] && made+=("$out")
  done
  [ "${made[*]-}" = "$want" ] || fail "the build made '${made[*]-}', not '$want'"
  if [ -z "$want" ] && [ "$generator" = Ninja ]; then
    grep -q 'ninja: no work to do' "$tmp/build.log" || { cat "$tmp/build.log"; fail "the build was no no-op"; }
  fi
}
banner() { "$build/tinyedit" | head -n 1; }
has() { grep -qxF "$2" "$build/$1" || fail "$1 lacks the line '$2'"; }

build main.dos.c tinyedit guide.hlp guide.prn
[ "$(banner)" = "Tiny Edit 2.1 for MS-DOS" ] || fail "tinyedit says '$(banner)'"
"$build/tinyedit" | grep -qx 'memory model: large' || fail "tinyedit was not built for the large model"
has guide.hlp '#aspect SCREEN'
has guide.hlp "#item $src/help/INTRO.ITM"
has guide.prn 'Choose File->Open to load a file (see the figure).'
build

edit replace "$src/dos/version.h" '"2.1"' '"2.2"'
build main.dos.c tinyedit
[ "$(banner)" = "Tiny Edit 2.2 for MS-DOS" ] || fail "after version.h changed tinyedit says '$(banner)'"

edit replace "$src/help/INTRO.ITM" 'one file' 'two files'
build guide.hlp guide.prn
has guide.hlp 'The editor keeps two files in memory.'

edit replace "$src/help/art/formula.tex" 'lines' 'rows'
build guide.hlp guide.prn
grep -qF 'size = rows' "$build/guide.prn" || fail "guide.prn lacks the changed formula"
build

edit merge_header "$src/dos/main.c" model.h
build main.dos.c tinyedit
"$build/tinyedit" | grep -qx 'memory model: large' || fail "tinyedit changed with model.h merged into main.c"
if [ "$generator" = Ninja ]; then
  build
else
  # The Makefile generator of CMake 3.25 keeps a deleted header among the
  # dependencies it gathered from a custom command's dependency files (with
  # gcc's as well), so the output is made again on every build from then on;
  # the build must still succeed.
  "$cmake" --build "$build" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "the build after model.h was deleted failed"; }
fi

[ "$status" -eq 0 ] && echo "CMake ($generator) builds the examples through marl and rebuilds what a change reaches"
exit "$status"
