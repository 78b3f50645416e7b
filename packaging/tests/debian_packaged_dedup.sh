#!/usr/bin/env bash
# The dedup and slist in the package link the C library dynamically, pass
# every check of hardening-check (the code behind the control-flow mark is
# checked in the build tree, where main has its name) and run; the package
# holds their bash completions and the README.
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
for name in dedup slist; do
  program=$work/root/usr/bin/$name
  readelf -d "$program" | grep -q 'NEEDED.*libc\.so' || fail "$name does not link the C library dynamically"
  hardening-check "$program" || fail "hardening-check on $name"
done
for file in usr/share/bash-completion/completions/dedup usr/share/bash-completion/completions/slist \
  usr/share/doc/dedup/README.md.gz; do
  [ -f "$work/root/$file" ] || fail "the package has no $file"
done
cp "$src/examples/slist.dat" "$work"
bin=$work/root/usr/bin
status=0
(cd "$work" && "$bin/slist" check >found) || status=$?
if [ "$status" != 1 ] || [ "$(wc -l <"$work/found")" != 4 ]; then
  fail "the packaged slist check gave status $status: $(cat "$work/found")"
fi
(cd "$work" && "$bin/dedup" >report) || fail "the packaged dedup failed"
grep -q "^4 duplicates found and removed\.$" "$work/report" ||
  fail "the packaged dedup reported: $(cat "$work/report")"
(cd "$work" && "$bin/slist" check && "$bin/slist" show --json >shown.json) ||
  fail "the packaged slist finds the tidied list wrong"
grep -q '^  {"index": 0, ' "$work/shown.json" || fail "the packaged slist shows: $(cat "$work/shown.json")"
echo "the packaged dedup and slist are hardened and run"
