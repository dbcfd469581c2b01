#!/bin/sh
# krfshow against ffplay, both full screen in a real X server with a window
# manager: processor time of each over the same stretch of wall time.
#
#   [SCREEN=WxH] [SCALES="sharp integer nearest"] \
#   bench/realtime/xvfb_cpu.sh KRFMAKE KRFSHOW [SAMPLES_DIR] [SECONDS]
#
# Starts Xvfb at SCREEN (default 1024x768) on a free display and openbox on it
# (without a window manager a full-screen window keeps its own size), converts
# each sample with krfmake, then per sample and per KRF_SCALE value of SCALES
# (default: none set, krfshow's default):
#   1. side by side: krfshow (KRF_VIDEO=sdl, full screen, the file's own delay)
#      and ffplay -loop 0 -an -fs on the source, started together; after a
#      warm-up of 2 s, utime + stime of each process (/proc/PID/stat) and of
#      Xvfb are read at the start and the end of SECONDS (default 15) of wall
#      time;
#   2. each alone for the same time, to put a share of Xvfb's time on each.
# Prints Markdown tables. SAMPLES_DIR defaults to ../shared/samples beside the
# repository. Exit code 77 when Xvfb, openbox, xdotool or ffplay is missing.
set -u
krfmake=$1 krfshow=$2
here=$(cd "$(dirname "$0")" && pwd)
samples=${3:-$here/../../../shared/samples}
seconds=${4:-15}
screen=${SCREEN:-1024x768}
scales=${SCALES:-default}
warmup=2
for tool in Xvfb openbox xdotool xwininfo ffplay; do
  command -v "$tool" >/dev/null 2>&1 || { echo "no $tool: skipped"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/krfshow-xcpu.XXXXXX")
xvfb_pid="" wm_pid="" pids=""
cleanup() {
  for pid in $pids $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

display=""
for n in $(seq 150 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || fail "no free X display"
export DISPLAY="$display"
Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# openbox is up once it has set its check window on the root window.
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "openbox did not start"

# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)
percent() { awk -v t="$1" -v hz="$hz" -v s="$2" 'BEGIN { printf "%.1f", 100 * t / hz / s }'; }

# The size of the largest mapped window of a process.
window_size() {
  best="none"
  best_area=0
  for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    geometry=$(xwininfo -id "$id" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    area=$(echo "$geometry" | awk -Fx '{ print $1 * $2 }')
    if [ "$area" -gt "$best_area" ]; then best=$geometry; best_area=$area; fi
  done
  echo "$best"
}

# How a process draws, from the libraries mapped into it and from the share
# of its CPU time spent in Mesa's llvmpipe threads (OpenGL rasterised on the
# processor, one thread per core); a process can have GL loaded and not use it.
renderer_of() {
  maps="/proc/$1/maps"
  total=$(cpu_ticks "$1")
  llvm=0
  for task in /proc/"$1"/task/*; do
    case $(cat "$task/comm" 2>/dev/null) in
      llvmpipe-*) llvm=$((llvm + $(awk '{ print $14 + $15 }' "$task/stat" 2>/dev/null || echo 0))) ;;
    esac
  done
  share=$(awk -v l="$llvm" -v t="$total" 'BEGIN { if (t > 0) printf "%.0f", 100 * l / t; else print 0 }')
  if grep -q -e swrast_dri -e libgallium "$maps" 2>/dev/null; then
    if [ "$share" -ge 10 ]; then echo "OpenGL in Mesa's llvmpipe ($share % of its CPU in llvmpipe threads)"
    else echo "not GL: Mesa loaded, llvmpipe threads idle ($share % of its CPU)"; fi
  elif grep -q -e '_dri\.so' "$maps" 2>/dev/null; then echo "OpenGL, hardware DRI driver"
  else echo "SDL software renderer, no GL"; fi
}

start_krfshow() {
  if [ "$scale" = default ]; then scale_env=""; else scale_env=$scale; fi
  KRF_VIDEO=sdl KRF_WINDOWED="" KRF_SCALE="$scale_env" "$krfshow" "$1" >"$work/krfshow.out" 2>"$work/krfshow.err" &
  krfshow_pid=$!
  pids="$pids $krfshow_pid"
}
start_ffplay() {
  ffplay -v error -loop 0 -an -fs "$1" >"$work/ffplay.out" 2>&1 &
  ffplay_pid=$!
  pids="$pids $ffplay_pid"
}
stop() {
  # SIGINT holds Escape down in krfshow, so it ends the normal way.
  kill -INT "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# Measures the processes given over `seconds` after the warm-up; sets
# cpu_<pid> (percent of one core) for each, and xvfb_cpu.
measure() {
  sleep "$warmup"
  for pid in "$@" "$xvfb_pid"; do eval "start_$pid=\$(cpu_ticks $pid)"; done
  sleep "$seconds"
  for pid in "$@" "$xvfb_pid"; do
    eval "used=\$(( \$(cpu_ticks $pid) - start_$pid ))"
    eval "cpu_$pid=\$(percent $used $seconds)"
    kill -0 "$pid" 2>/dev/null || eval "cpu_$pid=\"ended early\""
  done
  eval "xvfb_cpu=\$cpu_$xvfb_pid"
}

together="| sample | size | KRF_SCALE | krfshow window | ffplay window | krfshow CPU (% of a core) | ffplay CPU (% of a core) | krfshow / ffplay | Xvfb CPU, both (% of a core) | goal: at most 0.5 |
|---|---|---|---|---|---:|---:|---:|---:|---|"
alone="| sample | KRF_SCALE | krfshow alone | Xvfb with krfshow | ffplay alone | Xvfb with ffplay | krfshow + its Xvfb / ffplay + its Xvfb |
|---|---|---:|---:|---:|---:|---:|"
renderers=""

for name in secondreality_PRAX4.FLI onyx_num3.fli; do
  source="$samples/$name"
  [ -f "$source" ] || { echo "missing sample $source" >&2; continue; }
  krf="$work/$name.krf"
  "$krfmake" "$source" "$krf" >/dev/null || fail "krfmake $name"
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$source")
  for scale in $scales; do
    # 1. Side by side.
    start_krfshow "$krf"
    start_ffplay "$source"
    sleep 1
    kwin=$(window_size "$krfshow_pid")
    fwin=$(window_size "$ffplay_pid")
    measure "$krfshow_pid" "$ffplay_pid"
    renderers="$renderers
| $name | $scale | $(renderer_of "$krfshow_pid") | $(renderer_of "$ffplay_pid") |"
    eval "k=\$cpu_$krfshow_pid f=\$cpu_$ffplay_pid"
    stop "$krfshow_pid"
    stop "$ffplay_pid"
    ratio=$(awk -v k="$k" -v f="$f" 'BEGIN { if (f > 0) printf "%.3f", k / f; else print "n/a" }')
    verdict=$(awk -v r="$ratio" 'BEGIN { print (r != "n/a" && r <= 0.5) ? "met" : "missed" }')
    together="$together
| $name | $size | $scale | $kwin | $fwin | $k | $f | $ratio | $xvfb_cpu | $verdict |"

    # 2. Each alone.
    start_krfshow "$krf"
    measure "$krfshow_pid"
    eval "ka=\$cpu_$krfshow_pid"
    xk=$xvfb_cpu
    stop "$krfshow_pid"
    start_ffplay "$source"
    measure "$ffplay_pid"
    eval "fa=\$cpu_$ffplay_pid"
    xf=$xvfb_cpu
    stop "$ffplay_pid"
    both=$(awk -v a="$ka" -v b="$xk" -v c="$fa" -v d="$xf" 'BEGIN { if (c + d > 0) printf "%.3f", (a + b) / (c + d); else print "n/a" }')
    alone="$alone
| $name | $scale | $ka | $xk | $fa | $xf | $both |"
  done
done

echo "Xvfb ${screen}x24 with openbox; $seconds s of wall time after $warmup s of warm-up; CPU = utime + stime"
echo
echo "$together"
echo
echo "$alone"
echo
echo "| sample | KRF_SCALE | krfshow draws with | ffplay draws with |"
echo "|---|---|---|---|$renderers"
