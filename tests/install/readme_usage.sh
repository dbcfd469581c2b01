#!/bin/sh
# The README's usage block of each program is the usage text the program
# prints, byte for byte: the first fenced block under the program's heading
# ("## krfmake") against the program's output with no argument.
#   sh readme_usage.sh README.md krfmake=PATH krfshow=PATH ...
set -u
readme=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for entry in "$@"; do
  program=${entry%%=*}
  path=${entry#*=}
  awk -v heading="## $program" '
    $0 == heading { under = 1; next }
    under && /^## / { exit }
    under && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }
  ' "$readme" >"$tmp/readme"
  if [ ! -s "$tmp/readme" ]; then
    echo "README: no usage block under \"## $program\""
    status=1
    continue
  fi
  "$path" >"$tmp/usage" 2>&1 </dev/null
  if ! cmp -s "$tmp/readme" "$tmp/usage"; then
    echo "README: the usage block of $program is not what $program prints:"
    diff "$tmp/readme" "$tmp/usage"
    status=1
  fi
done
[ "$status" = 0 ] && echo "README: the usage blocks of $* are the programs' usage texts" | sed 's/=[^ ]*//g'
exit "$status"
