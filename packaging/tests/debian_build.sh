#!/usr/bin/env bash
# Builds the source package with dpkg-buildpackage from a copy of the
# sources in OUT (the other Debian tests use what it makes): the three
# packages and the debug symbols of the two with code.
# usage: debian_build.sh SOURCE_DIR VERSION OUT
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
src=$1
version=$2
out=$3
need_tools "dpkg-dev, debhelper" dpkg-buildpackage dh
rm -rf "$out"
copy_sources "$src" "$out/dedup"
(cd "$out/dedup" && dpkg-buildpackage -us -uc >"$out/build.log" 2>&1) ||
  fail "dpkg-buildpackage failed:"$'\n'"$(tail -30 "$out/build.log")"
arch=$(dpkg --print-architecture)
for package in dedup libslist1 libslist-dev dedup-dbgsym libslist1-dbgsym; do
  [ -f "$out/${package}_${version}_$arch.deb" ] || fail "no package $package $version"
done
ls "$out"
