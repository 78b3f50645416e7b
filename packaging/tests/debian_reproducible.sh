#!/usr/bin/env bash
# The source package builds the same bytes however the build varies:
# reprotest, with its default variations (build path, file order through
# disorderfs, umask, time, locale, time zone, user, kernel version...), builds
# a copy of the sources twice and compares every package. It builds without
# the tests (DEB_BUILD_OPTIONS=nocheck and the nocheck profile), as a
# builder that asks for none does: that build must work too, and the tests,
# which debian-build runs, would only meet the faked time.
# usage: debian_reproducible.sh SOURCE_DIR
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
src=$1
need_tools "reprotest, disorderfs, faketime" reprotest disorderfs faketime
make_scratch
copy_sources "$src" "$work/dedup"
cd "$work/dedup" || exit
if ! reprotest --build-command 'DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -Pnocheck --no-sign -b' . \
  -- null >"$work/reprotest.log" 2>&1; then
  tail -40 "$work/reprotest.log"
  fail "the packages differ between two builds"
fi
grep -q 'ctest --test-dir' "$work/reprotest.log" && fail "the nocheck build ran the tests"
grep -A8 '^Reproduction successful' "$work/reprotest.log"
