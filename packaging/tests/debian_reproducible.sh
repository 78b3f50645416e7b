#!/usr/bin/env bash
# The source package builds the same bytes however the build varies:
# reprotest, with its default variations (build path, file order through
# disorderfs, umask, time, locale, time zone, user, kernel version...), builds
# a copy of the sources twice and compares every package.
# usage: debian_reproducible.sh SOURCE_DIR
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
src=$1
need_tools "reprotest, disorderfs, faketime" reprotest disorderfs faketime
make_scratch
copy_sources "$src" "$work/dedup"
cd "$work/dedup" || exit
if ! reprotest . -- null >"$work/reprotest.log" 2>&1; then
  tail -40 "$work/reprotest.log"
  fail "the packages differ between two builds"
fi
grep -A8 '^Reproduction successful' "$work/reprotest.log"
