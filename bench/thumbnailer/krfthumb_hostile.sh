#!/bin/sh
# krfthumb_hostile.sh BUILD_DIR: krfthumb -s 256 on the files that
# thumbnailers are attacked with, beside Debian's ffmpegthumbnailer on the
# FLI/FLC ones, each run's wall time and peak memory (GNU time's %e and %M,
# the largest resident set of the program and its children), and krfmake on
# the 144-byte file of 65535 x 65535. The files come from hostile_set.py and
# from krfmake; one is a sparse KRF file of 10 GB. Needs /usr/bin/time and
# ffmpegthumbnailer.
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
krfthumb="$build/thumbnailer/krfthumb"
krfmake="$build/converter/krfmake"
/usr/bin/python3 "$here/hostile_set.py" "$work"

"$krfmake" "$work/noise-1024.flc" "$work/noise-1024.krf" >/dev/null
# The first image, then zeros up to 10 GB behind a header that counts 65535
# records: krfshow refuses the file at the first record after the image.
"$krfmake" "$work/striped-1024.flc" "$work/sparse-10g.krf" >/dev/null
printf '\377\377' | dd of="$work/sparse-10g.krf" bs=1 seek=7 conv=notrunc status=none
truncate -s 10G "$work/sparse-10g.krf"

# measure COMMAND...: "seconds | MB | exit code" of one run.
measure() {
  status=0
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || status=$?
  # Its last line: a failed command's status line comes before it.
  read -r seconds kb <<EOF2
$(tail -n 1 "$work/time")
EOF2
  echo "$seconds s | $((kb / 1024)) MB | $status"
}

echo "krfmake on huge-header.flc (144 bytes, 65535 x 65535): $(measure "$krfmake" "$work/huge-header.flc" "$work/huge.krf")"
echo
echo "| file | size | krfthumb | peak | exit | ffmpegthumbnailer | peak | exit |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for name in huge-header.flc empty-frames.flc long-1024.flc noise-1024.flc empty-images.krf sparse-10g.krf noise-1024.krf; do
  file="$work/$name"
  size=$(stat -c %s "$file")
  ours=$(measure "$krfthumb" -s 256 "$file" "$work/a.png")
  case $name in
    *.flc) theirs=$(measure ffmpegthumbnailer -s 256 -i "$file" -o "$work/b.png") ;;
    *) theirs="- | - | -" ;;
  esac
  echo "| $name | $size | $ours | $theirs |"
done

# The same KRF file through a pipe and a FIFO.
start=$(date +%s.%N)
status=0
cat "$work/noise-1024.krf" | "$krfthumb" /dev/stdin "$work/c.png" >/dev/null || status=$?
echo
echo "noise-1024.krf through a pipe: $(echo "$(date +%s.%N) - $start" | bc) s, exit $status"
mkfifo "$work/fifo"
cat "$work/noise-1024.krf" >"$work/fifo" &
start=$(date +%s.%N)
status=0
"$krfthumb" "$work/fifo" "$work/d.png" >/dev/null || status=$?
wait
echo "noise-1024.krf through a FIFO: $(echo "$(date +%s.%N) - $start" | bc) s, exit $status"
start=$(date +%s.%N)
status=0
"$krfthumb" "$work/fifo" "$work/e.png" >/dev/null || status=$?
echo "a FIFO that no one writes: $(echo "$(date +%s.%N) - $start" | bc) s, exit $status (refused at once)"
