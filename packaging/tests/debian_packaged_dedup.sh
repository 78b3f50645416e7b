#!/usr/bin/env bash
# The dedup in the package links the C library dynamically, passes
# hardening-check (all but the control-flow check, which no Debian 12
# program passes) and runs.
# usage: debian_packaged_dedup.sh OUT VERSION SOURCE_DIR
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
out=$1
version=$2
src=$3
need_tools devscripts hardening-check
deb=$out/dedup_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: the package build made nothing"
make_scratch
dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/dedup
readelf -d "$program" | grep -q 'NEEDED.*libc\.so' || fail "dedup does not link the C library dynamically"
hardening-check --nocfprotection "$program" || fail "hardening-check"
cp "$src/examples/slist.dat" "$work"
(cd "$work" && "$program" >report) || fail "the packaged dedup failed"
grep -q "^4 duplicates found and removed\.$" "$work/report" ||
  fail "the packaged dedup reported: $(cat "$work/report")"
echo "the packaged dedup is hardened and runs"
