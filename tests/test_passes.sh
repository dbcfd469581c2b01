#!/bin/sh
# The passes of scripts/test over its build folders, and the one summary at
# their end.
#
#   sh tests/test_passes.sh run DIR JOBS [NAME=VALUE...]
#       one CTest run over build folder DIR, JUNIT report in DIR/Testing/suites.xml;
#       the NAME=VALUE pairs are variables for the tests. Its exit code is
#       CTest's, which scripts/test notes and goes on.
#   sh tests/test_passes.sh summary DIR...
#       after every pass: for each folder why each test that did not run
#       skipped (tests/skip_reasons.awk), then how many tests passed, failed
#       and skipped in each, and last the tests that failed, so that they are
#       what stays on the screen. Exit code 1 when a test failed in any
#       folder or a folder has no report, 0 otherwise.
set -u
here=$(dirname "$0")
report=Testing/suites.xml

case "${1:-}" in
  run)
    dir=$2 jobs=$3
    shift 3
    rm -f "$dir/$report"
    env "$@" ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
      --test-output-size-passed 65536 --output-junit "$report"
    ;;
  summary)
    shift
    for dir in "$@"; do
      [ ! -f "$dir/$report" ] || awk -v dir="$dir" -f "$here/skip_reasons.awk" "$dir/$report"
    done
    status=0
    echo
    echo "Summary:"
    for dir in "$@"; do
      if [ -f "$dir/$report" ]; then
        awk -v dir="$dir" '
          / status="run"/ { passed++ } / status="fail"/ { failed++ } / status="notrun"/ { skipped++ }
          END { printf "  %-18s %d passed, %d failed, %d skipped\n", dir "/", passed, failed, skipped }
        ' "$dir/$report"
        grep -q ' status="fail"' "$dir/$report" && status=1
      else
        printf '  %-18s no report: its tests did not run\n' "$dir/"
        status=1
      fi
    done
    for dir in "$@"; do
      [ -f "$dir/$report" ] && grep -q ' status="fail"' "$dir/$report" || continue
      echo "Failed in $dir/:"
      awk '/<testcase / && / status="fail"/ {
             name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
             sub(/  # GetParam\(\) = .*/, "", name)
             gsub(/&lt;/, "<", name); gsub(/&gt;/, ">", name); gsub(/&quot;/, "\"", name)
             gsub(/&apos;/, "\047", name); gsub(/&amp;/, "\\&", name)
             print "  " name
           }' "$dir/$report"
    done
    exit $status
    ;;
  *)
    echo "usage: sh tests/test_passes.sh run DIR JOBS [NAME=VALUE...] | summary DIR..." >&2
    exit 2
    ;;
esac
