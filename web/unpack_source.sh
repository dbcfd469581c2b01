#!/bin/sh
# unpack_source.sh DSC DEST: unpacks a Debian source package that apt fetched
# (apt-get source --download-only) into DEST, its patches applied, and says
# in one line what was verified. scripts/web unpacks LZO's with it.
#
# apt has verified every file of the package as it fetched it: their SHA-256
# hashes stand in the archive's Sources index, which the Release file that
# Debian's archive key signs vouches for. They are checked here once more,
# against the .dsc. The .dsc's own signature is its maintainer's, whose key
# is in Debian's keyring (the debian-keyring package), not in the archive
# keyring that apt uses: where that keyring is installed the signature must
# be valid; elsewhere dpkg-source is not asked to check it, which it could
# only answer with gpgv's "Can't check signature: No public key".
# KRF_DEBIAN_KEYRINGS: the folder of Debian's keyrings (/usr/share/keyrings).
set -eu
dsc=$1 dest=$2
keyrings=${KRF_DEBIAN_KEYRINGS:-/usr/share/keyrings}
name=$(basename "$dsc")
hashes=$(awk '/^Checksums-Sha256:/ { on = 1; next } on && /^ / { print $1 "  " $3; next } { on = 0 }' "$dsc")
if [ -z "$hashes" ]; then
  echo "unpack_source.sh: $name lists no SHA-256 hashes" >&2
  exit 1
fi
if ! echo "$hashes" | (cd "$(dirname "$dsc")" && sha256sum --quiet --strict -c - >/dev/null 2>&1); then
  echo "unpack_source.sh: a file of $name does not have the SHA-256 hash that it lists:" >&2
  echo "$hashes" | (cd "$(dirname "$dsc")" && sha256sum --strict -c - 2>&1 | grep -v ': OK$') >&2 || true
  exit 1
fi
if [ -f "$keyrings/debian-keyring.gpg" ] || [ -f "$keyrings/debian-maintainers.gpg" ]; then
  dpkg-source -q --require-valid-signature -x "$dsc" "$dest"
  echo "$name: unpacked; its files' SHA-256 hashes are those of Debian's signed archive (checked by apt)" \
    "and of the .dsc, and the .dsc's signature is valid in Debian's keyring"
else
  dpkg-source -q --no-check -x "$dsc" "$dest"
  echo "$name: unpacked; its files' SHA-256 hashes are those of Debian's signed archive (checked by apt)" \
    "and of the .dsc; the maintainer's signature of the .dsc is checked where Debian's keyring is installed" \
    "(apt install debian-keyring)"
fi
