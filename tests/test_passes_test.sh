#!/bin/sh
# tests/test_passes.sh over two build folders of a small CTest project, as
# scripts/test runs it: the first pass has a failing test, and the second
# pass runs all the same; the summary names the skips of both, then the
# counts of each folder, and last the failure, and its exit code is 1. A
# folder without failures gives 0; a folder without a report counts as failed.
#   sh test_passes_test.sh tests/test_passes.sh [CMAKE]
set -eu
passes=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cmake=${2:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

project() {
  mkdir -p "$work/$1"
  cat > "$work/$1/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(passes NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo '[  PASSED  ] 1 test.'")
add_test(NAME skips COMMAND sh -c "echo 'no peer: skipped'; exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
$2
CMAKE
  "$cmake" -S "$work/$1" -B "$work/$1/build" > /dev/null
}
project first 'add_test(NAME "Suite/Case.Fails/x  # GetParam() = x" COMMAND sh -c "echo failing; exit 1")'
project second ''

status=0
sh "$passes" run "$work/first/build" 2 > "$work/run1.out" 2>&1 || status=$?
[ "$status" -ne 0 ] || { echo "the pass with a failing test gave exit code 0"; exit 1; }
sh "$passes" run "$work/second/build" 2 EXTRA=1 > "$work/run2.out" 2>&1 ||
  { echo "the passing pass failed:"; cat "$work/run2.out"; exit 1; }

status=0
got=$(cd "$work" && sh "$passes" summary first/build second/build) || status=$?
expected='
Why each test that did not run skipped (first/build):
  skips: no peer: skipped

Why each test that did not run skipped (second/build):
  skips: no peer: skipped

Summary:
  first/build/       1 passed, 1 failed, 1 skipped
  second/build/      1 passed, 0 failed, 1 skipped
Failed in first/build/:
  Suite/Case.Fails/x'
if [ "$got" != "$expected" ] || [ "$status" -ne 1 ]; then
  printf 'exit code %s (wanted 1); expected:\n%s\ngot:\n%s\n' "$status" "$expected" "$got"
  exit 1
fi
(cd "$work" && sh "$passes" summary second/build > /dev/null) || { echo "a summary without failures failed"; exit 1; }
status=0
got=$(cd "$work" && sh "$passes" summary second/build missing) || status=$?
echo "$got" | grep -q '^  missing/  *no report: its tests did not run$' ||
  { printf 'a folder without a report is not named:\n%s\n' "$got"; exit 1; }
[ "$status" -eq 1 ] || { echo "a folder without a report gave exit code $status"; exit 1; }
