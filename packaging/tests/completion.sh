#!/usr/bin/env bash
# The installed bash completions, loaded into a non-interactive bash with
# nothing else (as where the bash-completion package is missing), and again
# after bash-completion's helpers where that package is installed. Asked,
# as bash asks when Tab is pressed, what a command line's last word may
# become, they offer dedup's and slist's options, slist's commands and each
# command's own options, file names where a FILE, TEXT or SCRIPT goes and
# nothing where a number does, and after hold's "--" a command completed as
# bash completes that command.
# usage: completion.sh PREFIX
# shellcheck source=packaging/tests/common.sh
. "$(dirname "$0")/common.sh"
prefix=$1
dir=$prefix/share/bash-completion/completions
for name in dedup slist; do
  [ -f "$dir/$name" ] || fail "no bash completion for $name in $dir"
done
make_scratch
mkdir -p "$work/files/lists"
touch "$work/files/script.txt" "$work/files/slist.dat"

# ask WORD... prints, sorted and one a line, what the completion function
# registered for the first word offers for the last, in a bash of its own
# (bash-completion's helpers loaded first when $helpers names them).
ask() {
  # shellcheck disable=SC2016  # the script is the child bash's, expanded there
  (cd "$work/files" && PATH=$prefix/bin:$PATH timeout 20 bash --norc --noprofile -c '
    helpers=$1 dir=$2
    shift 2
    [ -z "$helpers" ] || . "$helpers"
    . "$dir/dedup"
    . "$dir/slist"
    registered=$(complete -p -- "$1") || exit 3
    [[ $registered =~ -F\ ([^ ]+) ]] || exit 4
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "${BASH_REMATCH[1]}" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    if [ ${#COMPREPLY[@]} -gt 0 ]; then printf "%s\n" "${COMPREPLY[@]}"; fi' \
    completion "$helpers" "$dir" "$@" | head -c 65536 | sort)
}

# offers "WORD..." WORD... checks that the completion offers exactly the
# words of the first argument (none for "") for the command line that
# follows; contains WORD WORD... that it offers WORD among others.
offers() {
  local expected=$1 got
  shift
  got=$(ask "$@") || fail "completing '$*' failed (status $?)"
  [ "$got" = "$(tr ' ' '\n' <<<"$expected" | sort)" ] ||
    fail "'$*' (${helpers:-plain bash}) offers '$(tr '\n' ' ' <<<"$got")', not '$expected'"
}
contains() {
  local expected=$1 got
  shift
  got=$(ask "$@") || fail "completing '$*' failed (status $?)"
  grep -qxF -- "$expected" <<<"$got" ||
    fail "'$*' (${helpers:-plain bash}) offers '$(tr '\n' ' ' <<<"$got")', not '$expected'"
}

# Bash splits a word at "=", so "--file=scr" reaches the completion as
# "--file" "=" "scr", and "--file=" as "--file" "=".
check_all() {
  offers "show find oldest check alloc set clear import batch edit repair hold" slist ""
  offers show slist sh
  offers show slist -w 5 sh
  offers check slist --wait = 5 ch
  offers "-w --wait= -h --help --version" slist -
  offers "--all --json --verify --wait= --help --version" slist show --
  offers "--key= --flags= --stamp= --wait= --help --version" slist set 3 --
  offers --key= slist set 3 --k
  offers --file= slist batch --f
  offers "--shared --wait= --help --version --" slist hold --
  offers --shared slist hold --s
  offers --merge slist import --m
  offers --yes slist repair --y
  offers "lists script.txt slist.dat" slist repair --yes ""
  offers slist.dat slist edit sl
  offers "" slist set ""
  offers "" slist set 3 --key = ""
  offers "" slist find ""
  offers slist.dat slist set 3 sl
  offers slist.dat slist find 0x10 sl
  offers "lists script.txt slist.dat" slist batch --file = ""
  offers script.txt slist batch --file = scr
  offers script.txt slist batch --file scr
  offers "lists script.txt slist.dat" slist import ""
  offers slist.dat slist import - sl
  offers "" slist import a.txt b.dat ""
  offers "lists script.txt slist.dat" slist show --all ""
  offers "" slist show slist.dat ""
  contains dedup slist hold -- dedu
  contains slist slist hold --shared lists/a.dat -- sli
  offers --dry-run slist hold -- dedup --d
  offers show slist hold -- slist sh
  offers --dry-run dedup --d
  offers "-n --dry-run -w --wait= -h --help --version" dedup -
  offers "" dedup --wait = ""
  offers "" dedup -w ""
  offers "lists script.txt slist.dat" dedup ""
  offers slist.dat dedup -n sl
  offers "" dedup slist.dat ""
}
helpers=
check_all
echo "plain bash: dedup's and slist's completions"
helpers=/usr/share/bash-completion/bash_completion
if [ -f "$helpers" ]; then
  check_all
  echo "with bash-completion's helpers: the same"
else
  echo "no bash-completion installed: the completions need none of its helpers"
fi
