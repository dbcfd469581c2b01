#!/bin/sh
# tests/skip_reasons.awk on the JUnit report of a real CTest run: a project
# whose tests skip as GoogleTest does (the skip text after "FILE:LINE:
# Skipped", over two lines, with characters that XML escapes, one name with
# the GetParam() note that gtest_discover_tests adds) and by a return code with
# a line of their own; tests that pass or fail are not listed.
#   sh skip_reasons_test.sh tests/skip_reasons.awk [CMAKE [CTEST]]
set -eu
awk_file=$1
cmake=${2:-cmake}
ctest=${3:-ctest}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
function(gtest_like name reason)
  add_test(NAME ${name} COMMAND sh -c "printf '%s\\n' '[ RUN      ] X.Y' 'a_test.cpp:12: Skipped' ${reason} '[  SKIPPED ] X.Y (0 ms)' '[  PASSED  ] 0 tests.'")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
gtest_like(no_sample "'sample <a & \"b\">.fli not found'")
gtest_like("Peer/Sample.Converts/a_fli  # GetParam() = a.fli" "'no ffmpeg' 'on PATH'")
add_test(NAME own_line COMMAND sh -c "echo 'looking for mandoc'; echo 'no mandoc: skipped'; exit 77")
set_tests_properties(own_line PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME passes COMMAND sh -c "echo '[  PASSED  ] 1 test.'")
add_test(NAME fails COMMAND sh -c "echo 'a_test.cpp:3: Failure'; exit 1")
CMAKE

"$cmake" -S "$work" -B "$work/build" > /dev/null
"$ctest" --test-dir "$work/build" --output-junit report.xml > /dev/null 2>&1 || true
got=$(awk -v dir=build-x -f "$awk_file" "$work/build/report.xml")
expected='
Why each test that did not run skipped (build-x):
  no_sample: sample <a & "b">.fli not found
  Peer/Sample.Converts/a_fli: no ffmpeg on PATH
  own_line: no mandoc: skipped'
if [ "$got" != "$expected" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$got"
  exit 1
fi
[ -z "$(awk -v dir=x -f "$awk_file" /dev/null)" ] || { echo "a report without skips printed lines"; exit 1; }
