#!/usr/bin/env bash
# The package test: installs the build into a scratch prefix and checks the
# installed files and that the library exports only slist_ names, renders the
# man pages with every warning on, builds the consumer program against the
# installed package (with find_package, with pkg-config, in C, and with the
# sources as a subdirectory) and runs each, does the same against a shared
# build of the library, then makes the Debian packages, checks their names and
# contents, runs lintian on them, and makes them again from a second build to
# check that the bytes are the same.
#
# usage: check_package.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A part that cannot run is said in the form the test command collects, and
# the test ends as skipped (status 77) rather than passed.
missing_parts=()
skip_part() { echo "package test: Skipped"; echo "$*"; missing_parts+=("$*"); }

echo "== install"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
# CMake names the per-configuration targets file after the build type.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
cmake_dir=$libdir/cmake/slist
expected=$(printf '%s\n' bin/dedup include/slist/slist.h "$libdir/libslist.a" \
  "$cmake_dir/slistConfig.cmake" "$cmake_dir/slistConfigVersion.cmake" "$cmake_dir/slistTargets.cmake" \
  "$cmake_dir/slistTargets-${build_type:-noconfig}.cmake" "$libdir/pkgconfig/slist.pc" \
  share/man/man1/dedup.1.gz share/man/man3/libslist.3.gz share/doc/dedup/copyright \
  share/doc/dedup/changelog.gz share/doc/libslist-dev/copyright share/doc/libslist-dev/changelog.gz \
  share/lintian/overrides/dedup | sort)
