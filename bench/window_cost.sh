#!/usr/bin/env bash
# What the window costs, measured on the whole program in a virtual X server of its own
# (Xvfb, 2560 x 1600 x 24, no window manager: the Mesa software OpenGL a machine without a
# GPU driver has). Each run gets a fresh server; RUNS (default 3) runs are made and their
# median is printed last. The machine's load average at each run's start is printed
# beside it, since other work on the machine moves these figures.
#
#   bench/window_cost.sh share SECONDS PROGRAM [ARGUMENT]...
#       The share of one core the program (all of its threads) and the server use over
#       SECONDS of wall time, from 5 s after the start (the window open, the fade-in over).
#       HIDDEN=1 unmaps the window 1 s before and maps it again after.
#   bench/window_cost.sh frame PROGRAM [ARGUMENT]...
#       The CPU time of one presented frame: two whole runs that end at pass 300 and at
#       pass 900 (--frames); at the default pacing every pass is presented, so the
#       difference of their CPU times over 600 is one frame's cost, start-up, fades and
#       the end left out (the demonstration's own work, RenderFrame and the colour
#       conversion, is in it: about 0.03 ms).
#
# Put environment for the program before the command, e.g. to compare the two ways the
# window presents: ZIDURIZ_WINDOW_PATH=renderer bench/window_cost.sh frame ...
set -euo pipefail

mode=${1:?usage: window_cost.sh share SECONDS PROGRAM [ARG]... | frame PROGRAM [ARG]...}
shift
runs=${RUNS:-3}
tick=$(getconf CLK_TCK)
xvfb=
folder=$(mktemp -d)
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$folder"
}
trap cleanup EXIT

start_server() {
  rm -f "$folder/display"
  exec 9> >(cat > "$folder/display")
  Xvfb -displayfd 9 -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  exec 9>&-
  for _ in $(seq 200); do
    if [ -s "$folder/display" ] && [ -z "$(tail -c 1 "$folder/display")" ]; then break; fi
    sleep 0.05
  done
  display=:$(head -n 1 "$folder/display")
}

stop_server() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=
}

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
load() { cut -d ' ' -f 1 /proc/loadavg; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

case "$mode" in
  share)
    seconds=${1:?SECONDS}
    shift
    for run in $(seq "$runs"); do
      start_server
      before=$(load)
      DISPLAY=$display WAYLAND_DISPLAY= "$@" >/dev/null 2>"$folder/err" &
      program=$!
      sleep 5
      if [ "${HIDDEN:-}" = 1 ]; then
        window=$(DISPLAY=$display xdotool search --onlyvisible --name '^ziduriz$' | head -n 1)
        DISPLAY=$display xdotool windowunmap "$window"
        sleep 1
      fi
      p0=$(ticks "$program"); x0=$(ticks "$xvfb"); t0=$(date +%s.%N)
      sleep "$seconds"
      p1=$(ticks "$program"); x1=$(ticks "$xvfb"); t1=$(date +%s.%N)
      if [ "${HIDDEN:-}" = 1 ]; then DISPLAY=$display xdotool windowmap "$window"; sleep 1; fi
      kill -TERM "$program"
      wait "$program" || true
      stop_server
      awk -v p=$((p1 - p0)) -v x=$((x1 - x0)) -v t0="$t0" -v t1="$t1" -v hz="$tick" \
        -v run="$run" -v load="$before" 'BEGIN {
          w = t1 - t0
          printf "run %d: program %.1f %%, Xvfb %.1f %% of a core over %.1f s (load %s)\n",
                 run, 100 * p / hz / w, 100 * x / hz / w, w, load }' | tee -a "$folder/runs"
      grep -v '^ziduriz: stopped by' "$folder/err" | sed 's/^/  stderr: /' | head -n 3 || true
    done
    printf 'median: program %s %%, Xvfb %s %%\n' \
      "$(sed 's/.*program \([0-9.]*\) %.*/\1/' "$folder/runs" | median)" \
      "$(sed 's/.*Xvfb \([0-9.]*\) %.*/\1/' "$folder/runs" | median)"
    ;;
  frame)
    cpu_seconds() {  # CPU seconds of one whole run of the program ($2...) to pass $1
      local frames=$1
      shift
      start_server
      if ! DISPLAY=$display WAYLAND_DISPLAY= /usr/bin/time -f '%U %S' -o "$folder/time" \
        "$@" --frames "$frames" >/dev/null 2>"$folder/err"; then
        stop_server
        sed 's/^/  stderr: /' "$folder/err" >&2
        return 1
      fi
      stop_server
      awk '{ print $1 + $2 }' "$folder/time"
    }
    for run in $(seq "$runs"); do
      before=$(load)
      short=$(cpu_seconds 300 "$@")
      long=$(cpu_seconds 900 "$@")
      awk -v a="$short" -v b="$long" -v run="$run" -v load="$before" 'BEGIN {
        printf "run %d: %.3f ms a presented frame (%.2f s to pass 300, %.2f s to pass 900; load %s)\n",
               run, (b - a) * 1000 / 600, a, b, load }' | tee -a "$folder/runs"
    done
    printf 'median: %s ms a presented frame\n' \
      "$(sed 's/.*: \([0-9.-]*\) ms.*/\1/' "$folder/runs" | median)"
    ;;
  *)
    echo "window_cost.sh: unknown mode '$mode' (share or frame)" >&2
    exit 64
    ;;
esac
