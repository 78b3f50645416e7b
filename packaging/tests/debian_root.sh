#!/usr/bin/env bash
# Makes a throwaway root of this machine's Debian release, with what the
# autopkgtest needs (the packages' dependencies too: the testbed has no
# network to fetch them), as a tarball for autopkgtest-virt-unshare.
# usage: debian_root.sh TARBALL
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
tarball=$1
need_tools mmdebstrap mmdebstrap
# As root mmdebstrap works in a chroot; any other user maps ids in a user
# namespace.
[ "$(id -u)" -eq 0 ] || need_subordinate_ids
# shellcheck source=/dev/null
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || skip "needs a Debian release named in /etc/os-release"
rm -f "$tarball"
mkdir -p "$(dirname "$tarball")"
log=$tarball.log
mmdebstrap --variant=apt --include=apt-utils,build-essential,cmake,pkg-config,sensible-utils "$release" "$tarball" \
  http://deb.debian.org/debian </dev/null >"$log" 2>&1 ||
  fail "mmdebstrap failed:"$'\n'"$(tail -20 "$log")"
echo "$release root: $(du -h "$tarball" | cut -f1)"
