#!/bin/sh
# package.sh BUILD_DIR: makes the Debian package of the build with cpack,
# unpacks it into a throwaway root and runs the programs from there: their
# usage text, a conversion of the demo animation that the unpacked krfdemo
# writes, five seconds of headless playback in virtual time, and each manual
# page through man. Also installs the build with cmake --install under a
# prefix of its own and checks where the files land.
set -u
build=$(cd "$1" && pwd) || exit 1
work="$build/package-test"
rm -rf "$work"
mkdir -p "$work"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

(cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack -G DEB"
  exit 1
}
set -- "$work"/package/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { fail "cpack made no single .deb: $*"; exit 1; }
deb=$1
echo "package: $(basename "$deb"), $(wc -c <"$deb") bytes"
basename "$deb" | grep -qE '^krf-tools_[0-9][A-Za-z0-9.+~-]*-[0-9]+_[a-z0-9]+\.deb$' ||
  fail "not a Debian file name: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 liblzo2-2 libsdl2-2.0-0; do
  echo "$depends" | grep -q "$library" || fail "Depends does not name $library"
done

root="$work/root"
dpkg -x "$deb" "$root" || { fail "dpkg -x"; exit 1; }
bin="$root/usr/bin"
programs=$(cd "$bin" && ls)
for program in krfmake krfshow krfdemo; do
  [ -x "$bin/$program" ] || fail "no $program in usr/bin"
done
for program in $programs; do
  for file in "usr/share/man/man1/$program.1.gz" "usr/share/bash-completion/completions/$program"; do
    [ -f "$root/$file" ] || fail "no $file for $program"
  done
done
for file in README.md COPYING; do
  [ -f "$root/usr/share/doc/krf-tools/$file" ] || fail "no usr/share/doc/krf-tools/$file"
done

# expect_run NAME WANTED_STATUS COMMAND...: runs COMMAND, output in $work/NAME.out.
expect_run() {
  name=$1 wanted=$2
  shift 2
  timeout 120 "$@" >"$work/$name.out" 2>&1
  got=$?
  [ "$got" -eq "$wanted" ] || { fail "$name: exit status $got, wanted $wanted"; cat "$work/$name.out"; }
}
expect_run krfmake-usage 0 "$bin/krfmake"
grep -q "Usage: KRFMAKE <FLI-NAME> <KRF-NAME> {options}" "$work/krfmake-usage.out" || fail "krfmake: no usage text"
expect_run krfshow-usage 0 env KRF_VIDEO=headless "$bin/krfshow"
grep -q "Usage: KRFSHOW <KRF-FILENAME> {options}" "$work/krfshow-usage.out" || fail "krfshow: no usage text"
expect_run krfdemo-usage 2 "$bin/krfdemo"
grep -q "Usage: krfdemo OUTPUT.flc" "$work/krfdemo-usage.out" || fail "krfdemo: no usage text"

