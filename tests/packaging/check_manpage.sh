#!/usr/bin/env bash
# The manual page renders without a single warning under groff and man, carries
# the project version in its title line, and has an entry for every option.
# Usage: check_manpage.sh PAGE VERSION
set -euo pipefail
page=$1
version=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

out=$(groff -man -ww -z "$page" 2>&1) || fail "groff exited with $?"
[ -z "$out" ] || fail "groff -man -ww -z: $out"

out=$(LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man --warnings=w -l "$page" 2>&1 >/dev/null) ||
  fail "man -l exited with $?"
[ -z "$out" ] || fail "man --warnings=w -l: $out"

grep -q "^\.TH MARL 1 \"[^\"]*\" \"marl $version\"" "$page" ||
  fail "the .TH line does not name marl $version"

for letter in A B C D E G I M N P S U X; do
  grep -q "^\.BI\? \\\\-$letter" "$page" || fail "no entry for option -$letter"
done

[ "$status" -eq 0 ] && echo "manual page $page: clean"
exit "$status"
