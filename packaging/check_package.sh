#!/usr/bin/env bash
# The package test: installs the build into a scratch prefix and checks the
# installed files, renders the man page with every warning on, builds the
# consumer program against the installed package three ways (find_package,
# pkg-config, and the sources as a subdirectory) and runs each, then makes
# the Debian packages and checks their names and contents.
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
expected=$(printf '%s\n' bin/dedup include/slist/slist.h "$libdir/libslist.a" \
  "$libdir/cmake/slist/slistConfig.cmake" "$libdir/cmake/slist/slistConfigVersion.cmake" \
  "$libdir/cmake/slist/slistTargets.cmake" "$libdir/cmake/slist/slistTargets-${build_type:-noconfig}.cmake" \
  "$libdir/pkgconfig/slist.pc" share/man/man1/dedup.1 | sort)
actual=$(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"

echo "== man page"
man_page=$work/prefix/share/man/man1/dedup.1
warnings=$(groff -ww -man -z "$man_page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about the man page: $warnings"
for section in NAME SYNOPSIS DESCRIPTION "FILE FORMAT" OUTPUT "EXIT STATUS" "HOW THE LIST IS SAVED" FILES; do
  grep -qx "\.SH \"\?$section\"\?" "$man_page" || fail "man page lacks the section $section"
done
grep -q "dedup $version" "$man_page" || fail "man page does not carry version $version"

expected_run="alloc 0 1, find 1, load 0, flags 1 0"
check_consumer() {  # how, program
  mkdir -p "$work/run-$1"
  local out
  out=$(cd "$work/run-$1" && "$2" list.dat)
  [ "$out" = "$expected_run" ] || fail "$1 consumer printed '$out', not '$expected_run'"
  [ "$(stat -c %s "$work/run-$1/list.dat")" = 12000 ] || fail "$1 consumer wrote no full list"
  echo "$1: $out"
}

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
else
  skip_part "the pkg-config consumer needs pkg-config"
fi

echo "== add_subdirectory"
cmake -S "$source/packaging/subproject" -B "$work/subproject" -DDEDUP_SOURCE_DIR="$source" >/dev/null
cmake --build "$work/subproject" --target consumer >/dev/null
check_consumer add_subdirectory "$work/subproject/consumer"

echo "== Debian packages"
if command -v dpkg-deb >/dev/null; then
  (cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB >/dev/null)
  tool_deb=$(ls "$work"/dedup_"$version"_*.deb)
  dev_deb=$(ls "$work"/libslist-dev_"$version"_*.deb)
  [ "$(dpkg-deb -f "$tool_deb" Package)" = dedup ] || fail "the tool package is not named dedup"
  [ "$(dpkg-deb -f "$dev_deb" Package)" = libslist-dev ] || fail "the dev package is misnamed"
  tool_files=$(dpkg-deb -c "$tool_deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
  dev_files=$(dpkg-deb -c "$dev_deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
  [ "$tool_files" = "$(printf '%s\n' ./usr/bin/dedup ./usr/share/man/man1/dedup.1)" ] ||
    fail "the tool package holds:"$'\n'"$tool_files"
  for file in ./usr/include/slist/slist.h "./usr/$libdir/libslist.a" "./usr/$libdir/pkgconfig/slist.pc" \
    "./usr/$libdir/cmake/slist/slistConfig.cmake"; do
    grep -qxF "$file" <<<"$dev_files" || fail "the dev package lacks $file"
  done
  grep -q 'bin/dedup\|man1' <<<"$dev_files" && fail "the dev package holds the tool"
  echo "$(basename "$tool_deb"): $(echo $tool_files)"
  echo "$(basename "$dev_deb"): $(echo $dev_files)"
else
  skip_part "the Debian packages need dpkg-deb"
fi
if [ ${#missing_parts[@]} -gt 0 ]; then
  echo "[  SKIPPED ] package"
  exit 77
fi
echo "package checks passed"