actual=$(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"

echo "== the library's names"
# Every name it defines for others to use starts with slist_ (its helpers
# are in the namespace slist_detail), so that none clashes with a program's.
# Weak and unique definitions merge with any other and cannot clash.
foreign=$(nm --defined-only --extern-only "$work/prefix/$libdir/libslist.a" |
  awk 'NF == 3 && $2 ~ /^[TDBRC]$/ { print $3 }' | c++filt | grep -v '^slist_' || true)
[ -z "$foreign" ] || fail "the library defines names of others':"$'\n'"$foreign"

echo "== man pages"
for page in man1/dedup.1 man3/libslist.3; do
  text=$(zcat "$work/prefix/share/man/$page.gz")
  warnings=$(groff -ww -man -z <<<"$text" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  grep -q " $version\"" <<<"$text" || fail "$page does not carry version $version"
done
# Each function's name finds the library's page, as `man 3 NAME` looks.
for name in slist_get_key slist_set_key slist_test_flags slist_set_flags slist_clear_flags \
  slist_set_stamp slist_find slist_oldest slist_alloc slist_load slist_save slist_kept_file \
  slist_hold slist_release; do
  link=$work/prefix/share/man/man3/$name.3.gz
  [ "$(readlink "$link")" = libslist.3.gz ] || fail "man 3 $name does not find libslist(3)"
  grep -q "${name}[,\\ ]" <<<"$(zcat "$link" | sed -n '/^\.SH NAME/,/^\.SH/p')" ||
    fail "libslist(3) does not name $name"
done
for section in "RETURN VALUE" ERRORS EXAMPLES; do
  zcat "$work/prefix/share/man/man3/libslist.3.gz" | grep -qx "\.SH \"\?$section\"\?" ||
    fail "libslist(3) lacks the section $section"
done
dedup_page=$(zcat "$work/prefix/share/man/man1/dedup.1.gz")
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "FILE FORMAT" OUTPUT "EXIT STATUS" \
  "HOW THE LIST IS SAVED" FILES "SEE ALSO"; do
  grep -qx "\.SH \"\?$section\"\?" <<<"$dedup_page" || fail "dedup(1) lacks the section $section"
done

expected_run="alloc 0 1, find 1, load 0, flags 1 0"
check_consumer() {  # how, program
  mkdir -p "$work/run-$1"
  local out
  out=$(cd "$work/run-$1" && "$2" list.dat)
  [ "$out" = "$expected_run" ] || fail "$1 consumer printed '$out', not '$expected_run'"
  [ "$(stat -c %s "$work/run-$1/list.dat")" = 12000 ] || fail "$1 consumer wrote no full list"
  echo "$1: $out"
}

echo "== hardening"
binary=$build/bin/dedup
if command -v hardening-check >/dev/null; then
  # hardening-check reads a static binary's defences only in part: it looks
  # for the stack protector and the checked libc calls among the symbols a
  # program takes from shared libraries, and a static PIE has none. It
  # checks RELRO and immediate binding; the rest is checked here in the code.
  hardening-check --nostackprotector --nofortify --nocfprotection "$binary" ||
    fail "hardening-check finds the binary unhardened"
else
  skip_part "the hardening check needs hardening-check (devscripts)"
fi
readelf -h "$binary" | grep -q 'Type: *DYN' || fail "the binary is not position-independent"
if [ -n "$(sed -n 's/^DEDUP_STATIC:BOOL=ON$/on/p' "$build/CMakeCache.txt")" ]; then
  readelf -l "$binary" | grep -q INTERP && fail "the static binary asks for a program interpreter"
fi
calls=$(objdump -d --no-show-raw-insn "$binary" | grep -oE '(call|jmp) +[0-9a-f]+ <_+[a-z_]+>' |
  sed 's/.*<_*//; s/>//' | sort -u)
grep -qx 'stack_chk_fail' <<<"$calls" || fail "no function of the binary checks its stack"
# The C library checks calls only in optimized builds, and with Clang fewer
# of them (not printf's).
if ! sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" | grep -q clang &&
  [ "$build_type" != debug ]; then
  grep -qx 'printf_chk' <<<"$calls" || fail "the binary's printf calls are not the checked ones"
fi
echo "position-independent, RELRO, immediate binding, stack protector and checked calls found"

echo "== find_package(slist)"
cmake -S "$source/packaging/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
check_consumer find_package "$work/consumer/consumer"

echo "== pkg-config"
if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig" pkg-config --cflags --libs slist)
  # shellcheck disable=SC2086
  c++ -o "$work/pc-consumer" "$source/packaging/consumer/consumer.cpp" $flags
  check_consumer pkg-config "$work/pc-consumer"
  # shellcheck disable=SC2086
  cc -std=c99 -pedantic -Wall -Werror -o "$work/c-consumer" "$source/packaging/consumer/consumer.c" $flags
  check_consumer C "$work/c-consumer"
else
  skip_part "the pkg-config and C consumers need pkg-config"
fi

echo "== a shared library"
cmake -S "$source" -B "$work/shared-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_LIBDIR="$libdir" -DDEDUP_TESTS=OFF >/dev/null
cmake --build "$work/shared-build" --target slist gzip_libslist.3 gzip_changelog -j "$(nproc)" >/dev/null
cmake --install "$work/shared-build" --prefix "$work/shared" --component dev >/dev/null
shared_lib=$work/shared/$libdir/libslist.so.1
[ -f "$(readlink -f "$shared_lib")" ] || fail "no $libdir/libslist.so.1 in the shared install"
soname=$(readelf -d "$shared_lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libslist.so.1 ] || fail "the shared library's SONAME is '$soname'"
exported=$(nm -D --defined-only "$shared_lib" | awk '{ print $3 }' | grep -v '^slist_' || true)
[ -z "$exported" ] || fail "the shared library exports more than its interface:"$'\n'"$exported"
cmake -S "$source/packaging/consumer" -B "$work/shared-consumer" -DCMAKE_PREFIX_PATH="$work/shared" >/dev/null
cmake --build "$work/shared-consumer" >/dev/null
readelf -d "$work/shared-consumer/consumer" | grep -q 'NEEDED.*libslist.so.1' ||
  fail "the find_package consumer does not use the shared library"
LD_LIBRARY_PATH=$work/shared/$libdir check_consumer shared-find_package "$work/shared-consumer/consumer"
if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH="$work/shared/$libdir/pkgconfig" pkg-config --cflags --libs slist)
  # shellcheck disable=SC2086
  c++ -o "$work/shared-pc-consumer" "$source/packaging/consumer/consumer.cpp" $flags
  LD_LIBRARY_PATH=$work/shared/$libdir check_consumer shared-pkg-config "$work/shared-pc-consumer"
fi

echo "== add_subdirectory"
cmake -S "$source/packaging/subproject" -B "$work/subproject" -DDEDUP_SOURCE_DIR="$source" >/dev/null
cmake --build "$work/subproject" --target consumer >/dev/null
check_consumer add_subdirectory "$work/subproject/consumer"

echo "== Debian packages"
# Both builds stamp their files with the time the build under test chose
# (the last commit's when it was configured).
SOURCE_DATE_EPOCH=$(sed -n 's/.*set(ENV{SOURCE_DATE_EPOCH} \([0-9]*\)).*/\1/p' "$build/packaging/cpack_options.cmake")
export SOURCE_DATE_EPOCH
if command -v dpkg-deb >/dev/null; then
  (cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB >/dev/null)
  tool_deb=$(ls "$work"/dedup_"$version"_*.deb)
  dev_deb=$(ls "$work"/libslist-dev_"$version"_*.deb)
  [ "$(dpkg-deb -f "$tool_deb" Package)" = dedup ] || fail "the tool package is not named dedup"
  [ "$(dpkg-deb -f "$dev_deb" Package)" = libslist-dev ] || fail "the dev package is misnamed"
  for deb in "$tool_deb" "$dev_deb"; do
    [ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 2 ] || fail "$(basename "$deb") has no extended description"
  done
  [ "$(dpkg-deb -f "$tool_deb" Description | head -1)" != "$(dpkg-deb -f "$dev_deb" Description | head -1)" ] ||
    fail "the two packages share one synopsis"
  tool_files=$(dpkg-deb -c "$tool_deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
  dev_files=$(dpkg-deb -c "$dev_deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
  [ "$tool_files" = "$(printf '%s\n' ./usr/bin/dedup ./usr/share/doc/dedup/changelog.gz \
    ./usr/share/doc/dedup/copyright ./usr/share/lintian/overrides/dedup ./usr/share/man/man1/dedup.1.gz)" ] ||
    fail "the tool package holds:"$'\n'"$tool_files"
  for file in ./usr/include/slist/slist.h "./usr/$libdir/libslist.a" "./usr/$libdir/pkgconfig/slist.pc" \
    "./usr/$libdir/cmake/slist/slistConfig.cmake"; do
    grep -qxF "$file" <<<"$dev_files" || fail "the dev package lacks $file"
  done
  grep -q 'bin/dedup\|man1' <<<"$dev_files" && fail "the dev package holds the tool"
  echo "$(basename "$tool_deb"): $(tr '\n' ' ' <<<"$tool_files")"
  echo "$(basename "$dev_deb"): $(tr '\n' ' ' <<<"$dev_files")"

  echo "== lintian"
  if command -v lintian >/dev/null; then
    # Errors and warnings fail; informational notes do not.
    lintian --fail-on error,warning "$tool_deb" "$dev_deb" 2>&1 |
      grep -v '^running with root' || true
    lintian --fail-on error,warning "$tool_deb" "$dev_deb" >/dev/null 2>&1 ||
      fail "lintian finds errors or warnings in the packages"
  else
    skip_part "the lintian check needs lintian"
  fi

  echo "== the same packages from a second build"
  cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
  cmake -S "$source" -B "$work/second-build" -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" \
    -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" -DCMAKE_C_COMPILER="$(cached CMAKE_C_COMPILER)" \
    -DCMAKE_INSTALL_LIBDIR="$libdir" -DDEDUP_TESTS=OFF >/dev/null
  cmake --build "$work/second-build" -j "$(nproc)" >/dev/null
  mkdir "$work/second"
  (cd "$work/second" && cpack --config "$work/second-build/CPackConfig.cmake" -G DEB >/dev/null)
  for deb in "$tool_deb" "$dev_deb"; do
    cmp -s "$deb" "$work/second/$(basename "$deb")" ||
      fail "$(basename "$deb") differs between two builds of the same sources"
  done
  echo "identical: $(basename "$tool_deb") $(basename "$dev_deb")"
else
  skip_part "the Debian packages need dpkg-deb"
fi
if [ ${#missing_parts[@]} -gt 0 ]; then
  echo "[  SKIPPED ] package"
  exit 77
fi
echo "package checks passed"
