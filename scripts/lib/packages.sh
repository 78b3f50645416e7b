# shellcheck shell=bash
# Sourced by the scripts: need PACKAGE... makes sure that these Debian
# packages are installed. As root it installs the missing ones with apt-get;
# otherwise it prints the one command to run and stops the script.
need() {
  local missing=() package
  if ! command -v dpkg-query >/dev/null; then
    echo "note: cannot check for packages here (no dpkg); this needs: $*" >&2
    return 0
  fi
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# need_programs PROGRAM:PACKAGE... makes sure that each program is there to
# run, not only its package registered: a package can be installed with its
# program missing (removed by hand, or a broken install). As root it
# reinstalls the package; otherwise it names the package and stops the
# script, before anything is built.
need_programs() {
  local missing=() pair
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null || missing+=("$pair")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  for pair in "${missing[@]}"; do
    echo "missing program ${pair%%:*}, from the package ${pair#*:}" >&2
  done
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "install it again with:" >&2
    echo "  sudo apt-get install --reinstall ${missing[*]#*:}" >&2
    exit 1
  fi
  echo "== reinstalling ${missing[*]#*:}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --reinstall --no-install-recommends "${missing[@]#*:}" >/dev/null
  for pair in "${missing[@]}"; do
    command -v "${pair%%:*}" >/dev/null || {
      echo "still missing: ${pair%%:*} (package ${pair#*:})" >&2
      exit 1
    }
  done
}
