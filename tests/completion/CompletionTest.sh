#!/usr/bin/env bash
# Drives the bash completions of both programs as bash-completion does on a TAB: each
# case is a command line up to the cursor and the words the completion must offer (all
# of them, in any order) or must offer alone.
#   CompletionTest.sh SOURCE_DIR
set -uo pipefail
src=$1
# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || { echo "bash-completion missing" >&2; exit 1; }
source "$src/data/completion/trellan"
source "$src/data/completion/trellan-report"
# Outside a real TAB, bash refuses compopt; what it sets is not under test.
compopt() { :; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos" "$work/pictures" "$work/.hidden"
: >"$work/photos.json" >"$work/scan.json"
cd "$work" || exit 1

failures=0
# complete LINE: fills COMPREPLY as a TAB at the end of LINE would.
complete_line() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  # The words as readline splits them, "=" a word of its own.
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " || $line == *= ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local function
  function=$(complete -p "${COMP_WORDS[0]}" | sed 's/.*-F \([^ ]*\) .*/\1/')
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
}
# check LINE MODE WORDS...: MODE "has": every word offered; "only": exactly these words.
check() {
  local line=$1 mode=$2
  shift 2
  complete_line "$line"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed 's|/$||' | sort -u)
  local want
  want=$(printf '%s\n' "$@" | sort -u)
  case $mode in
    only) [ "$got" = "$want" ] && return ;;
    has) [ -z "$(comm -13 <(echo "$got") <(echo "$want"))" ] && return ;;
  esac
  echo "FAIL: '$line' offers [$(echo $got)], expected $mode [$*]" >&2
  failures=$((failures + 1))
}

#     command line                      mode  words
check "trellan-report --"               has   --display= --units= --one-file-system --export= --import= --help --version
check "trellan-report --"               has   --compare= --compress=
check "trellan-report --compress "      only  gz zst
check "trellan-report --compare=s"      only  scan.json
check "trellan-report --di"             only  --display=
check "trellan-report --display "       only  nominal allocated slack
check "trellan-report --display=s"      only  slack
check "trellan-report -d a"             only  allocated
check "trellan-report --units="         only  bytes KB MB
check "trellan-report -u M"             only  MB
check "trellan-report -x p"             only  photos pictures
check "trellan-report ph"               only  photos
check "trellan-report --import=ph"      only  photos photos.json
check "trellan-report --import "        has   - scan.json photos
check "trellan-report --export s"       only  scan.json
check "trellan-report --help "          only
check "trellan-report --exclude-"       only  --exclude-from= --exclude-caches
check "trellan-report --t"              only  --top= --types
check "trellan-report --exclude-from s" only  scan.json
check "trellan-report --exclude "       only
check "trellan --"                      has   --help --version --one-file-system --import=
check "trellan --"                      has   --compare= --remote=
check "trellan --compare=s"             only  scan.json
check "trellan --imp"                   only  --import=
check "trellan --no"                    only  --no-exclude-file
check "trellan --exclude-from=s"        only  scan.json
check "trellan --import=s"              only  scan.json
check "trellan -platform "              has   wayland xcb
check "trellan pi"                      only  pictures
check "trellan -x ph"                   only  photos

[ "$failures" -eq 0 ] || exit 1
echo "completion test passed"