expect_run krfdemo 0 "$bin/krfdemo" "$work/demo.flc"
expect_run krfmake 0 "$bin/krfmake" "$work/demo.flc" "$work/demo.krf"
grep -q "^Current frame: 300$" "$work/krfmake.out" || fail "krfmake did not convert 300 frames"
grep -q "^LZO blocks used: [1-9]" "$work/krfmake.out" || fail "krfmake: no status report"
[ "$(head -c 6 "$work/demo.krf" 2>/dev/null)" = KRFNIM ] || fail "demo.krf is not a KRF file"
expect_run krfshow 0 env KRF_VIDEO=headless KRF_VIRTUAL_TIME=1 KRF_KEY_AT_MS=5000 "$bin/krfshow" "$work/demo.krf"
# An input other than FLI/FLC through the media module and a video through
# the video module, which the package carries in its private folder: a GIF
# that the unpacked krfexport makes of demo.krf, converted back by the
# unpacked krfmake.
for module in krf-media.so krf-video.so; do
  set -- "$root"/usr/lib/*/krf-tools/$module
  [ -f "$1" ] || fail "no usr/lib/TRIPLET/krf-tools/$module"
done
expect_run krfexport-gif 0 "$bin/krfexport" "$work/demo.krf" "$work/demo.gif"
expect_run krfmake-gif 0 "$bin/krfmake" "$work/demo.gif" "$work/demo-gif.krf"
[ "$(head -c 6 "$work/demo-gif.krf" 2>/dev/null)" = KRFNIM ] || fail "krfmake made no KRF file of demo.gif"

for program in $programs; do
  page="$root/usr/share/man/man1/$program.1.gz"
  MANWIDTH=80 man -P cat -l "$page" >"$work/$program.man" 2>"$work/$program.man.err" || fail "man -l $program.1"
  [ ! -s "$work/$program.man.err" ] || { fail "man -l $program.1 warns:"; cat "$work/$program.man.err"; }
  grep -q "^NAME" "$work/$program.man" && grep -q "^ *$program " "$work/$program.man" ||
    fail "man -l $program.1 does not show the page of $program"
done

# lintian, pedantic: no error and no warning (its overrides are the package's own).
lintian --pedantic "$deb" >"$work/lintian.out" 2>&1
echo "lintian --pedantic: $(grep -cE '^[EWIPXO]: ' "$work/lintian.out") tags"
if grep -qE '^[EW]: ' "$work/lintian.out"; then
  fail "lintian reports errors or warnings:"
  grep -E '^[EW]: ' "$work/lintian.out"
fi
# Every program built with Debian's hardening flags. Control-flow protection
# is checked on the code itself (endbr64 at its branch targets): the linker
# marks a program with it only when every object linked carries the mark,
# and Debian 12's C start files (Scrt1.o, crti.o, crtn.o) do not.
for program in $programs; do
  hardening-check --nocfprotection "$bin/$program" >"$work/hardening.out" 2>&1 ||
    { fail "hardening-check $program:"; cat "$work/hardening.out"; }
  objdump -d "$bin/$program" | grep -q endbr64 || fail "$program: no control-flow protection (endbr64)"
done
# The modules, built as the programs are. The video module is compiled with
# fortification too, but its only calls that have a checked form (memcpy,
# memmove, memset, pread) all go into buffers whose size is known only at
# run time, which fortification leaves unchecked: hardening-check then finds
# no checked call to see, and is told so.
for module in "$root"/usr/lib/*/krf-tools/krf-media.so "$root"/usr/lib/*/krf-tools/krf-video.so; do
  case $module in
  */krf-video.so) checks="--nocfprotection --nofortify" ;;
  *) checks="--nocfprotection" ;;
  esac
  # shellcheck disable=SC2086
  hardening-check $checks "$module" >"$work/hardening.out" 2>&1 ||
    { fail "hardening-check ${module##*/}:"; cat "$work/hardening.out"; }
  objdump -d "$module" | grep -q endbr64 || fail "${module##*/}: no control-flow protection (endbr64)"
done
# The desktop's files, where the desktop looks for them.
for file in usr/share/mime/packages/krf-tools.xml usr/share/applications/org.krftools.krfshow.desktop \
  usr/share/applications/org.krftools.krfshow-flic.desktop usr/share/thumbnailers/krf-tools.thumbnailer \
  usr/share/metainfo/org.krftools.krfshow.metainfo.xml usr/share/icons/hicolor/scalable/apps/org.krftools.krfshow.svg \
  usr/share/icons/hicolor/scalable/mimetypes/application-x-krf.svg usr/libexec/krf-tools/krfshow-flic; do
  [ -f "$root/$file" ] || fail "no $file"
done
grep -qx "Exec=/usr/bin/krfthumb -s %s %i %o" "$root/usr/share/thumbnailers/krf-tools.thumbnailer" ||
  fail "the thumbnailer does not run /usr/bin/krfthumb"
grep -qx "Exec=/usr/libexec/krf-tools/krfshow-flic %f" "$root/usr/share/applications/org.krftools.krfshow-flic.desktop" ||
  fail "the conversion entry does not run /usr/libexec/krf-tools/krfshow-flic"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
echo "Maintainer: $maintainer"
zcat "$root/usr/share/doc/krf-tools/changelog.Debian.gz" | tail -n 1 | grep -qF -- " -- $maintainer  " ||
  fail "the changelog's entry is not signed by the Maintainer $maintainer"

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
for file in bin/krfmake bin/krfshow share/man/man1/krfshow.1.gz share/bash-completion/completions/krfshow \
  share/doc/krf-tools/COPYING; do
  [ -f "$prefix/$file" ] || fail "cmake --install --prefix: no $file"
done
for module in krf-media.so krf-video.so; do
  set -- "$prefix"/lib/*/krf-tools/$module
  [ -f "$1" ] || fail "cmake --install --prefix: no lib/TRIPLET/krf-tools/$module"
done
[ "$status" -ne 0 ] || rm -rf "$work"
exit $status
