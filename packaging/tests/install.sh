#!/usr/bin/env bash
# Installs the build into PREFIX (the other package tests use it) and checks
# that exactly the expected files are there.
# usage: install.sh BUILD_DIR PREFIX
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cached "$build" CMAKE_INSTALL_LIBDIR)
# CMake names the per-configuration targets file after the build type.
build_type=$(cached "$build" CMAKE_BUILD_TYPE | tr '[:upper:]' '[:lower:]')
cmake_dir=$libdir/cmake/slist
if [ "$(cached "$build" BUILD_SHARED_LIBS)" = ON ]; then
  kind=Shared
  library=$libdir/libslist.so.$(cached "$build" CMAKE_PROJECT_VERSION)
else
  kind=Static
  library=$libdir/libslist.a
fi
links=$(for name in "${slist_functions[@]}"; do echo "share/man/man3/$name.3.gz"; done)
expected=$(printf '%s\n' bin/dedup bin/slist include/slist/slist.h "$library" \
  "$cmake_dir/slistConfig.cmake" "$cmake_dir/slistConfigVersion.cmake" \
  "$cmake_dir/slist${kind}Targets.cmake" "$cmake_dir/slist${kind}Targets-${build_type:-noconfig}.cmake" \
  "$libdir/pkgconfig/slist.pc" share/man/man1/dedup.1.gz share/man/man1/slist.1.gz share/man/man3/libslist.3.gz \
  share/bash-completion/completions/dedup share/bash-completion/completions/slist | sort)
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
actual_links=$(cd "$prefix" && find . -type l | sed 's|^\./||' | grep -v "^$libdir/libslist\.so" | sort)
[ "$actual_links" = "$(sort <<<"$links")" ] ||
  fail "installed links differ:"$'\n'"$(diff <(sort <<<"$links") <(echo "$actual_links"))"
echo "installed: $(tr '\n' ' ' <<<"$actual")"
