#!/bin/sh
# folder_time.sh BUILD_DIR [SAMPLES_DIR]: what a file manager pays for a
# folder of 50 small animations: krfthumb -s 256 on each of 50 KRF files and
# on each of the 50 FLI/FLC files they were made from, beside Debian's
# ffmpegthumbnailer -s 256 on the same FLI/FLC files; and krfinfo on each KRF
# file beside ffprobe on the same file. Each figure is hyperfine's mean for
# the whole folder, divided by 50. Needs hyperfine, ffmpegthumbnailer and
# ffprobe.
set -eu
build=$(cd "$1" && pwd)
samples=${2:-$(cd "$(dirname "$0")/../../.." && pwd)/shared/samples}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder"
# The samples of at most 200 KB, over and over, up to 50 files of each kind.
n=0
while [ $n -lt 50 ]; do
  for sample in "$samples"/*; do
    case $sample in *.md|*.md5|*.framemd5) continue ;; esac
    [ "$(wc -c <"$sample")" -le 204800 ] || continue
    [ $n -lt 50 ] || break
    name=$(printf '%02d' $n)
    "$build/converter/krfmake" "$sample" "$work/folder/$name.krf" >/dev/null 2>&1 || continue
    cp "$sample" "$work/folder/$name.flic"
    n=$((n + 1))
  done
done
# per_file_ms LABEL COMMAND: hyperfine's mean over the folder, per file.
per_file_ms() {
  hyperfine -N -i --warmup 2 --min-runs 10 --export-json "$work/run.json" "sh -c '$2'" >/dev/null 2>&1
  /usr/bin/python3 -c 'import json, sys; print("| %s | %.2f |" % (sys.argv[2], 1000 * json.load(open(sys.argv[1]))["results"][0]["mean"] / 50))' "$work/run.json" "$1"
}
f=$work/folder
echo "A folder of 50 files; mean wall time per file in ms (hyperfine, at least 10 runs of the whole folder)"
echo
echo "| command | ms a file |"
echo "|---|---:|"
per_file_ms "krfthumb -s 256, KRF" "for i in $f/*.krf; do $build/thumbnailer/krfthumb -s 256 \$i $work/t.png; done"
per_file_ms "krfthumb -s 256, FLI/FLC" "for i in $f/*.flic; do $build/thumbnailer/krfthumb -s 256 \$i $work/t.png; done"
per_file_ms "ffmpegthumbnailer -s 256, FLI/FLC" "for i in $f/*.flic; do ffmpegthumbnailer -s 256 -i \$i -o $work/f.png; done"
per_file_ms "krfinfo, KRF" "for i in $f/*.krf; do $build/inspector/krfinfo \$i >/dev/null; done"
per_file_ms "ffprobe -v quiet, the same KRF" "for i in $f/*.krf; do ffprobe -v quiet \$i; done"
per_file_ms "ffprobe -v quiet, FLI/FLC" "for i in $f/*.flic; do ffprobe -v quiet \$i; done"
