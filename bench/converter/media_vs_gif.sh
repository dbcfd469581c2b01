#!/bin/sh
# krfmake's conversion of generated clips beside ffmpeg's best GIF pipeline,
# in one run: quality (PSNR and SSIM against the source), size and time.
#
#   bench/converter/media_vs_gif.sh KRFMAKE KRFEXPORT [RUNS]
#
# Each clip is made by ffmpeg's lavfi sources, 320 x 240, 25 frames a second,
# 3 s, stored losslessly in RGB (FFV1, with alpha for the sprite) so that
# every program reads the very same pixels. For each clip:
#   - krfmake SOURCE out.krf -D0 / -D1 / -D2 (no, ordered, error-diffusion
#     dithering); its screens are exported as one PNG file per image
#     (krfexport out.krf screen%05d.png, every image a file, held ones too)
#     and read back at one image per delay, to be measured;
#   - ffmpeg's two passes: palettegen=stats_mode=full, then paletteuse with
#     dither=none and with dither=sierra2_4a, into a GIF;
# then PSNR and SSIM of every frame against the source, each stream set to
# the same rate first (fps=25,settb=1/25,setpts=N) so that frames pair up
# one to one; a clip with alpha is measured over black, as krfshow shows it
# (its GIF through ffmpeg's own alpha handling, also over black). Sizes are
# the files' bytes. Times are the best of RUNS runs (default 3) of the whole
# process: krfmake's one command against ffmpeg's two passes together.
# Prints a Markdown table. Exit code 77 when ffmpeg is missing.
set -u
krfmake=$1 krfexport=$2
runs=${3:-3}
command -v ffmpeg >/dev/null 2>&1 || { echo "no ffmpeg: skipped"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/krfmake-media-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }
elapsed_ms() { echo $(( ($2 - $1) / 1000000 )); }

size="320x240"
rate=25
len=3
clip_names="testsrc2 mandelbrot life smptehdbars gradient text sprite"

# make_clip NAME FILE: the clip, lossless.
make_clip()
{
  case $1 in
    testsrc2) graph="testsrc2=s=$size:r=$rate:d=$len" ;;
    mandelbrot) graph="mandelbrot=s=$size:r=$rate,trim=duration=$len" ;;
    life) graph="life=s=$size:r=$rate:seed=1:mold=10:ratio=0.1:death_color=#C83232:life_color=#00ff00,trim=duration=$len" ;;
    smptehdbars) graph="smptehdbars=s=$size:r=$rate:d=$len" ;;
    # A photo-like picture: slowly turning gradients of four colours.
    gradient) graph="gradients=s=$size:r=$rate:speed=0.02:nb_colors=4:seed=1,trim=duration=$len" ;;
    # A screen recording: flat colours, a window, and text typed line by line.
    text) graph="color=c=0xE8E8E8:s=$size:r=$rate:d=$len,drawbox=x=20:y=20:w=280:h=200:color=0x3060A0:t=fill,drawbox=x=24:y=44:w=272:h=172:color=white:t=fill,drawtext=text='krfmake clip.mkv clip.krf':fontsize=14:x=30:y=52:fontcolor=black:enable='gte(t,0.4)',drawtext=text='Current frame\\: %{frame_num}':fontsize=14:x=30:y=72:fontcolor=0x202020,drawtext=text='END STATUS\\:':fontsize=14:x=30:y=92:fontcolor=black:enable='gte(t,2)'" ;;
    # A sprite with alpha: a round cut of testsrc2 moving over transparency.
    sprite) graph="color=c=black@0:s=$size:r=$rate:d=$len,format=rgba[bg];testsrc2=s=80x80:r=$rate:d=$len,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(hypot(X-40,Y-40),36),255,0)'[fg];[bg][fg]overlay=x='t*70':y='80+20*sin(t*3)':format=auto,format=rgba" ;;
  esac
  if [ "$1" = sprite ]; then
    ffmpeg -v error -y -filter_complex "$graph" -c:v ffv1 -pix_fmt bgra "$2"
  else
    ffmpeg -v error -y -f lavfi -i "$graph" -c:v ffv1 -pix_fmt bgr0 "$2"
  fi
}

# measure INPUT...: "PSNR SSIM" of the frames of ffmpeg's INPUT arguments
# against the clip's source, both over black.
measure()
{
  over_black="format=rgba,split[c][a];[a]drawbox=c=black:t=fill[k];[k][c]overlay=format=auto,format=rgb24"
  align="fps=$rate,settb=1/$rate,setpts=N"
  ffmpeg -v info "$@" -i "$source" -lavfi \
    "[0]$align,$over_black,split[a0][a1];[1]$align,$over_black,split[b0][b1];[a0][b0]psnr;[a1][b1]ssim" \
    -f null - 2>&1 | awk '/PSNR/ {for (i = 1; i <= NF; i++) if ($i ~ /^average:/) {sub("average:", "", $i); p = $i}}
                         /SSIM/ {for (i = 1; i <= NF; i++) if ($i ~ /^All:/) {sub("All:", "", $i); s = $i}}
                         END {printf "%.2f %.4f", p, s}'
}

# best_ms COMMAND...: the best wall time of RUNS runs.
best_ms()
{
  best=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    t0=$(now_ns); "$@" >/dev/null 2>&1; t1=$(now_ns)
    ms=$(elapsed_ms "$t0" "$t1")
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    i=$((i + 1))
  done
  echo "$best"
}

ffmpeg_gif()
{
  ffmpeg -v error -y -i "$1" -vf palettegen=stats_mode=full "$work/palette.png" &&
    ffmpeg -v error -y -i "$1" -i "$work/palette.png" -lavfi "paletteuse=dither=$2" "$3"
}

echo "| clip | output | PSNR (dB) | SSIM | bytes | time (ms) |"
echo "|---|---|---:|---:|---:|---:|"
for clip in $clip_names; do
  source="$work/$clip.mkv"
  make_clip "$clip" "$source" || { echo "| $clip | could not be made | | | | |"; continue; }
  for dither in 0 1 2; do
    krf="$work/$clip.D$dither.krf"
    ms=$(best_ms "$krfmake" "$source" "$krf" "-D$dither")
    rm -f "$work"/screen*.png
    "$krfexport" "$krf" "$work/screen%05d.png" >/dev/null 2>&1 || { echo "| $clip | krfmake -D$dither failed | | | | |"; continue; }
    delay=$(od -An -tu4 -j13 -N4 "$krf" | tr -d ' ')
    set -- $(measure -framerate "1000/$delay" -i "$work/screen%05d.png")
    echo "| $clip | KRF -D$dither | $1 | $2 | $(wc -c <"$krf") | $ms |"
  done
  for dither in none sierra2_4a; do
    gif="$work/$clip.$dither.gif"
    ms=$(best_ms ffmpeg_gif "$source" "$dither" "$gif")
    set -- $(measure -i "$gif")
    echo "| $clip | GIF $dither | $1 | $2 | $(wc -c <"$gif") | $ms |"
  done
done
