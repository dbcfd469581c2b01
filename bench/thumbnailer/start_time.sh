#!/bin/sh
# start_time.sh BUILD_DIR [BUILD_DIR...]: how long krfmake, krfexport and
# krfshow take on a small file, which is mostly their start: krfmake of a
# small FLI (pillow_hopper.fli of the samples) and of a GIF that krfexport
# makes of it, krfexport of the KRF file into an FLC and of the GIF into an
# FLC, krfshow of the KRF file headless, in virtual time, to the key that
# ends it at once, without a capture and with one into a GIF. With
# more than one build folder (another checkout's, say), each is a column,
# run side by side. Each figure is hyperfine's mean wall time in ms; then
# how many libraries each program loads before main() (the dynamic loader's
# list). The samples folder is SAMPLES_DIR, ../shared/samples beside the
# checkout unless given. Needs hyperfine.
set -eu
samples=${SAMPLES_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)/shared/samples}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# krfshow's run (krfmake and krfexport read none of these).
export KRF_VIDEO=headless KRF_VIRTUAL_TIME=1 KRF_KEY_AT_MS=0
first=$(cd "$1" && pwd)
"$first/converter/krfmake" "$samples/pillow_hopper.fli" "$work/in.krf" >/dev/null
"$first/exporter/krfexport" "$work/in.krf" "$work/in.gif" >/dev/null
# mean_ms COMMAND: hyperfine's mean, in ms.
mean_ms() {
  hyperfine -N --warmup 5 --min-runs 60 --export-json "$work/run.json" "$1" >/dev/null 2>&1
  /usr/bin/python3 -c 'import json, sys; print("%.1f" % (1000 * json.load(open(sys.argv[1]))["results"][0]["mean"]))' "$work/run.json"
}
header="| command |"
rule="|---|"
for build in "$@"; do
  header="$header $build |"
  rule="$rule---:|"
done
echo "Mean wall time in ms (hyperfine, at least 60 runs)"
echo
echo "$header"
echo "$rule"
# row LABEL PROGRAM ARGUMENTS BUILD_DIR...: one line of the table; the
# command starts with $launch (an env of the row's own, say).
launch=""
row() {
  label=$1 program=$2 arguments=$3
  shift 3
  line="| $label |"
  for build in "$@"; do
    build=$(cd "$build" && pwd)
    line="$line $(mean_ms "$launch$build/$program $arguments") |"
  done
  echo "$line"
}
row "krfmake, FLI (17 KB)" converter/krfmake "$samples/pillow_hopper.fli $work/out.krf" "$@"
row "krfmake, GIF of the same" converter/krfmake "$work/in.gif $work/out.krf" "$@"
row "krfexport, KRF to FLC" exporter/krfexport "$work/in.krf $work/out.flc" "$@"
row "krfexport, GIF to FLC" exporter/krfexport "$work/in.gif $work/out.flc" "$@"
row "krfexport, KRF to GIF" exporter/krfexport "$work/in.krf $work/out.gif" "$@"
row "krfshow, KRF, headless" player/krfshow "$work/in.krf" "$@"
launch="env KRF_CAPTURE=$work/capture.gif "
row "krfshow, KRF, capture to GIF" player/krfshow "$work/in.krf" "$@"
launch=""
echo
for build in "$@"; do
  build=$(cd "$build" && pwd)
  for program in converter/krfmake exporter/krfexport player/krfshow; do
    echo "$build/$program: $(LD_TRACE_LOADED_OBJECTS=1 "$build/$program" | grep -c '=>') libraries at start"
  done
done
