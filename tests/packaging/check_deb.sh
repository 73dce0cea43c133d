#!/usr/bin/env bash
# `cpack -G DEB` in the build tree makes a Debian package with the right name,
# version, architecture, maintainer, description and library dependencies that
# holds exactly the stripped and hardened program, its compressed manual page,
# the copyright file carrying LICENSE, the Debian changelog of its version and
# its lintian overrides, and that lintian passes without an error or a warning;
# unpacked with `dpkg -x` into a scratch root, the program runs the bundled help
# example like the program of the build tree does, and the page renders without
# warnings. SANITIZED is ON for a sanitizer build, whose program has no buffer
# checks of the C library (the sanitizers check those calls themselves).
# STATIC_RUNTIME is ON when the C++ runtime is linked into the program: then
# the program needs the C library alone (and the dynamic loader), and the
# package depends on libc6 but not on libstdc++6 or libgcc-s1.
# Usage: check_deb.sh BUILD_DIR SOURCE_DIR VERSION CPACK BUILT_MARL SANITIZED STATIC_RUNTIME
set -euo pipefail
build=$1
source=$2
version=$3
cpack=$4
built_marl=$(realpath "$5")
sanitized=${6:-OFF}
static_runtime=${7:-OFF}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

arch=$(dpkg --print-architecture)
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/log" 2>&1 ||
  { cat "$tmp/log"; echo "FAIL: cpack -G DEB failed"; exit 1; }
shopt -s nullglob
debs=("$tmp"/out/marl_"$version"-*_"$arch".deb)
[ ${#debs[@]} -eq 1 ] || { ls "$tmp/out"; echo "FAIL: no single marl_${version}-*_${arch}.deb"; exit 1; }
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = marl ] || fail "Package is '$(field Package)'"
[[ "$(field Version)" =~ ^"$version"-[0-9]+$ ]] || fail "Version is '$(field Version)'"
[ "$(basename "$deb")" = "marl_$(field Version)_$arch.deb" ] || fail "the file is named $(basename "$deb")"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(field Maintainer)'"
summary=$(field Description | sed -n 1p)  # reads it all: head would leave dpkg-deb to SIGPIPE, and pipefail end the script
[[ "$summary" == "C preprocessor for"* ]] || fail "the description starts '$summary'"
[ "$(field Description | wc -l)" -gt 1 ] || fail "the description has no long part"
depends=$(field Depends)
if [ "$static_runtime" = ON ]; then
  [[ "$depends" =~ ^libc6\ \(\>=\ [0-9][^\)]*\)$ ]] || fail "Depends '$depends' is not a versioned libc6 alone"
else
  for lib in libc6 libstdc++6; do
    [[ ", $depends" == *", $lib (>= "[0-9]* ]] || fail "Depends '$depends' lacks a versioned $lib"
  done
fi

dpkg-deb -c "$deb" | awk '{print $6}' | sort >"$tmp/got"
cat >"$tmp/want" <<'LIST'
./usr/
./usr/bin/
./usr/bin/marl
./usr/share/
./usr/share/doc/
./usr/share/doc/marl/
./usr/share/doc/marl/changelog.Debian.gz
./usr/share/doc/marl/copyright
./usr/share/lintian/
./usr/share/lintian/overrides/
./usr/share/lintian/overrides/marl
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

# The program: stripped, of the compiler's notes too, and hardened (a PIE with
# read-only relocations bound at start-up, the stack protector and, outside
# the sanitizer builds, the checked variants of the C library's calls).
bin="$tmp/root/usr/bin/marl"
[[ "$(file -b "$bin")" == *", stripped"* ]] || fail "the program is not stripped: $(file -b "$bin")"
readelf -SW "$bin" | grep -q ' \.comment ' && fail "the program keeps its .comment section"
readelf -hW "$bin" | grep -q 'Type: *DYN' || fail "the program is not position-independent"
readelf -dW "$bin" | grep -q 'FLAGS_1.*PIE' || fail "the program is not marked PIE"
readelf -dW "$bin" | grep -q 'FLAGS.*BIND_NOW' || fail "the program's relocations are not bound at start-up"
readelf -lW "$bin" | grep -q 'GNU_RELRO' || fail "the program has no read-only relocations"
imports=$(readelf --dyn-syms -W "$bin" | awk '$7 == "UND" {print $8}')
grep -q '^__stack_chk_fail@' <<<"$imports" || fail "the program has no stack protector"
if [ "$sanitized" != ON ]; then
  grep -q '^__[a-z]*_chk@' <<<"$imports" || fail "the program calls no checked C library function"
fi
# With the C++ runtime linked in, the program loads the C library alone.
if [ "$static_runtime" = ON ]; then
  needed=$(readelf -dW "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | grep -v '^ld-linux' | tr '\n' ' ')
  [ "$needed" = "libc.so.6 " ] || fail "the program needs $needed(the C library alone was wanted)"
fi

# The copyright file, in the machine-readable format, carries LICENSE word for
# word (one space in front, " ." for an empty line); the changelog's top entry
# is the package's version.
copyright="$tmp/root/usr/share/doc/marl/copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright: Format is '$(head -n 1 "$copyright")'"
grep -qx 'Copyright: 2026 The marl developers' "$copyright" || fail "copyright: no Copyright field"
[ "$(grep -c '^License: Expat$' "$copyright")" -eq 2 ] || fail "copyright: not one Files and one License paragraph"
awk 'p; /^License: Expat$/ && ++n == 2 {p = 1}' "$copyright" | sed -e 's/^ \.$//' -e 's/^ //' >"$tmp/license"
sed -n '/^Permission/,$p' "$source/LICENSE" | diff -u - "$tmp/license" || fail "copyright: the licence differs from LICENSE"
zcat "$tmp/root/usr/share/doc/marl/changelog.Debian.gz" >"$tmp/changelog"
cmp -s "$tmp/changelog" "$source/packaging/changelog.Debian" || fail "the changelog differs from packaging/changelog.Debian"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$(field Version)" ] ||
  fail "the changelog's top entry is $(dpkg-parsechangelog -l "$tmp/changelog" -S Version), the package $(field Version)"
cmp -s "$tmp/root/usr/share/lintian/overrides/marl" "$source/packaging/lintian-overrides" ||
  fail "the lintian overrides differ from packaging/lintian-overrides"

# lintian, with every tag it reports; only errors and warnings fail the test.
# (Its note that it runs as root is no finding.)
if lintian --display-info --fail-on error,warning "$deb" >"$tmp/lintian" 2>&1; then
  grep -v '^running with root privileges is not recommended!$' "$tmp/lintian" || true
else
  cat "$tmp/lintian"
  fail "lintian reports errors or warnings"
fi

[ "$status" -eq 0 ] && echo "$(basename "$deb"): fields, contents, hardening and the installed program are right, lintian is clean"
exit "$status"
