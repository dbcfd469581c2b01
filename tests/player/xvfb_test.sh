#!/bin/sh
# krfshow as a process in a real X server: it opens its full-screen window,
# shows the demo animation, and a key typed into the window ends it with exit
# code 0 and nothing printed. Skipped (exit 77) without Xvfb or xdotool.
set -u
krfdemo=$1 krfmake=$2 krfshow=$3
for tool in Xvfb xdotool ffmpeg; do
  command -v "$tool" >/dev/null 2>&1 || { echo "no $tool: skipped"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/krfshow-x.XXXXXX")
xvfb_pid=""
show_pid=""
cleanup() {
  [ -n "$show_pid" ] && kill "$show_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; [ -f "$work/out" ] && cat "$work/out"; exit 1; }

# A display number nobody uses.
display=""
for n in $(seq 91 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free X display"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start"

"$krfdemo" "$work/demo.flc" || fail "krfdemo"
"$krfmake" "$work/demo.flc" "$work/demo.krf" >/dev/null || fail "krfmake"

DISPLAY=$display KRF_VIDEO=sdl "$krfshow" "$work/demo.krf" >"$work/out" 2>"$work/err" &
show_pid=$!

# The window shows the animation: the screen is soon not one colour.
levels=0
for _ in $(seq 60); do
  sleep 0.25
  kill -0 "$show_pid" 2>/dev/null || fail "krfshow ended by itself: $(cat "$work/err")"
  levels=$(ffmpeg -v error -f x11grab -video_size 1024x768 -i "$display" -frames:v 1 -f rawvideo -pix_fmt gray - \
    2>/dev/null | od -An -v -tu1 | tr -s ' ' '\n' | sort -u | grep -c .)
  [ "$levels" -gt 8 ] && break
done
[ "$levels" -gt 8 ] || fail "the screen shows no picture ($levels grey levels)"

# A key in the window (the pointer's window has the focus without a window manager).
DISPLAY=$display xdotool mousemove 512 384 key space
for _ in $(seq 150); do
  kill -0 "$show_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$show_pid" 2>/dev/null; then fail "krfshow did not end after a key"; fi
wait "$show_pid"
code=$?
show_pid=""
[ "$code" -eq 0 ] || fail "exit code $code: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "krfshow printed something"
echo "ok"
