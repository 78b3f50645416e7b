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
# Each build fails unless it left the tests out: configured without them,
# and no ctest run (which makes Testing/). The packages are compared as
# reprotest's own preset for a source tree would: every .deb and .udeb the
# build leaves beside it.
build='DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -Pnocheck --no-sign -b &&
  grep -qx DEDUP_TESTS:BOOL=OFF build-static/CMakeCache.txt && test ! -e build-static/Testing'
if ! reprotest --build-command "$build" . '../*.*deb' -- null >"$work/reprotest.log" 2>&1; then
  tail -40 "$work/reprotest.log"
  fail "the packages differ between two builds"
fi
grep -A8 '^Reproduction successful' "$work/reprotest.log"
