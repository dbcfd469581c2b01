#!/bin/sh
# krfexport's time per sample to .gif and to .flc, side by side in one run
# with ffmpeg's own conversion of the source FLI/FLC to GIF.
#
#   bench/exporter/export_vs_ffmpeg.sh KRFMAKE KRFEXPORT [SAMPLES_DIR] [RUNS]
#
# Converts each sample with krfmake first (not timed), then times, RUNS times
# each (default 5) and in turns, so that the machine's load falls on all
# three alike: krfexport SAMPLE.krf out.gif, krfexport SAMPLE.krf out.flc and
# ffmpeg -v error -y -i SAMPLE out.gif. Prints the best wall time of each in
# milliseconds as a Markdown table, with krfexport's GIF time over ffmpeg's.
# SAMPLES_DIR defaults to ../shared/samples beside the repository. Exit code
# 77 when ffmpeg is missing.
set -u
krfmake=$1 krfexport=$2
here=$(cd "$(dirname "$0")" && pwd)
samples=${3:-$here/../../../shared/samples}
runs=${4:-5}
command -v ffmpeg >/dev/null 2>&1 || { echo "no ffmpeg: skipped"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/krfexport-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# Milliseconds between two readings of now_ns.
elapsed_ms() { echo $(( ($2 - $1) / 1000000 )); }

echo "| sample | size | records | krfexport .gif (ms) | krfexport .flc (ms) | ffmpeg -> .gif (ms) | .gif: krfexport / ffmpeg |"
echo "|---|---|---|---:|---:|---:|---:|"
for source in "$samples"/*; do
  case "$source" in *.md5|*.framemd5|*.md) continue ;; esac
  name=$(basename "$source")
  krf="$work/in.krf"
  "$krfmake" "$source" "$krf" >/dev/null 2>&1 || { echo "| $name | krfmake failed | | | | | |"; continue; }
  size=$(od -An -tu2 -j9 -N4 "$krf" | awk '{print $1 "x" $2}')
  frames=$(od -An -tu2 -j7 -N2 "$krf" | tr -d ' ')
  best_gif="" best_flc="" best_ffmpeg=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    t0=$(now_ns); "$krfexport" "$krf" "$work/out.gif" >/dev/null 2>&1 || best_gif=failed; t1=$(now_ns)
    "$krfexport" "$krf" "$work/out.flc" >/dev/null 2>&1 || best_flc=failed; t2=$(now_ns)
    ffmpeg -v error -y -i "$source" "$work/ffmpeg.gif" >/dev/null 2>&1 || best_ffmpeg=failed; t3=$(now_ns)
    for pair in "gif $(elapsed_ms "$t0" "$t1")" "flc $(elapsed_ms "$t1" "$t2")" "ffmpeg $(elapsed_ms "$t2" "$t3")"; do
      set -- $pair
      eval "current=\$best_$1"
      if [ "$current" != failed ] && { [ -z "$current" ] || [ "$2" -lt "$current" ]; }; then eval "best_$1=$2"; fi
    done
    i=$((i + 1))
  done
  ratio=$(awk -v a="$best_gif" -v b="$best_ffmpeg" 'BEGIN { if (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/ && b > 0) printf "%.2f", a / b; else print "-" }')
  echo "| $name | $size | $frames | $best_gif | $best_flc | $best_ffmpeg | $ratio |"
done
