#!/usr/bin/env bash
# Builds the same MP4 (H.264, 4:2:0) of a screen recording with tessaplume-build and with ffmpeg,
# side by side in one run, and prints the file sizes, wall time, CPU time and peak memory of each,
# and ours / ffmpeg.
#
# The recording: 20 s at 10 frames a second of a 1280 x 720 desktop (SIZE to change it): a
# gradient background, an editor window of 40 lines of text with a title that counts the frames,
# and a second window that moves across it. Both sides get the same PNG frames and encode at the
# same constant rate factor: ours -q 75 is x264's CRF 20 (CRF = 50 - 0.4 q), against
#
#   ffmpeg -framerate 10 -i %04d.png -c:v libx264 -crf 20 -pix_fmt yuv420p
#
# Ours also moves the MP4 index to the front of the file (a second pass over it), which ffmpeg's
# command above does not. Each side runs ROUNDS times (default 5), alternating which goes first;
# medians are printed.
#
#   bench/clip_vs_ffmpeg.sh [BUILD_DIR]     (default: build; needs tessaplume-build built there)
#   ROUNDS=3 SIZE=1920x1080 bench/clip_vs_ffmpeg.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tool=$build/src/avibuild/cli/tessaplume-build
rounds=${ROUNDS:-5}
size=${SIZE:-1280x720}
width=${size%x*}
height=${size#*x}
[ -x "$tool" ] || { echo "build tessaplume-build first: $tool" >&2; exit 1; }
font=$(fc-match -f '%{file}' monospace 2>/dev/null || true)
[ -f "$font" ] || { echo "no monospace font for the recording's text (fontconfig)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making 200 frames of $size..."
for i in $(seq 1 40); do
  printf 'line %d: int value_%d = compute(%d, "abcdefgh");\n' "$i" "$i" $((i * 7))
done > text.txt
ww=$((width * 3 / 5)); wh=$((height * 4 / 5))
ffmpeg -v error -f lavfi \
  -i "gradients=s=$size:c0=0x3a6ea5:c1=0xd8e6f3:x0=0:y0=0:x1=$width:y1=$height:speed=0.00001:r=10" -t 20 \
  -vf "drawbox=x=60:y=50:w=$ww:h=$wh:color=white:t=fill,drawbox=x=60:y=50:w=$ww:h=30:color=0x404050:t=fill,\
drawtext=fontfile=$font:textfile=text.txt:x=72:y=92:fontsize=$((height / 55)):fontcolor=0x202020,\
drawtext=fontfile=$font:text='build %{eif\:n\:d} of 200':x=72:y=57:fontsize=16:fontcolor=white,\
drawbox=x='$((width * 5 / 16))+$((width / 6))*sin(t/3)':y='$((height / 3))+$((height / 6))*cos(t/4)':w=$((width / 3)):h=$((height * 2 / 5)):color=0xf4f4f4:t=fill,\
drawbox=x='$((width * 5 / 16))+$((width / 6))*sin(t/3)':y='$((height / 3))+$((height / 6))*cos(t/4)':w=$((width / 3)):h=26:color=0x2060a0:t=fill" \
  -pix_fmt rgb24 %04d.png
ls [0-9]*.png > list.txt

ours_cmd() { cmd=("$tool" -r 10 -q 75 -o t.mp4 list.txt); }
ffmpeg_cmd() { cmd=(ffmpeg -y -v error -framerate 10 -i %04d.png -c:v libx264 -crf 20 -pix_fmt yuv420p f.mp4); }

# measure KEY COMMAND...: appends wall seconds, CPU seconds and peak KiB to the files KEY.*.
measure() {
  local key=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o time.txt "$@" > /dev/null 2> log.txt || { cat log.txt; exit 1; }
  read -r seconds user system kbytes < time.txt
  echo "$seconds" >> "$key.wall"
  echo "$user + $system" | bc >> "$key.cpu"
  echo "$kbytes" >> "$key.rss"
}
median() { sort -n "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

cat ./*.png > /dev/null # warm the page cache for both
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  echo "round $round of $rounds"
  if [ $((round % 2)) -eq 1 ]; then order="ours ffmpeg"; else order="ffmpeg ours"; fi
  for who in $order; do
    "${who}_cmd"
    measure "$who" "${cmd[@]}"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

frames() { ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
ours_size=$(stat -c %s t.mp4)
ffmpeg_size=$(stat -c %s f.mp4)
echo
echo "MP4 H.264 CRF 20, 200 frames of $size, medians of $rounds rounds"
printf "%-8s %10s %7s %9s %9s %10s\n" program bytes frames "wall s" "CPU s" "peak MiB"
printf "%-8s %10d %7d %9.2f %9.2f %10.1f\n" ours "$ours_size" "$(frames t.mp4)" "$(median ours.wall)" \
  "$(median ours.cpu)" "$(echo "$(median ours.rss) / 1024" | bc -l)"
printf "%-8s %10d %7d %9.2f %9.2f %10.1f\n" ffmpeg "$ffmpeg_size" "$(frames f.mp4)" "$(median ffmpeg.wall)" \
  "$(median ffmpeg.cpu)" "$(echo "$(median ffmpeg.rss) / 1024" | bc -l)"
ratio() { echo "$1 / $2" | bc -l; }
printf "%-8s %9.3fx %7s %8.2fx %8.2fx %9.2fx\n" ours/ff "$(ratio "$ours_size" "$ffmpeg_size")" "" \
  "$(ratio "$(median ours.wall)" "$(median ffmpeg.wall)")" "$(ratio "$(median ours.cpu)" "$(median ffmpeg.cpu)")" \
  "$(ratio "$(median ours.rss)" "$(median ffmpeg.rss)")"
