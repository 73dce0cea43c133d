#!/usr/bin/env bash
# The DOS example builds with make through marl (examples/dos/Makefile) in a
# copy of its directory: the program runs, make then finds everything up to
# date; a changed header is rebuilt into the program; a header merged into its
# user and deleted does not stop the build (the empty rules of the dependency
# file); a compiler error names the line of main.c, and a failed run of marl
# leaves make with work to do.
# Usage: check_make_build.sh SOURCE_DIR MARL
set -euo pipefail
source=$1
marl=$(realpath "$2")
. "$(dirname "$0")/common.sh"

dir="$tmp/dos"
cp -r "$source/examples/dos" "$dir"
run_make() { make -C "$dir" MARL="$marl" "$@" >"$tmp/make.log" 2>&1; }
up_to_date() { make -C "$dir" -q MARL="$marl" tinyedit; }
banner() { "$dir/tinyedit" | head -n 1; }

run_make || { cat "$tmp/make.log"; fail "the first make failed"; }
[ "$(banner)" = "Tiny Edit 2.1 for MS-DOS" ] || fail "tinyedit says '$(banner)'"
[ -f "$dir/main.d" ] || fail "no main.d was written"
up_to_date || fail "make finds work to do right after a build"

edit replace "$dir/version.h" '"2.1"' '"2.2"'
up_to_date && fail "make does not see that version.h changed"
run_make || { cat "$tmp/make.log"; fail "make after version.h changed failed"; }
[ "$(banner)" = "Tiny Edit 2.2 for MS-DOS" ] || fail "after version.h changed tinyedit says '$(banner)'"
up_to_date || fail "make finds work to do after the rebuild"

edit merge_header "$dir/main.c" model.h
run_make || { cat "$tmp/make.log"; fail "make with model.h merged and deleted failed"; }
"$dir/tinyedit" | grep -qx 'memory model: large' || fail "tinyedit changed with model.h merged into main.c"
up_to_date || fail "make finds work to do after model.h was deleted"

# A compiler error names the line of main.c it is on (the #line records).
cp "$dir/main.c" "$tmp/main.c"
line=$(grep -n 'return 0;' "$dir/main.c" | cut -d: -f1)
edit replace "$dir/main.c" 'return 0;' 'return no_such_name;'
run_make && fail "make succeeds with an undeclared name in main.c"
grep -q "main\.c:$line:[0-9]*: error: .no_such_name. undeclared" "$tmp/make.log" ||
  { cat "$tmp/make.log"; fail "the compiler error does not name line $line of main.c"; }
edit cp "$tmp/main.c" "$dir/main.c"
run_make || { cat "$tmp/make.log"; fail "make after the error was mended failed"; }

# A run of marl that fails leaves make with work to do, and the next good run
# builds the program.
edit append "$dir/version.h" '#include "missing.h"'
run_make && fail "make succeeds though version.h includes a missing file"
up_to_date && fail "make finds nothing to do after marl failed"
edit replace "$dir/version.h" '#include "missing.h"' ''
run_make || { cat "$tmp/make.log"; fail "make after version.h was mended failed"; }
[ "$(banner)" = "Tiny Edit 2.2 for MS-DOS" ] || fail "after the failed run tinyedit says '$(banner)'"

[ "$status" -eq 0 ] && echo "make builds the DOS example through marl and follows its headers"
exit "$status"
