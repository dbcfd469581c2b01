# The tests that did not run, from CTest's JUnit report (ctest
# --output-junit), each on a line with its reason: the text of GoogleTest's
# skip (the lines between "FILE:LINE: Skipped" and "[  SKIPPED ]"), or else
# the last line the test printed (a suite's own line). Prints nothing when
# every test ran. scripts/test runs it after each CTest run:
#   awk -v dir=BUILD-FOLDER -f tests/skip_reasons.awk REPORT.xml

function plain(s) {
  gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
  gsub(/&amp;/, "\\&", s)
  return s
}

function output_line(s) {
  if (in_reason && s ~ /^\[  SKIPPED \]/) { in_reason = 0; return }
  if (in_reason) { reason = reason (reason == "" ? "" : " ") s; return }
  if (s ~ /: Skipped$/) { in_reason = 1; return }
  if (s != "") last = s
}

/<testcase / {
  skipped = / status="notrun"/
  name = $0
  sub(/.*<testcase name="/, "", name)
  sub(/".*/, "", name)
  sub(/  # GetParam\(\) = .*/, "", name)
  reason = ""; last = ""; in_reason = 0; in_output = 0
}

/<system-out>/ { in_output = 1; sub(/.*<system-out>/, "") }

in_output {
  closing = /<\/system-out>/
  if (closing) sub(/<\/system-out>.*/, "")
  output_line(plain($0))
  if (closing) in_output = 0
  next
}

/<\/testcase>/ && skipped {
  if (!shown++) print "\nWhy each test that did not run skipped (" dir "):"
  print "  " plain(name) ": " (reason != "" ? reason : last != "" ? last : "(it printed no reason)")
}
