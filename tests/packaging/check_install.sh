#!/usr/bin/env bash
# `cmake --install` with DESTDIR and a prefix puts exactly the program in bin/,
# the manual page in share/man/man1/ and the licence in share/doc/marl/, and
# the installed program runs.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR CMAKE
set -euo pipefail
build=$1
source=$2
cmake=${3:-cmake}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

DESTDIR="$tmp/stage" "$cmake" --install "$build" --prefix /opt/marl >"$tmp/log" 2>&1 ||
  { cat "$tmp/log"; fail "cmake --install failed"; exit 1; }

(cd "$tmp/stage" && find . -mindepth 1 | sort) >"$tmp/got"
cat >"$tmp/want" <<'LIST'
./opt
./opt/marl
./opt/marl/bin
./opt/marl/bin/marl
./opt/marl/share
./opt/marl/share/doc
./opt/marl/share/doc/marl
./opt/marl/share/doc/marl/LICENSE
./opt/marl/share/man
./opt/marl/share/man/man1
./opt/marl/share/man/man1/marl.1
LIST
diff -u "$tmp/want" "$tmp/got" || fail "the install tree differs"

cmp -s "$source/doc/marl.1" "$tmp/stage/opt/marl/share/man/man1/marl.1" ||
  fail "the installed manual page differs from doc/marl.1"
cmp -s "$source/LICENSE" "$tmp/stage/opt/marl/share/doc/marl/LICENSE" ||
  fail "the installed LICENSE differs from LICENSE"
[ -x "$tmp/stage/opt/marl/bin/marl" ] || fail "the installed marl is not executable"

printf '#define WHO world\nhello WHO\n' >"$tmp/in.txt"
got=$(cd "$tmp" && "$tmp/stage/opt/marl/bin/marl" in.txt) || fail "the installed marl failed"
[ "$got" = "hello world" ] || fail "the installed marl wrote '$got'"

[ "$status" -eq 0 ] && echo "install tree: binary, manual page and licence only"
exit "$status"
