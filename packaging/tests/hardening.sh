#!/usr/bin/env bash
# The built dedup and slist have the defences Debian asks of a program: position
# independence, RELRO, immediate binding and the control-flow protection mark
# (hardening-check), a stack protector and the checked libc calls (found in
# the code, since hardening-check cannot see them in a static PIE), and the
# branch targets that earn the mark.
# usage: hardening.sh BUILD_DIR
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
build=$1
need_tools devscripts hardening-check
build_type=$(cached "$build" CMAKE_BUILD_TYPE | tr '[:upper:]' '[:lower:]')
for name in dedup slist; do
  program=$build/bin/$name
  if [ "$(cached "$build" DEDUP_STATIC)" = ON ]; then
    # hardening-check looks for the stack protector and the checked libc calls
    # among the symbols a program takes from shared libraries, and a static
    # PIE has none; it checks RELRO, immediate binding and the mark.
    hardening-check --nostackprotector --nofortify "$program" ||
      fail "hardening-check finds $name unhardened"
    readelf -l "$program" | grep -q INTERP && fail "the static $name asks for a program interpreter"
  else
    hardening-check "$program" || fail "hardening-check finds $name unhardened"
  fi
  readelf -h "$program" | grep -q 'Type: *DYN' || fail "$name is not position-independent"
  # The linker is told to mark the program (see dedup_hardening), so the mark
  # alone does not show that the code was built for it: main, which the C
  # library calls through a pointer, must begin as a branch target.
  if [ "$(cached "$build" DEDUP_CF_PROTECTION)" = 1 ]; then
    objdump -d --no-show-raw-insn "$program" | grep -A1 '^[0-9a-f]* <main>:$' | grep -q endbr64 ||
      fail "$name's main is no indirect branch target: built without -fcf-protection"
  fi
  calls=$(objdump -d --no-show-raw-insn "$program" | grep -oE '(call|jmp) +[0-9a-f]+ <_+[a-z_]+(@plt)?>' |
    sed 's/.*<_*//; s/@plt//; s/>//' | sort -u)
  grep -qx 'stack_chk_fail' <<<"$calls" || fail "no function of $name checks its stack"
  # The C library checks calls only in optimized builds, and with Clang fewer
  # of them (not printf's).
  if ! cached "$build" CMAKE_CXX_COMPILER | grep -q clang && [ "$build_type" != debug ]; then
    grep -qx 'printf_chk' <<<"$calls" || fail "$name's printf calls are not the checked ones"
  fi
done
echo "position-independent, RELRO, immediate binding, control-flow protection, stack protector and checked calls found"
