#!/bin/sh
# The README's GIF of the demo, docs/krfexport-demo.gif, is what the recipe
# under it gives, byte for byte: krfdemo's FLC with a frame count of 8 in its
# header, converted by krfmake and exported by krfexport.
#   sh readme_gif.sh SOURCE-DIR BUILD-DIR           compares
#   sh readme_gif.sh SOURCE-DIR BUILD-DIR --write   makes the GIF again
set -eu
source_dir=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/demo/krfdemo" "$tmp/d.flc"
printf '\010\000' | dd of="$tmp/d.flc" bs=1 seek=6 conv=notrunc 2>/dev/null
"$build/converter/krfmake" "$tmp/d.flc" "$tmp/d.krf" >/dev/null
"$build/exporter/krfexport" "$tmp/d.krf" "$tmp/krfexport-demo.gif"
committed=$source_dir/docs/krfexport-demo.gif
if [ "${3:-}" = --write ]; then
  cp "$tmp/krfexport-demo.gif" "$committed"
  echo "readme_gif: wrote $committed"
elif cmp -s "$tmp/krfexport-demo.gif" "$committed"; then
  echo "readme_gif: docs/krfexport-demo.gif is what its recipe gives"
else
  echo "readme_gif: docs/krfexport-demo.gif differs from what its recipe gives" \
    "($(wc -c <"$committed") bytes committed, $(wc -c <"$tmp/krfexport-demo.gif") made);" \
    "sh tests/install/readme_gif.sh . build --write makes it again"
  exit 1
fi
