#!/usr/bin/env bash
# The library built shared from the same sources and installed beside the
# static one, as the Debian packages hold them: its SONAME and exports, and
# consumers that find each of the two, by CMake target and by pkg-config.
# usage: shared_library.sh SOURCE_DIR BUILD_DIR
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
source=$1
build=$2
need_tools pkg-config pkg-config
make_scratch
libdir=$(cached "$build" CMAKE_INSTALL_LIBDIR)
for kind in shared static; do
  shared=OFF
  [ $kind = shared ] && shared=ON
  cmake -S "$source" -B "$work/build-$kind" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=$shared \
    -DCMAKE_INSTALL_LIBDIR="$libdir" -DDEDUP_TESTS=OFF >/dev/null
  cmake --build "$work/build-$kind" --target slist gzip_libslist.3 -j "$(nproc)" >/dev/null
  cmake --install "$work/build-$kind" --prefix "$work/prefix" --component dev >/dev/null
done
shared_lib=$work/prefix/$libdir/libslist.so.1
[ -f "$(readlink -f "$shared_lib")" ] || fail "no $libdir/libslist.so.1 in the shared install"
soname=$(readelf -d "$shared_lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libslist.so.1 ] || fail "the shared library's SONAME is '$soname'"
linked() { readelf -d "$1" | grep -q 'NEEDED.*libslist\.so\.1' && echo shared || echo static; }
export LD_LIBRARY_PATH=$work/prefix/$libdir
for kind in shared static; do
  static=OFF
  [ $kind = static ] && static=ON
  cmake -S "$source/packaging/consumer" -B "$work/consumer-$kind" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DSLIST_CONSUMER_STATIC=$static >/dev/null
  cmake --build "$work/consumer-$kind" >/dev/null
  [ "$(linked "$work/consumer-$kind/consumer")" = $kind ] ||
    fail "the find_package consumer asked for the $kind library and links the other"
  check_consumer "find_package-$kind" "$work/consumer-$kind/consumer"
done
flags=$(PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig" pkg-config --cflags --libs slist)
# shellcheck disable=SC2086
c++ -o "$work/pc-consumer" "$source/packaging/consumer/consumer.cpp" $flags
[ "$(linked "$work/pc-consumer")" = shared ] || fail "pkg-config does not give the shared library"
check_consumer pkg-config-shared "$work/pc-consumer"
