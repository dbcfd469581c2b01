#!/bin/sh
# web/unpack_source.sh on a small source package made here: without Debian's
# keyring it unpacks with one line that says what was verified and no word
# of gpgv; a file that does not match the .dsc's SHA-256 hash is refused and
# nothing is unpacked; with Debian's keyring present an unsigned .dsc is
# refused.
#   sh unpack_source_test.sh web/unpack_source.sh
set -u
unpack=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

package="$work/package/hello-1.0"
mkdir -p "$package/debian/source" "$work/no-keyrings" "$work/keyrings"
echo '3.0 (native)' >"$package/debian/source/format"
printf 'Source: hello\nMaintainer: Ann Example <ann@example.org>\n\nPackage: hello\nArchitecture: all\nDescription: a test\n a test\n' \
  >"$package/debian/control"
printf 'hello (1.0) unstable; urgency=low\n\n  * A test.\n\n -- Ann Example <ann@example.org>  Mon, 04 Jan 2027 00:00:00 +0000\n' \
  >"$package/debian/changelog"
echo "the source" >"$package/file.txt"
(cd "$work/package" && dpkg-source -q -b hello-1.0) >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
dsc="$work/package/hello_1.0.dsc"
: >"$work/keyrings/debian-keyring.gpg"

KRF_DEBIAN_KEYRINGS="$work/no-keyrings" sh "$unpack" "$dsc" "$work/out" >"$work/out.log" 2>&1 ||
  { cat "$work/out.log"; fail "an unsigned package did not unpack without Debian's keyring"; }
[ "$(cat "$work/out/file.txt" 2>/dev/null)" = "the source" ] || fail "file.txt was not unpacked"
[ "$(wc -l <"$work/out.log")" -eq 1 ] || { cat "$work/out.log"; fail "not one line of output"; }
grep -q "^hello_1.0.dsc: unpacked; its files' SHA-256 hashes are those of Debian's signed archive" "$work/out.log" ||
  fail "the line does not say what was verified: $(cat "$work/out.log")"
! grep -qi "gpgv\|public key\|warning" "$work/out.log" || fail "a word of gpgv: $(cat "$work/out.log")"

KRF_DEBIAN_KEYRINGS="$work/keyrings" sh "$unpack" "$dsc" "$work/signed" >"$work/signed.log" 2>&1 &&
  fail "an unsigned .dsc was unpacked with Debian's keyring present"
[ ! -e "$work/signed" ] || fail "the unsigned package was unpacked with Debian's keyring present"

tarball=$(ls "$work"/package/hello_1.0.tar.*)
echo "more" >>"$tarball"
KRF_DEBIAN_KEYRINGS="$work/no-keyrings" sh "$unpack" "$dsc" "$work/changed" >"$work/changed.log" 2>&1 &&
  fail "a file that does not match its hash was unpacked"
[ ! -e "$work/changed" ] || fail "the changed package was unpacked"
grep -q "does not have the SHA-256 hash that it lists" "$work/changed.log" && grep -q "$(basename "$tarball")" "$work/changed.log" ||
  fail "the refusal does not name the file: $(cat "$work/changed.log")"
exit $status
