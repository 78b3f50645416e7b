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

# need_subordinate_ids makes sure that the user has subordinate user and
# group ids, which a throwaway root in a user namespace maps its own onto
# (the autopkgtest's). As root it grants a free range of 65536; otherwise it
# prints the command to run and stops the script.
need_subordinate_ids() {
  local user uid file start
  user=$(id -un)
  uid=$(id -u)
  for file in /etc/subuid /etc/subgid; do
    grep -qE "^($user|$uid):" "$file" 2>/dev/null && continue
    if [ "$uid" -ne 0 ]; then
      echo "no subordinate ids for $user in $file; grant them with:" >&2
      echo "  sudo usermod --add-subuids 100000-165535 --add-subgids 100000-165535 $user" >&2
      exit 1
    fi
    # usermod grants ids only in a file that exists.
    [ -e "$file" ] || install -m 644 /dev/null "$file"
    # The first id past every range granted so far.
    start=$(awk -F: 'BEGIN { end = 100000 } $2 + $3 > end { end = $2 + $3 } END { print end }' "$file")
    echo "== granting $user the subordinate ids $start-$((start + 65535)) in $file"
    if [ "$file" = /etc/subuid ]; then
      usermod --add-subuids "$start-$((start + 65535))" "$user" || exit 1
    else
      usermod --add-subgids "$start-$((start + 65535))" "$user" || exit 1
    fi
  done
}
