#!/bin/sh
# krfthumb_time.sh BUILD_DIR [SAMPLES_DIR]: how long krfthumb takes, as a file
# manager runs it (-s 256), on every sample FLI/FLC file, on the KRF file that
# krfmake makes of it, and on that KRF file cut in half (a damaged file: no
# PNG), each the mean of hyperfine's runs. Needs hyperfine.
set -eu
build=$(cd "$1" && pwd)
samples=${2:-$(cd "$(dirname "$0")/../../.." && pwd)/shared/samples}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
krfthumb="$build/thumbnailer/krfthumb"
krfmake="$build/converter/krfmake"
# mean_ms COMMAND...: hyperfine's mean wall time in ms (failures allowed).
mean_ms() {
  hyperfine -N -i --warmup 3 --min-runs 20 --export-json "$work/run.json" "$*" >/dev/null 2>&1
  /usr/bin/python3 -c 'import json, sys; print("%.1f" % (1000 * json.load(open(sys.argv[1]))["results"][0]["mean"]))' "$work/run.json"
}
echo "krfthumb -s 256, mean wall time in ms (hyperfine, at least 20 runs after 3 warm-ups)"
echo
echo "| sample | bytes | FLI/FLC | its KRF | KRF cut in half (no PNG) |"
echo "|---|---:|---:|---:|---:|"
for sample in "$samples"/*; do
  case $sample in *.md|*.md5|*.framemd5) continue ;; esac
  name=$(basename "$sample")
  krf="$work/$name.krf"
  if ! "$krfmake" "$sample" "$krf" >/dev/null 2>&1; then
    echo "| $name | $(wc -c <"$sample") | krfmake refuses it | | |"
    continue
  fi
  size=$(wc -c <"$krf")
  head -c $((size / 2)) "$krf" >"$work/cut.krf"
  echo "| $name | $(wc -c <"$sample") | $(mean_ms "$krfthumb" "$sample" "$work/a.png") |" \
    "$(mean_ms "$krfthumb" "$krf" "$work/b.png") | $(mean_ms "$krfthumb" "$work/cut.krf" "$work/c.png") |"
done
