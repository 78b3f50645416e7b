#!/usr/bin/env bash
# The source package built and checked the Debian way, in a scratch copy of
# the sources: dpkg-buildpackage gives the three packages and their debug
# symbols; lintian finds nothing to say about the source or any of them, at
# every level; the packaged dedup links the C library dynamically and passes
# hardening-check (all but the control-flow check, which no Debian 12
# program passes). Exits 77 (skipped) where the Debian tools are missing.
# usage: check_debian_package.sh SOURCE_DIR VERSION
set -euo pipefail
# shellcheck source=packaging/copy_sources.sh
. "$(dirname "$0")/copy_sources.sh"
src=$1
version=$2
for tool in dpkg-buildpackage dh lintian hardening-check; do
  command -v "$tool" >/dev/null || { echo "needs $tool (dpkg-dev, debhelper, lintian, devscripts)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== a copy of the sources"
copy_sources "$src" "$work/dedup"

echo "== dpkg-buildpackage"
(cd "$work/dedup" && dpkg-buildpackage -us -uc >"$work/build.log" 2>&1) ||
  fail "dpkg-buildpackage failed:"$'\n'"$(tail -30 "$work/build.log")"
arch=$(dpkg --print-architecture)
for package in dedup libslist1 libslist-dev dedup-dbgsym libslist1-dbgsym; do
  [ -f "$work/${package}_${version}_$arch.deb" ] || fail "no package $package $version"
done

echo "== lintian"
# Every tag, down to the pedantic and the informational ones, fails.
lintian --pedantic --info --fail-on error,warning,info,pedantic \
  "$work/dedup_${version}_$arch.changes" >"$work/lintian.log" 2>&1 ||
  fail "lintian:"$'\n'"$(grep -v 'running with root privileges' "$work/lintian.log")"

echo "== the packaged dedup"
dpkg-deb -x "$work/dedup_${version}_$arch.deb" "$work/root"
program=$work/root/usr/bin/dedup
readelf -d "$program" | grep -q 'NEEDED.*libc\.so' || fail "dedup does not link the C library dynamically"
hardening-check --nocfprotection "$program" || fail "hardening-check"
(cd "$work" && cp "$src/examples/slist.dat" . && "$program" >report) || fail "the packaged dedup failed"
grep -q "duplicates found and removed\.$" "$work/report" || fail "the packaged dedup reported: $(cat "$work/report")"
echo "all packages built and clean"
