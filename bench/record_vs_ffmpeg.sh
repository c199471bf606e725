#!/usr/bin/env bash
# Recording a 1920 x 1080 region as JPEG (quality 75, no delay) on an always-changing screen:
# Tessaplume's recorder against ffmpeg's x11grab writing JPEG frames, side by side on one private
# Xvfb display, each for the same time. Prints frames written per second and CPU per frame.
#
#   bench/record_vs_ffmpeg.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-10}
bench="$build/bench/record_bench"

run() {
  mkdir -p "$work/tessaplume" "$work/ffmpeg"
  "$bench" animate $((seconds * 3 + 8)) &
  animator=$!
  sleep 1
  "$bench" record "$seconds" "$work/tessaplume" 1920 1080
  # ffmpeg: the same region, the same time; the JPEG quality scale -q:v 5 is its usual match
  # for quality 75.
  /usr/bin/time -f "%e %U %S" -o "$work/ffmpeg.cpu" \
    ffmpeg -loglevel error -f x11grab -framerate 60 -video_size 1920x1080 -i "$DISPLAY" \
      -t "$seconds" -q:v 5 "$work/ffmpeg/frame-%04d.jpg"
  frames=$(ls "$work/ffmpeg" | wc -l)
  read -r wall user sys < "$work/ffmpeg.cpu"
  # Its own wall time, start-up included, as the recorder's figure includes writing its queue.
  awk -v f="$frames" -v s="$wall" -v u="$user" -v y="$sys" 'BEGIN {
    printf "ffmpeg:     %d frames written in %.2f s = %.1f frames/s, CPU %.1f ms/frame\n",
           f, s, f / s, f ? 1000 * (u + y) / f : 0 }'
  # The image2 output repeats frames to keep 60 per second when grabs fall behind; this run
  # writes only the frames actually grabbed.
  mkdir -p "$work/ffmpeg-grabbed"
  /usr/bin/time -f "%e" -o "$work/ffmpeg-grabbed.time" \
    ffmpeg -loglevel error -f x11grab -framerate 60 -video_size 1920x1080 -i "$DISPLAY" \
      -t "$seconds" -fps_mode vfr -q:v 5 "$work/ffmpeg-grabbed/frame-%04d.jpg"
  grabbed=$(ls "$work/ffmpeg-grabbed" | wc -l)
  read -r wall < "$work/ffmpeg-grabbed.time"
  awk -v f="$grabbed" -v s="$wall" 'BEGIN {
    printf "ffmpeg, grabbed frames only: %d frames in %.2f s = %.1f frames/s\n", f, s, f / s }'
  wait "$animator" || true
}
if [ "${RECORD_BENCH_INSIDE:-}" = 1 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  run
  exit
fi
cmake --build "$build" --target record_bench >/dev/null
RECORD_BENCH_INSIDE=1 xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$build" "$seconds"
