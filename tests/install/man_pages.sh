#!/bin/sh
# Checks the manual pages against their programs.
#
#   man_pages.sh check PAGE=PROGRAM...
#     Each page renders without a warning of groff (-ww) or mandoc (-T lint),
#     has the sections a page of a program needs, and lists in OPTIONS every
#     option that the program's usage text names (run without arguments, an
#     option is a '-' and a letter after a blank or a bracket).
#   man_pages.sh missing PAGE=PROGRAM...
#     The check itself: with the entry of one option taken out of the page's
#     OPTIONS, for each option in turn, the check must report that option.
set -u
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "$*"
  status=1
}

# The options of a program, one letter a line.
usage_options() {
  KRF_VIDEO=headless "$1" </dev/null 2>&1 | grep -oE '(^|[][ {(|])-[A-Za-z]' | sed 's/.*-//' | sort -u
}

render() {
  groff -man -Tascii -P-cbou "$1" 2>/dev/null
}

# check_page PAGE PROGRAM [NAME]: NAME is the name used in messages.
check_page() {
  page=$1 program=$2 name=${3:-$(basename "$1")}
  [ -r "$page" ] || { fail "$name: cannot be read"; return; }
  [ -x "$program" ] || { fail "$name: no program $program"; return; }
  warnings=$(groff -ww -z -man "$page" 2>&1)
  [ -z "$warnings" ] || fail "$name: groff: $warnings"
  warnings=$(mandoc -T lint -W warning "$page" 2>&1) || [ -n "$warnings" ] || warnings="mandoc failed"
  [ -z "$warnings" ] || fail "$name: mandoc: $warnings"
  render "$page" >"$work/text"
  options=$(usage_options "$program")
  printf '%s\n' NAME SYNOPSIS DESCRIPTION ENVIRONMENT "EXIT STATUS" EXAMPLES "SEE ALSO" >"$work/sections"
  [ -z "$options" ] || echo OPTIONS >>"$work/sections"
  while IFS= read -r section; do
    grep -qx "$section" "$work/text" || fail "$name: no section $section"
  done <"$work/sections"
  awk '/^OPTIONS$/ { inside = 1; next } /^[A-Z]/ { inside = 0 } inside' "$work/text" >"$work/options"
  for letter in $options; do
    grep -qE "^ +-$letter" "$work/options" || fail "$name: no -$letter in OPTIONS"
  done
}

mode=${1:-}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || { echo "usage: man_pages.sh check|missing PAGE=PROGRAM..."; exit 2; }
for pair in "$@"; do
  page=${pair%%=*} program=${pair#*=}
  case $mode in
    check) check_page "$page" "$program" ;;
    missing)
      options=$(usage_options "$program")
      for letter in $options; do
        damaged="$work/$(basename "$page")"
        sed "/^\.SH OPTIONS/,/^\.SH/{/\\\\-$letter/d;}" "$page" >"$damaged"
        report=$(check_page "$damaged" "$program" damaged)
        case $report in
          *"damaged: no -$letter in OPTIONS"*) ;;
          *) fail "$(basename "$page") without its -$letter entry: the check did not report it" ;;
        esac
      done
      ;;
    *) echo "unknown mode $mode"; exit 2 ;;
  esac
done
exit $status
