#!/bin/sh
# krfshow against ffplay, all full screen in a real X server with a window
# manager: processor time of each over the same stretch of wall time.
#
#   [SCREENS="1920x1080 3840x2160"] [SCALES="sharp integer nearest"] [RUNS=3] \
#   [CORES=0-1] [ALONE=yes] [NAMES="sample ..."] \
#   bench/realtime/xvfb_cpu.sh KRFMAKE KRFSHOW [SAMPLES_DIR] [SECONDS]
#
# Per screen size of SCREENS, starts Xvfb at that size on a free display and
# openbox on it (without a window manager a full-screen window keeps its own
# size); converts secondreality_PRAX4.FLI (320 x 200), onyx_num3.fli
# (640 x 480) and onyx_x12b.fli (720 x 360, krfshow's 800 x 600: the largest
# sample) with krfmake; then per sample and per KRF_SCALE value of SCALES,
# RUNS times:
#   1. side by side, started together, all pinned to the cores CORES
#      (taskset): krfshow (KRF_VIDEO=sdl, full screen, the file's own delay),
#      ffplay -loop 0 -an -fs on the source as it runs by default, and the
#      same ffplay on SDL's software path (SDL_RENDER_DRIVER=software
#      SDL_FRAMEBUFFER_ACCELERATION=0); after a warm-up of 2 s, utime + stime
#      of each process (/proc/PID/stat) and of Xvfb are read at the start and
#      the end of SECONDS (default 10), over the wall time measured between
#      the two readings;
#   2. with ALONE=yes, krfshow alone and ffplay (default) alone for the same
#      time, to put a share of Xvfb's time on each.
# The tables give the median of the runs. SAMPLES_DIR defaults to
# ../shared/samples beside the repository. Exit code 77 when Xvfb, openbox,
# xdotool, ffplay or taskset is missing.
set -u
krfmake=$1 krfshow=$2
here=$(cd "$(dirname "$0")" && pwd)
samples=${3:-$here/../../../shared/samples}
seconds=${4:-10}
screens=${SCREENS:-${SCREEN:-1920x1080 3840x2160}}
scales=${SCALES:-sharp integer nearest}
runs=${RUNS:-3}
cores=${CORES:-0-1}
alone_too=${ALONE:-no}
warmup=2
for tool in Xvfb openbox xdotool xwininfo xprop ffplay ffprobe taskset; do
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

# Xvfb at $1 with openbox on a free display; DISPLAY set to it.
start_x() {
  display=""
  for n in $(seq 150 199); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || fail "no free X display"
  export DISPLAY="$display"
  Xvfb "$display" -screen 0 "${1}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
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
}
stop_x() {
  for pid in $wm_pid $xvfb_pid; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  wm_pid="" xvfb_pid=""
}

# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)
percent() { awk -v t="$1" -v hz="$hz" -v s="$2" 'BEGIN { printf "%.1f", 100 * t / hz / s }'; }
now() { date +%s.%N; }
# The median of the numbers given (the lower middle one of an even count).
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "n/a" }'; }
at_most() { awk -v r="$1" -v g="$2" 'BEGIN { print (r != "n/a" && r <= g) ? "met" : "missed" }'; }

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
  else echo "no GL: the window's framebuffer or SDL's software renderer"; fi
}

