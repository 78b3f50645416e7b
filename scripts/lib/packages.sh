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
