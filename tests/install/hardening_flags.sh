#!/bin/sh
# hardening_flags.sh SOURCE_DIR CXX: configures the project twice in scratch
# folders. With CXX as it is, every hardening flag of Debian 12's packages must
# be in the programs' compile flags (-Werror=format-security beside -Wformat).
# With CXX behind a wrapper that refuses one of those flags, as an older or
# differently built compiler would, the configuration must stop and name it.
set -u
source_dir=$(cd "$1" && pwd) || exit 1
cxx=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/krf-hardening.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

configure() {
  cmake -S "$source_dir" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRF_BUILD_TESTS=OFF -DKRF_BUILD_BENCH=OFF \
    -DCMAKE_CXX_COMPILER="$2" >"$1.log" 2>&1
}

if configure "$work/plain" "$cxx"; then
  flags="$work/plain/converter/CMakeFiles/krfmake.dir/flags.make"
  for flag in -fstack-protector-strong -fstack-clash-protection -fcf-protection "-Wformat -Werror=format-security" \
    -D_FORTIFY_SOURCE=2; do
    grep -q -e "$flag" "$flags" || fail "krfmake is compiled without $flag: $(grep CXX_FLAGS "$flags")"
  done
  grep -q -e "-z,relro,-z,now" -e "-z -Xlinker relro -Xlinker -z -Xlinker now" \
    "$work/plain/converter/CMakeFiles/krfmake.dir/link.txt" ||
    fail "krfmake is linked without -z relro -z now"
else
  cat "$work/plain.log"
  fail "configuring with $cxx"
fi

# A compiler that refuses -fstack-clash-protection, as g++ refuses an option it
# does not know.
wrapper="$work/refusing-c++"
cat >"$wrapper" <<EOF
#!/bin/sh
for argument in "\$@"; do
  if [ "\$argument" = -fstack-clash-protection ]; then
    echo "c++: error: unrecognized command-line option '-fstack-clash-protection'" >&2
    exit 1
  fi
done
exec "$cxx" "\$@"
EOF
chmod +x "$wrapper"
if configure "$work/refusing" "$wrapper"; then
  fail "the configuration went on without -fstack-clash-protection"
elif ! tr -s ' \n' '  ' <"$work/refusing.log" | grep -q "refuses the hardening flag -fstack-clash-protection"; then
  cat "$work/refusing.log"
  fail "the configuration stopped without naming -fstack-clash-protection"
fi
exit $status