start_krfshow() {
  KRF_VIDEO=sdl KRF_WINDOWED="" KRF_SCALE="$scale" taskset -c "$cores" "$krfshow" "$1" \
    >"$work/krfshow.out" 2>"$work/krfshow.err" &
  krfshow_pid=$!
  pids="$pids $krfshow_pid"
}
start_ffplay() {
  taskset -c "$cores" ffplay -v error -loop 0 -an -fs "$1" >"$work/ffplay.out" 2>&1 &
  ffplay_pid=$!
  pids="$pids $ffplay_pid"
}
start_ffplay_software() {
  SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 taskset -c "$cores" \
    ffplay -v error -loop 0 -an -fs "$1" >"$work/ffplay-sw.out" 2>&1 &
  ffplay_sw_pid=$!
  pids="$pids $ffplay_sw_pid"
}
stop() {
  # SIGINT holds Escape down in krfshow, so it ends the normal way.
  kill -INT "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# Measures the processes given over about `seconds` after the warm-up; sets
# cpu_<pid> (percent of one core over the wall time measured) for each,
# xvfb_cpu, and wall (seconds).
measure() {
  sleep "$warmup"
  for pid in "$@" "$xvfb_pid"; do eval "start_$pid=\$(cpu_ticks $pid)"; done
  t0=$(now)
  sleep "$seconds"
  for pid in "$@" "$xvfb_pid"; do eval "end_$pid=\$(cpu_ticks $pid)"; done
  t1=$(now)
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
  for pid in "$@" "$xvfb_pid"; do
    eval "used=\$(( end_$pid - start_$pid ))"
    eval "cpu_$pid=\$(percent $used $wall)"
    kill -0 "$pid" 2>/dev/null || eval "cpu_$pid=\"ended early\""
  done
  eval "xvfb_cpu=\$cpu_$xvfb_pid"
}

together="| screen | sample | size | KRF_SCALE | krfshow window | ffplay windows | krfshow CPU | ffplay CPU | ffplay software-path CPU | Xvfb CPU, all three | wall s | krfshow / ffplay | goal: at most 0.1 | krfshow / ffplay software | goal: at most 0.3 |
|---|---|---|---|---|---|---:|---:|---:|---:|---:|---:|---|---:|---|"
alone="| screen | sample | KRF_SCALE | krfshow alone | Xvfb with krfshow | ffplay alone | Xvfb with ffplay | krfshow + its Xvfb / ffplay + its Xvfb |
|---|---|---|---:|---:|---:|---:|---:|"
renderers=""

names=${NAMES:-secondreality_PRAX4.FLI onyx_num3.fli onyx_x12b.fli}
for name in $names; do
  [ -f "$samples/$name" ] || fail "missing sample $samples/$name"
  "$krfmake" "$samples/$name" "$work/$name.krf" >/dev/null || fail "krfmake $name"
done

for screen in $screens; do
  start_x "$screen"
  for name in $names; do
    source="$samples/$name"
    krf="$work/$name.krf"
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$source")
    for scale in $scales; do
      ks="" fs="" ss="" xs="" ws="" kwin="" fwin=""
      for run in $(seq "$runs"); do
        # 1. Side by side, on the same cores.
        start_krfshow "$krf"
        start_ffplay "$source"
        start_ffplay_software "$source"
        sleep 1
        if [ "$run" = 1 ]; then
          kwin=$(window_size "$krfshow_pid")
          fwin="$(window_size "$ffplay_pid"), $(window_size "$ffplay_sw_pid")"
        fi
        measure "$krfshow_pid" "$ffplay_pid" "$ffplay_sw_pid"
        if [ "$run" = 1 ]; then
          renderers="$renderers
| $screen | $name | $scale | $(renderer_of "$krfshow_pid") | $(renderer_of "$ffplay_pid") | $(renderer_of "$ffplay_sw_pid") |"
        fi
        eval "ks=\"\$ks \$cpu_$krfshow_pid\" fs=\"\$fs \$cpu_$ffplay_pid\" ss=\"\$ss \$cpu_$ffplay_sw_pid\""
        xs="$xs $xvfb_cpu" ws="$ws $wall"
        stop "$krfshow_pid"
        stop "$ffplay_pid"
        stop "$ffplay_sw_pid"
      done
      k=$(median $ks) f=$(median $fs) sw=$(median $ss)
      to_default=$(ratio "$k" "$f") to_software=$(ratio "$k" "$sw")
      together="$together
| $screen | $name | $size | $scale | $kwin | $fwin | $k | $f | $sw | $(median $xs) | $(median $ws) | $to_default | $(at_most "$to_default" 0.1) | $to_software | $(at_most "$to_software" 0.3) |"

      # 2. Each alone.
      [ "$alone_too" = yes ] || continue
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
| $screen | $name | $scale | $ka | $xk | $fa | $xf | $both |"
    done
  done
  stop_x
done

echo "Xvfb with openbox; each row the median of $runs runs of $seconds s of wall time after $warmup s of warm-up,"
echo "all three processes pinned to cores $cores; CPU = utime + stime in percent of one core over the wall time measured"
echo
echo "$together"
if [ "$alone_too" = yes ]; then
  echo
  echo "$alone"
fi
echo
echo "| screen | sample | KRF_SCALE | krfshow draws with | ffplay draws with | ffplay on the software path draws with |"
echo "|---|---|---|---|---|---|$renderers"
