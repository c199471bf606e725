#!/usr/bin/env bash
# Recording a 1920 x 1080 region as JPEG (quality 75, no delay) on an always-changing screen: the
# wlr-screencopy back end on a private headless sway session against the X11 back end on a private
# Xvfb display, one after the other in one run, each for the same time. Prints frames written per
# second and the recorder's CPU time per frame of both, and the ratios.
#
#   [ROUNDS=N] bench/record_wayland_vs_x11.sh [BUILD_DIR] [SECONDS] [HZ]
#
# The two recorders take turns for ROUNDS rounds (3 unless given); the medians are compared.
#
# Both screens change HZ times a second (120 unless given): on Xvfb record_bench's painter
# repaints HZ times a second; on sway the headless output refreshes HZ times a second and the
# painter window draws a new picture at every frame the compositor asks for.
#
# A screencopy is served at the compositor's next output frame, so the wlr back end can grab at
# most as often as the output refreshes, while a grab from Xvfb waits for nothing; with the same
# rate of change on both screens, both recorders can write at most HZ different frames a second.
# The recorder's own CPU time is counted, not the X server's or sway's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-10}
hz=${3:-120}
rounds=${ROUNDS:-3}
cmake --build "$build" --target record_bench wayland_painter >/dev/null
bench=$build/bench/record_bench
painter=$build/tests/wayland/wayland_painter
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT


paint_for=$((seconds * 2 + 8))
load=$(cut -d' ' -f1-3 /proc/loadavg)
# "... = F frames/s, CPU C ms/frame ..." of a run.
figures() { sed -n 's/.*= \([0-9.]*\) frames\/s, CPU \([0-9.]*\) ms\/frame.*/\1 \2/p' "$1"; }
for round in $(seq "$rounds"); do
  rm -rf "$work/x11" "$work/wlr"; mkdir -p "$work/x11" "$work/wlr"
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c '
    "$0" animate "$3" "$4" > /dev/null & sleep 1
    "$0" record "$2" "$1/x11" 1920 1080
    wait' "$bench" "$work" "$seconds" "$paint_for" "$hz" | tee "$work/x11.txt"
  tests/wayland/sway_session.sh bash -c '
    swaymsg -q output HEADLESS-1 mode "1920x1080@${5}Hz" && sleep 0.5
    "$0" animate "$4" > /dev/null & sleep 1
    "$1" record "$3" "$2/wlr" 1920 1080 0 wlr
    kill %1 2>/dev/null || true' "$painter" "$bench" "$work" "$seconds" "$paint_for" "$hz" | tee "$work/wlr.txt"
  echo "$(figures "$work/x11.txt") $(figures "$work/wlr.txt")" >> "$work/rounds.txt"
done

echo "both screens changing $hz times a second; $rounds rounds of $seconds s; load average before the run: $load"
median() { awk -v c="$1" '{ print $c }' "$work/rounds.txt" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
awk -v xf="$(median 1)" -v xc="$(median 2)" -v wf="$(median 3)" -v wc="$(median 4)" 'BEGIN {
  printf "\n%-28s %12s %16s   (medians)\n", "back end", "frames/s", "CPU ms/frame"
  printf "%-28s %12.1f %16.1f\n", "X11 (xcb, Xvfb)", xf, xc
  printf "%-28s %12.1f %16.1f\n", "wlr-screencopy (sway)", wf, wc
  printf "wlr / X11: %.2fx the frames per second (target >= 0.8), %.2fx the CPU per frame (target <= 1.3)\n",
         xf ? wf / xf : 0, xc ? wc / xc : 0 }'
awk '{ printf "round %d: X11 %.1f frames/s %.1f ms, wlr %.1f frames/s %.1f ms: %.2fx, %.2fx\n", NR, $1, $2, $3, $4, $1 ? $3 / $1 : 0, $2 ? $4 / $2 : 0 }' "$work/rounds.txt"
