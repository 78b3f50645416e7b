# shellcheck shell=bash
# Sourced by the source-package tests: copy_sources SOURCE_DIR DEST copies
# the project's sources, as a source package would hold them, into DEST: the
# files git tracks, or, in a source tarball, everything but build trees.
copy_sources() {
  mkdir -p "$2"
  if git -C "$1" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$1" ls-files -z | (cd "$1" && tar --null -T - -cf -) | tar -C "$2" -xf -
  else
    tar -C "$1" --exclude='./build*' --exclude=./demo -cf - . | tar -C "$2" -xf -
  fi
}
