#!/usr/bin/env bash
# lintian finds nothing to say about the source or any binary package, at
# every level down to the pedantic and the informational tags.
# usage: debian_lintian.sh OUT VERSION
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
out=$1
version=$2
need_tools lintian lintian
changes=$out/dedup_${version}_$(dpkg --print-architecture).changes
[ -f "$changes" ] || fail "no $changes: the package build made nothing"
make_scratch
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$changes" >"$work/lintian.log" 2>&1 ||
  fail "lintian:"$'\n'"$(grep -v 'running with root privileges' "$work/lintian.log")"
echo "lintian: nothing to say about $(basename "$changes")"
