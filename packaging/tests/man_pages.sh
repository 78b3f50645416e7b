#!/usr/bin/env bash
# The installed man pages render without a warning, carry the version, have
# their sections, and `man 3 NAME` finds libslist(3) for each function.
# usage: man_pages.sh PREFIX VERSION
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
prefix=$1
version=$2
need_tools groff-base groff
for page in man1/dedup.1 man1/slist.1 man3/libslist.3; do
  text=$(zcat "$prefix/share/man/$page.gz")
  warnings=$(groff -ww -man -z <<<"$text" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  grep -q " $version\"" <<<"$text" || fail "$page does not carry version $version"
done
for name in "${slist_functions[@]}"; do
  link=$prefix/share/man/man3/$name.3.gz
  [ "$(readlink "$link")" = libslist.3.gz ] || fail "man 3 $name does not find libslist(3)"
  grep -q "${name}[,\\ ]" <<<"$(zcat "$link" | sed -n '/^\.SH NAME/,/^\.SH/p')" ||
    fail "libslist(3) does not name $name"
done
has_sections() {  # page, section...
  local page=$1 text section
  shift
  text=$(zcat "$prefix/share/man/$page.gz")
  for section in "$@"; do
    grep -qx "\.SH \"\?$section\"\?" <<<"$text" || fail "$page lacks the section $section"
  done
}
has_sections man3/libslist.3 NAME SYNOPSIS DESCRIPTION "RETURN VALUE" ERRORS EXAMPLES
has_sections man1/dedup.1 NAME SYNOPSIS DESCRIPTION OPTIONS "FILE FORMAT" OUTPUT "EXIT STATUS" \
  "HOW THE LIST IS SAVED" FILES "SEE ALSO"
has_sections man1/slist.1 NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" EXAMPLES \
  "SEE ALSO"
echo "dedup(1), slist(1) and libslist(3) render cleanly, version $version"
