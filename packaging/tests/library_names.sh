#!/usr/bin/env bash
# Every name the installed library defines for others to use starts with
# slist_ (its helpers are in the namespace slist_detail), so that none
# clashes with a program's. Weak and unique definitions merge with any other
# and cannot clash; a shared library shows only its interface.
# usage: library_names.sh PREFIX LIBDIR
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
prefix=$1
libdir=$2
checked=0
if [ -f "$prefix/$libdir/libslist.a" ]; then
  foreign=$(nm --defined-only --extern-only "$prefix/$libdir/libslist.a" |
    awk 'NF == 3 && $2 ~ /^[TDBRC]$/ { print $3 }' | c++filt | grep -v '^slist_' || true)
  [ -z "$foreign" ] || fail "the static library defines names of others':"$'\n'"$foreign"
  checked=$((checked + 1))
fi
if [ -e "$prefix/$libdir/libslist.so.1" ]; then
  exported=$(nm -D --defined-only "$prefix/$libdir/libslist.so.1" | awk '{ print $3 }' |
    grep -v '^slist_' || true)
  [ -z "$exported" ] || fail "the shared library exports more than its interface:"$'\n'"$exported"
  checked=$((checked + 1))
fi
[ "$checked" -gt 0 ] || fail "no library installed in $prefix/$libdir"
echo "only slist_ names, in $checked libraries"
