#!/usr/bin/env bash
# The source package builds the same bytes however the build varies:
# reprotest, with its default variations (build path, file order through
# disorderfs, umask, time, locale, time zone, user, kernel version...), builds
# a copy of the sources twice and compares every package. Exits 77
# (skipped) where reprotest is missing.
# usage: check_reproducible.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=packaging/copy_sources.sh
. "$(dirname "$0")/copy_sources.sh"
src=$1
command -v reprotest >/dev/null || { echo "needs reprotest (and disorderfs, faketime, locales-all)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy_sources "$src" "$work/dedup"
cd "$work/dedup"
if ! reprotest . -- null >"$work/reprotest.log" 2>&1; then
  tail -40 "$work/reprotest.log"
  echo "FAIL: the packages differ between two builds" >&2
  exit 1
fi
grep -A8 '^Reproduction successful' "$work/reprotest.log"
