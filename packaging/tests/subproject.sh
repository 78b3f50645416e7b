#!/usr/bin/env bash
# A project that builds the sources as a subdirectory and links slist::slist.
# usage: subproject.sh SOURCE_DIR
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
source=$1
make_scratch
cmake -S "$source/packaging/subproject" -B "$work/subproject" -DDEDUP_SOURCE_DIR="$source" >/dev/null
cmake --build "$work/subproject" --target consumer -j "$(nproc)" >/dev/null
check_consumer add_subdirectory "$work/subproject/consumer"
