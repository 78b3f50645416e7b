#!/usr/bin/env bash
# The version CMake takes from debian/changelog is the upstream part,
# whatever form the Debian tools give the entry (an epoch, a revision, a
# rebuild's or a backport's suffix), and an entry that has none fails the
# configure with a message that names it.
# usage: changelog_version.sh SOURCE_DIR
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
src=$1
make_scratch
copy_sources "$src" "$work/src"
configured_version() {  # changelog version
  sed -i "1s/^dedup ([^)]*)/dedup ($1)/" "$work/src/debian/changelog"
  rm -rf "$work/build"
  cmake -S "$work/src" -B "$work/build" >"$work/log" 2>&1 || return 1
  cached "$work/build" CMAKE_PROJECT_VERSION
}
for case in 1.2.0:1.2.0 1.2.0+b1:1.2.0 1:1.2.0-1:1.2.0 1.2.0-1~bpo12+1:1.2.0 3.10.7+nmu1:3.10.7; do
  given=${case%:*}
  expected=${case##*:}
  got=$(configured_version "$given") || fail "version $given fails the configure: $(tail -5 "$work/log")"
  [ "$got" = "$expected" ] || fail "version $given gives $got, not $expected"
  echo "$given: $got"
done
for bad in 1.2 banana; do
  configured_version "$bad" >/dev/null && fail "version $bad was taken"
  grep -q "debian/changelog does not begin with" "$work/log" || fail "version $bad: $(tail -5 "$work/log")"
  echo "$bad: refused"
done
