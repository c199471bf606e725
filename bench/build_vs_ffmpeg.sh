#!/usr/bin/env bash
# Builds the same Motion JPEG video from 300 JPEG pictures of 1920 x 1080 with tessaplume-build
# and with ffmpeg, one after the other in the same run, and prints wall time and peak memory of
# each. Then the 3,000-line list shows that tessaplume-build's memory does not grow with the list.
#
#   bench/build_vs_ffmpeg.sh [BUILD_DIR]     (default: build; needs tessaplume-build built there)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/src/avibuild/cli/tessaplume-build
[ -x "$tool" ] || { echo "build tessaplume-build first: $tool" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making 300 pictures of 1920x1080..."
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 300 -q:v 2 %04d.jpg

{ echo ">resize=1280x720"; echo ">resizemode=1"; ls [0-9]*.jpg; } > list300.txt
{ echo ">resize=1280x720"; echo ">resizemode=1"; for _ in $(seq 10); do ls [0-9]*.jpg; done; } > list3000.txt

# run NAME COMMAND...: wall seconds, CPU seconds and peak resident set of one command.
run() {
  local name=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o time.txt "$@" > /dev/null 2> log.txt || { cat log.txt; exit 1; }
  read -r seconds user system kbytes < time.txt
  printf "%-32s %7.2f s wall %7.2f s CPU %8d KiB peak RSS\n" "$name" "$seconds" \
    "$(echo "$user + $system" | bc)" "$kbytes"
}

# Quality 97 is quantiser 3 for Motion JPEG, the same as ffmpeg's -q:v 3, so both encode the
# same amount of detail.
# Warm the page cache so that neither side pays for the first read of the pictures.
cat [0-9]*.jpg > /dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in 1 2; do
  echo "round $round"
  run "tessaplume-build (300 lines)" "$tool" -r 25 -c mjpeg -q 97 -o t300.avi list300.txt
  run "ffmpeg (300 pictures)" ffmpeg -y -v error -framerate 25 -i %04d.jpg \
    -vf "scale=1280:720:force_original_aspect_ratio=decrease:flags=area,pad=1280:720:(ow-iw)/2:(oh-ih)/2" \
    -c:v mjpeg -q:v 3 f300.avi
done
run "tessaplume-build (3000 lines)" "$tool" -r 25 -c mjpeg -q 97 -o t3000.avi list3000.txt
count() { ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
echo "frames: tessaplume $(count t300.avi), ffmpeg $(count f300.avi), 3000 lines $(count t3000.avi)"
echo "sizes: tessaplume $(stat -c %s t300.avi) bytes, ffmpeg $(stat -c %s f300.avi) bytes"
