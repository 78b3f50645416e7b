#!/usr/bin/env bash
# Runs the package's autopkgtest (debian/tests) on the packages built, in the
# throwaway root, never on this machine.
# usage: debian_autopkgtest.sh OUT VERSION TARBALL
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
out=$1
version=$2
tarball=$3
need_tools "autopkgtest, uidmap" autopkgtest autopkgtest-virt-unshare newuidmap
need_subordinate_ids
changes=$out/dedup_${version}_$(dpkg --print-architecture).changes
[ -f "$changes" ] || fail "no $changes: the package build made nothing"
[ -f "$tarball" ] || fail "no $tarball: the root was not made"
make_scratch
if ! autopkgtest --output-dir "$work/out" "$changes" -- unshare --tarball "$tarball" \
  >"$work/log" 2>&1; then
  tail -20 "$work/log"
  for file in "$work"/out/*-stdout "$work"/out/*-stderr; do
    [ -f "$file" ] && { echo "== $(basename "$file")"; cat "$file"; }
  done
  fail "autopkgtest"
fi
cat "$work/out/summary"
