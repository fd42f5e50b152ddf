#!/usr/bin/env bash
# The tool's help, its manual and its bash completion, as a person meets them: every command the
# help lists has `help CMD` equal to `CMD --help`, its shared notes once each, the tool table
# explained exactly when it inserts cards, and every option of its help in its section of the
# manual and in its completion.
#   CheckHelp.sh <hwepoch> <manual> <completion>
set -uo pipefail
tool=$1
manual=$2
completion=$3
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

commands=$("$tool" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }' |
  grep -v '^help$')
[ "$(echo "$commands" | tr '\n' ' ')" = "status prefdl features types get call log serve follow " ] ||
  fail "the commands are listed as: $(echo "$commands" | tr '\n' ' ')"

# The commands that insert cards, and so read the tool table.
inserts="status get call serve"

for command in $commands; do
  help=$("$tool" "$command" --help)
  [ "$help" = "$("$tool" help "$command")" ] || fail "help $command differs from $command --help"
  for note in '^Exit status:' '^Environment:' '^--trace ENABLES goes'; do
    count=$(grep -c -- "$note" <<<"$help")
    [ "$count" -eq 1 ] || fail "$command --help has /$note/ $count times"
  done
  tooltable=$(grep -c -- '^--tool-table FILE replaces' <<<"$help")
  if [[ " $inserts " == *" $command "* ]]; then
    [ "$tooltable" -eq 1 ] || fail "$command --help does not explain the tool table"
  else
    [ "$tooltable" -eq 0 ] || fail "$command --help explains the tool table it does not read"
  fi
  # The command's section of the manual: from its heading to the next one.
  section=$(awk -v head=".SS \"hwepoch $command " \
    'index($0, head) == 1 { on = 1; next } /^\.S[SH] / { on = 0 } on' "$manual")
  [ -n "$section" ] || fail "the manual has no section for $command"
  branch=$(awk -v head="    $command)" '$0 == head { on = 1; next } /^    [a-z]+\)$/ { on = 0 } on' \
    "$completion")
  [ -n "$branch" ] || fail "the completion has no branch for $command"
  for option in $(grep -oE '^  (-[a-z],)?--[a-z-]+' <<<"$help" | tr ',' ' '); do
    [ "$option" = "-h" ] || [ "$option" = "--help" ] && continue
    grep -q -- "$(sed 's/-/\\\\-/g' <<<"$option")" <<<"$section" ||
      fail "the manual's $command section lacks $option"
    grep -qE -- "[ '|]$option([ ')|]|$)" <<<"$branch" ||
      fail "the completion of $command lacks $option"
  done
done

# The manual reads as a manual page.
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$manual" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about the manual: $warnings"
fi
# The completion is bash, and completes what it promises.
bash -n "$completion" || fail "the completion is not valid bash"
complete_words() {  # complete_words WORD...: what completing the last word offers
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _hwepoch
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" hwepoch "$@"
}
[ "$(complete_words st)" = "status" ] || fail "completing 'st' gives '$(complete_words st)'"
[ "$(complete_words status --variant i)" = "international" ] ||
  fail "completing status --variant i gives '$(complete_words status --variant i)'"
complete_words get --st | grep -qx -- --store || fail "completing get --st lacks --store"

[ "$failures" -eq 0 ] || exit 1
echo "help, manual and completion: every command and option, each note once"
