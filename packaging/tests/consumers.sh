#!/usr/bin/env bash
# Programs built against the installed package and run: in C++ with
# find_package(slist) and with pkg-config, and in C with pkg-config.
# usage: consumers.sh SOURCE_DIR PREFIX LIBDIR
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
source=$1
prefix=$2
libdir=$3
need_tools pkg-config pkg-config
make_scratch
consumer=$source/packaging/consumer
cmake -S "$consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
export LD_LIBRARY_PATH=$prefix/$libdir
check_consumer find_package "$work/cmake/consumer"
flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs slist)
# shellcheck disable=SC2086
c++ -o "$work/pc-consumer" "$consumer/consumer.cpp" $flags
check_consumer pkg-config "$work/pc-consumer"
# shellcheck disable=SC2086
cc -std=c99 -pedantic -Wall -Werror -o "$work/c-consumer" "$consumer/consumer.c" $flags
check_consumer C "$work/c-consumer"
# The header test of the build, now through the installed header and
# library: the result names and the errno of each failure, as a C program
# sees them.
# shellcheck disable=SC2086
cc -std=c11 -pedantic -Wall -Werror -o "$work/c-header" "$source/slist/c_header_test.c" $flags
mkdir "$work/c-header-run"
"$work/c-header" "$work/c-header-run" || fail "the header test against the package failed ($?)"
echo "C header test: passed"
