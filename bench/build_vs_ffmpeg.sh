#!/usr/bin/env bash
# Builds the same Motion JPEG videos with tessaplume-build and with ffmpeg, side by side in one
# run, and prints wall time, CPU time and peak memory of each, and ours / ffmpeg:
#
#   letterbox: 300 JPEG pictures of 1920 x 1080 into a 1280 x 720 letterboxed video, against
#              ffmpeg's area scaler and pad filter;
#   stereo:    300 side-by-side JPEG pairs of 3840 x 1080 into 1920 x 1080 least-squares
#              red-cyan anaglyphs (">convert=12"), against ffmpeg's stereo3d=sbsl:arcd;
#   photos:    100 pictures of 6000 x 4000 that compress like camera photographs (a test pattern
#              with grain, JPEG quality 92 with 4:2:0 chroma, about 6 MB each) into a 1920 x 1080
#              letterboxed video, against ffmpeg's area scaler and pad filter.
#
# The photographs take a few minutes to make, so they are made once into a cache folder outside
# the work folder, BENCH_CACHE (default ~/.cache/tessaplume-bench), and used again by later runs.
#
# Both sides encode at quantiser 3 (our quality 97 is quantiser 3) into 4:2:0 frames. Each job
# runs ROUNDS times (default 5), the two programs alternating which goes first, and the medians
# are printed. Then the 3,000-line lists (the same pictures ten times over) run once each, to show
# that memory does not grow with the list (1,000 lines for the photographs, ten times over too).
# Last come the sizes of the short-list files and what their bytes buy: each side's PSNR against
# its frames before compression.
#
#   bench/build_vs_ffmpeg.sh [BUILD_DIR]     (default: build; needs tessaplume-build built there)
#   ROUNDS=3 bench/build_vs_ffmpeg.sh        (fewer rounds)
#   LONG="ours" bench/build_vs_ffmpeg.sh     (the long lists for tessaplume-build alone: ffmpeg's
#                                            memory does not depend on the list, and its run of
#                                            1,000 photographs takes minutes; LONG="" skips them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tool=$build/src/avibuild/cli/tessaplume-build
rounds=${ROUNDS:-5}
long=${LONG-ours ffmpeg}
cache=${BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessaplume-bench}
[ -x "$tool" ] || { echo "build tessaplume-build first: $tool" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making 300 pictures of 1920x1080 and 300 side-by-side pairs of 3840x1080..."
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 300 -q:v 2 %04d.jpg
# The right view is the left one shifted by 24 pixels, as a near object would be.
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 300 -q:v 2 \
  -filter_complex "[0]split[l][r];[r]crop=1896:1080:24:0,pad=1920:1080[rs];[l][rs]hstack" s%04d.jpg

# The photographs: one ffmpeg run makes the grainy frames, Pillow writes them at quality 92.
photos=$cache/photos-6000x4000-q92
if [ ! -e "$photos/complete" ]; then
  echo "making 100 photographs of 6000x4000 into $photos (once)..."
  mkdir -p "$photos"
  ffmpeg -v error -f lavfi -i testsrc2=size=6000x4000:rate=25 -vf noise=alls=9:allf=t -frames:v 100 \
    -f rawvideo -pix_fmt rgb24 - | /usr/bin/python3 -c '
import sys
from PIL import Image
size = 6000 * 4000 * 3
for i in range(100):
    frame = sys.stdin.buffer.read(size)
    Image.frombytes("RGB", (6000, 4000), frame).save("%s/p%04d.jpg" % (sys.argv[1], i + 1), quality=92)
' "$photos"
  touch "$photos/complete"
fi
for i in $(seq -f %04g 100); do ln -s "$photos/p$i.jpg" "p$i.jpg"; done

lines() { for _ in $(seq "$2"); do ls $1; done; }
{ echo ">resize=1280x720"; echo ">resizemode=1"; lines '[0-9]*.jpg' 1; } > letterbox300.txt
{ echo ">resize=1280x720"; echo ">resizemode=1"; lines '[0-9]*.jpg' 10; } > letterbox3000.txt
{ echo ">convert=12"; lines 's[0-9]*.jpg' 1; } > stereo300.txt
{ echo ">convert=12"; lines 's[0-9]*.jpg' 10; } > stereo3000.txt
{ echo ">resize=1920x1080"; echo ">resizemode=1"; lines 'p[0-9]*.jpg' 1; } > photos100.txt
{ echo ">resize=1920x1080"; echo ">resizemode=1"; lines 'p[0-9]*.jpg' 10; } > photos1000.txt
jobs="letterbox stereo photos"
# The pictures of each job, and so the lines of its short list.
pictures() { if [ "$1" = photos ]; then echo 100; else echo 300; fi; }

# The commands of both sides for a job with `loops` passes over the pictures, into the array cmd.
ffmpeg_cmd() {
  local job=$1 loops=$2
  cmd=(ffmpeg -y -v error -framerate 25 -stream_loop $((loops - 1)) -i)
  if [ "$job" = letterbox ]; then
    cmd+=(%04d.jpg
      -vf "scale=1280:720:force_original_aspect_ratio=decrease:flags=area,pad=1280:720:(ow-iw)/2:(oh-ih)/2"
      -c:v mjpeg -q:v 3 "f-$job-$loops.avi")
  elif [ "$job" = photos ]; then
    cmd+=(p%04d.jpg
      -vf "scale=1920:1080:force_original_aspect_ratio=decrease:flags=area,pad=1920:1080:(ow-iw)/2:(oh-ih)/2"
      -c:v mjpeg -q:v 3 "f-$job-$loops.avi")
  else
    cmd+=(s%04d.jpg -vf stereo3d=sbsl:arcd -pix_fmt yuvj420p -c:v mjpeg -q:v 3 "f-$job-$loops.avi")
  fi
}
ours_cmd() {
  cmd=("$tool" -r 25 -c mjpeg -q 97 -o "t-$1-$2.avi" "$1$(($2 * $(pictures "$1"))).txt")
}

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

# Warm the page cache so that neither side pays for the first read of the pictures.
cat ./*.jpg > /dev/null
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
  echo "round $round of $rounds"
  for job in $jobs; do
    if [ $((round % 2)) -eq 1 ]; then order="ours ffmpeg"; else order="ffmpeg ours"; fi
    for who in $order; do
      "${who}_cmd" "$job" 1
      measure "$who-$job-short" "${cmd[@]}"
    done
  done
done
echo "the lists ten times as long, one round ($long)"
for job in $jobs; do
  for who in $long; do
    "${who}_cmd" "$job" 10
    measure "$who-$job-long" "${cmd[@]}"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "medians of $rounds rounds for the short lists, one round for the long ones"
printf "%-10s %5s  %-10s %9s %9s %11s\n" job lines program "wall s" "CPU s" "peak MiB"
for job in $jobs; do
  for length in short long; do
    n=$(pictures "$job")
    [ "$length" = long ] && n=$((n * 10))
    for who in ours ffmpeg; do
      key=$who-$job-$length
      [ -s "$key.wall" ] || continue
      printf "%-10s %5s  %-10s %9.2f %9.2f %11.1f\n" "$job" "$n" "$who" "$(median "$key.wall")" \
        "$(median "$key.cpu")" "$(echo "$(median "$key.rss") / 1024" | bc -l)"
    done
    [ -s "ours-$job-$length.wall" ] && [ -s "ffmpeg-$job-$length.wall" ] || continue
    ratio() { echo "$(median "ours-$job-$length.$1") / $(median "ffmpeg-$job-$length.$1")" | bc -l; }
    printf "%-10s %5s  %-10s %8.2fx %8.2fx %10.2fx\n" "$job" "$n" "ours/ff" "$(ratio wall)" "$(ratio cpu)" \
      "$(ratio rss)"
  done
done

count() { ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
echo
# The files of the short lists, which both sides always build: the same frames, so whole files
# and the frames alone (without the container) are compared as they are.
sizes() {
  local frames bytes payload
  frames=$(count "$1")
  bytes=$(stat -c %s "$1")
  payload=$(ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 "$1" |
    awk '{ s += $1 } END { print s }')
  echo "$frames frames, $bytes bytes, $payload in frames"
}
for job in $jobs; do
  echo "$job: tessaplume $(sizes "t-$job-1.avi"); ffmpeg $(sizes "f-$job-1.avi")"
done

# What the bytes buy: each side's short-list video against the frames before compression,
# compared as 4:4:4 (both videos' chroma brought up by the same scaler). The letterbox and photos
# frames are ffmpeg's area scaler's, which draws the same pixels as ours (the luma planes agree to
# about 70 dB); the stereo frames are each side's own anaglyph, stored losslessly.
ffmpeg -v error -y -framerate 25 -i %04d.jpg -vf \
  "scale=1280:720:force_original_aspect_ratio=decrease:flags=area,pad=1280:720:(ow-iw)/2:(oh-ih)/2" \
  -c:v ffv1 ref-letterbox.mkv
ffmpeg -v error -y -framerate 25 -i p%04d.jpg -vf \
  "scale=1920:1080:force_original_aspect_ratio=decrease:flags=area,pad=1920:1080:(ow-iw)/2:(oh-ih)/2" \
  -c:v ffv1 ref-photos.mkv
ffmpeg -v error -y -framerate 25 -i s%04d.jpg -vf stereo3d=sbsl:arcd -c:v ffv1 ref-stereo-ffmpeg.mkv
"$tool" -r 25 -c ffv1 -o ref-stereo-ours.avi stereo300.txt > /dev/null
psnr() {
  ffmpeg -v info -i "$1" -i "$2" -lavfi "[0]format=yuv444p[a];[1]format=yuv444p[b];[a][b]psnr" \
    -f null - 2>&1 | grep -o 'PSNR y:[0-9.]* u:[0-9.]* v:[0-9.]* average:[0-9.]*'
}
echo
echo "PSNR against the frames before compression (dB)"
for job in letterbox photos; do
  echo "$job: tessaplume $(psnr "t-$job-1.avi" "ref-$job.mkv"); ffmpeg $(psnr "f-$job-1.avi" "ref-$job.mkv")"
done
echo "stereo: tessaplume $(psnr t-stereo-1.avi ref-stereo-ours.avi); ffmpeg $(psnr f-stereo-1.avi ref-stereo-ffmpeg.mkv)"
