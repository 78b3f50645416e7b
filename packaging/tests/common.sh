# shellcheck shell=bash
# Sourced by the package tests: how a test fails, how it says that it cannot
# run, and what several of them share.
set -euo pipefail
test_name=$(basename "$0" .sh)

fail() { echo "FAIL: $*" >&2; exit 1; }

# A test that cannot run says why in the form the test command collects, and
# ends as skipped (status 77) rather than passed.
skip() {
  echo "$test_name: Skipped"
  echo "$*"
  echo "[  SKIPPED ] $test_name"
  exit 77
}

# need_tools "PACKAGES" TOOL... skips the test unless every tool is there.
need_tools() {
  local packages=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "needs $tool (from $packages)"
  done
}

# A scratch directory, $work, removed when the test ends.
make_scratch() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# copy_sources SOURCE_DIR DEST copies the project's sources, as a source
# package would hold them, into DEST: the files git tracks, or, in a source
# tarball, everything but build trees.
copy_sources() {
  mkdir -p "$2"
  if git -C "$1" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$1" ls-files -z | (cd "$1" && tar --null -T - -cf -) | tar -C "$2" -xf -
  else
    tar -C "$1" --exclude='./build*' --exclude=./demo -cf - . | tar -C "$2" -xf -
  fi
}

# check_consumer NAME PROGRAM runs one of the consumer programs (consumer.cpp,
# consumer.c) in a directory of its own, on a new list, and checks what it
# prints and writes.
check_consumer() {
  local expected="alloc 0 1, find 1, load 0, flags 1 0" out
  mkdir -p "$work/run-$1"
  out=$(cd "$work/run-$1" && "$2" list.dat) || fail "the $1 consumer failed (status $?)"
  [ "$out" = "$expected" ] || fail "the $1 consumer printed '$out', not '$expected'"
  [ "$(stat -c %s "$work/run-$1/list.dat")" = 12000 ] || fail "the $1 consumer wrote no whole list"
  echo "$1: $out"
}

# The library's functions, each of which `man 3 NAME` finds libslist(3) by.
# shellcheck disable=SC2034  # used by the tests that source this file
slist_functions=(slist_get_key slist_set_key slist_test_flags slist_set_flags slist_clear_flags
  slist_set_stamp slist_find slist_oldest slist_alloc slist_load slist_save slist_kept_file
  slist_hold slist_release slist_hold_across_exec slist_save_left slist_loaded_bytes
  slist_replace_damaged)

# cached BUILD_DIR NAME: a variable's value in a build tree's CMake cache.
cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# User namespaces map the ids of a throwaway root onto the user's
# subordinate ids, which /etc/subuid and /etc/subgid must grant.
need_subordinate_ids() {
  local user uid file
  user=$(id -un)
  uid=$(id -u)
  for file in /etc/subuid /etc/subgid; do
    grep -qE "^($user|$uid):" "$file" 2>/dev/null ||
      skip "needs subordinate ids for $user in $file (usermod --add-subuids 100000-165535 --add-subgids 100000-165535 $user)"
  done
}
