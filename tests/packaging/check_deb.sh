#!/usr/bin/env bash
# `cpack -G DEB` in the build tree makes a Debian package with the right name,
# version, architecture, maintainer, description and library dependencies that
# holds exactly the program and its compressed manual page; unpacked with
# `dpkg -x` into a scratch root, the program runs the bundled help example like
# the program of the build tree does, and the page renders without warnings.
# Usage: check_deb.sh BUILD_DIR SOURCE_DIR VERSION CPACK BUILT_MARL
set -euo pipefail
build=$1
source=$2
version=$3
cpack=$4
built_marl=$(realpath "$5")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

arch=$(dpkg --print-architecture)
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/log" 2>&1 ||
  { cat "$tmp/log"; echo "FAIL: cpack -G DEB failed"; exit 1; }
deb="$tmp/out/marl_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$tmp/out"; echo "FAIL: $deb was not made"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = marl ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
summary=$(field Description | head -n 1)
[[ "$summary" == "C preprocessor for"* ]] || fail "the description starts '$summary'"
[ "$(field Description | wc -l)" -gt 1 ] || fail "the description has no long part"
depends=$(field Depends)
for lib in libc6 libstdc++6; do
  [[ ", $depends" == *", $lib (>= "[0-9]* ]] || fail "Depends '$depends' lacks a versioned $lib"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sort >"$tmp/got"
cat >"$tmp/want" <<'LIST'
./usr/
./usr/bin/
./usr/bin/marl
./usr/share/
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/marl.1.gz
LIST
diff -u "$tmp/want" "$tmp/got" || fail "the package contents differ"
dpkg-deb -e "$deb" "$tmp/control"
[ "$(ls "$tmp/control" | tr '\n' ' ')" = "control md5sums " ] ||
  fail "control files: $(ls "$tmp/control" | tr '\n' ' ')"

dpkg -x "$deb" "$tmp/root"
mkdir "$tmp/tree"
cp -r "$source/examples" "$tmp/tree/examples"
args=(-Iexamples/help examples/help/guide.txt)
(cd "$tmp/tree" && "$tmp/root/usr/bin/marl" "${args[@]}") >"$tmp/installed.out" ||
  fail "the installed marl failed"
(cd "$tmp/tree" && "$built_marl" "${args[@]}") >"$tmp/built.out" || fail "the built marl failed"
cmp -s "$tmp/installed.out" "$tmp/built.out" || fail "the installed marl writes other output"
grep -qx '#aspect SCREEN' "$tmp/installed.out" || fail "no #aspect record in: $(cat "$tmp/installed.out")"

out=$(zcat "$tmp/root/usr/share/man/man1/marl.1.gz" | groff -man -ww -z 2>&1) || fail "groff failed"
[ -z "$out" ] || fail "groff on the packaged page: $out"
cmp -s <(zcat "$tmp/root/usr/share/man/man1/marl.1.gz") "$source/doc/marl.1" ||
  fail "the packaged manual page differs from doc/marl.1"

[ "$status" -eq 0 ] && echo "$(basename "$deb"): fields, contents and the installed program are right"
exit "$status"
