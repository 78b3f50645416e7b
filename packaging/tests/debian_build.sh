#!/usr/bin/env bash
# Builds the source package with dpkg-buildpackage, unit and end-to-end
# tests included, from a copy of the sources in OUT (the other Debian tests
# use what it makes): the three packages and the debug symbols of the two
# with code. The copy is a used tree, as a developer's is: the demo has run
# in it (a release build in build/, and demo/) and the tests' build is
# configured in build-test/; none of that may reach the source package.
# usage: debian_build.sh SOURCE_DIR VERSION OUT
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
src=$1
version=$2
out=$3
need_tools "dpkg-dev, debhelper" dpkg-buildpackage dh
rm -rf "$out"
copy_sources "$src" "$out/dedup"
(cd "$out/dedup" && scripts/demo.sh && cmake --preset tests) >"$out/used.log" 2>&1 ||
  fail "the demo or the tests' configure failed in the copy:"$'\n'"$(tail -30 "$out/used.log")"
for left in build/CMakeCache.txt build/bin/dedup demo/slist.dat build-test/CMakeCache.txt; do
  [ -f "$out/dedup/$left" ] || fail "the used tree has no $left"
done
(cd "$out/dedup" && dpkg-buildpackage -us -uc >"$out/build.log" 2>&1) ||
  fail "dpkg-buildpackage failed:"$'\n'"$(tail -30 "$out/build.log")"
grep -q "^100% tests passed, 0 tests failed out of [1-9]" "$out/build.log" ||
  fail "the package build ran no tests"
# The source package holds what git tracks (but .gitignore, which
# dpkg-source leaves out by default), and no more.
listed=$(tar -tf "$out/dedup_$version.tar.xz" | sed -n 's|^[^/]*/||; /[^/]$/p' | sort)
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  tracked=$(git -C "$src" ls-files | grep -vx '\.gitignore' | sort)
  [ "$listed" = "$tracked" ] ||
    fail "the source package differs from the tracked files:"$'\n'"$(diff <(echo "$tracked") <(echo "$listed"))"
fi
grep -qE '^(build|build-test|demo)/' <<<"$listed" && fail "the source package holds build outputs or the demo"
arch=$(dpkg --print-architecture)
for package in dedup libslist1 libslist-dev dedup-dbgsym libslist1-dbgsym; do
  [ -f "$out/${package}_${version}_$arch.deb" ] || fail "no package $package $version"
done
ls "$out"
