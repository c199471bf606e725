#!/usr/bin/env bash
# Frame sizes and picture quality of Motion JPEG made from B G R frames, ours against ffmpeg's at
# the same quantiser (3, our quality 97), on the stereo job of build_vs_ffmpeg.sh: side-by-side
# pairs of 3840 x 1080 (ffmpeg's testsrc2 beside a copy shifted 24 pixels) into 1920 x 1080
# least-squares red-cyan anaglyphs (">convert=12"; ffmpeg: stereo3d=sbsl:arcd). Also the
# letterbox job's sizes (JPEG pictures resized into 1280 x 720, which go to the encoder as planes).
#
# Each side's frames are compared with its own anaglyphs stored losslessly (ours: FFV1 from the
# same list; ffmpeg's: the same filter into raw RGB), through ffmpeg's psnr filter in RGB, so
# the loss of the compression alone shows, the 4:2:0 chroma included (ours: the mean of each 2 x 2
# block). ffmpeg runs with its default scaler (which smooths the chroma on the way to 4:2:0) and
# with -sws_flags area and bilinear.
#
#   bench/mjpeg_chroma_vs_ffmpeg.sh [BUILD_DIR] [OTHER_TESSAPLUME_BUILD...]
#   FRAMES=300 bench/mjpeg_chroma_vs_ffmpeg.sh build      (default 60 pairs)
#
# Further tessaplume-build programs (an earlier build, say) are measured beside the first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
tools=("$build/src/avibuild/cli/tessaplume-build" "$@")
frames=${FRAMES:-60}
for t in "${tools[@]}"; do [ -x "$t" ] || { echo "no tessaplume-build at $t" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v "$frames" -q:v 2 %04d.jpg
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v "$frames" -q:v 2 \
  -filter_complex "[0]split[l][r];[r]crop=1896:1080:24:0,pad=1920:1080[rs];[l][rs]hstack" s%04d.jpg
{ echo ">convert=12"; ls s[0-9]*.jpg; } > stereo.txt
{ echo ">resize=1280x720"; echo ">resizemode=1"; ls [0-9]*.jpg; } > letterbox.txt

# Bytes of the frames alone (the packets), per frame.
per_frame() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" |
    awk '{s += $1; n++} END {printf "%.0f", s / n}'
}
# PSNR (RGB, average over the frames) of a video against its lossless reference.
psnr() {
  ffmpeg -v info -i "$1" -i "$2" -lavfi "[0]format=rgb24[a];[1]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR r:\([0-9.]*\) g:\([0-9.]*\) b:\([0-9.]*\) average:\([0-9.]*\).*/r \1 g \2 b \3 average \4/p'
}

printf "%-34s %10s  %s\n" "stereo, $frames frames" "bytes/frame" "PSNR dB against its lossless anaglyphs"
for i in "${!tools[@]}"; do
  t=${tools[$i]}
  "$t" -r 25 -c mjpeg -q 97 -o "ours$i.avi" stereo.txt > /dev/null
  "$t" -r 25 -c ffv1 -o "ours$i-ref.avi" stereo.txt > /dev/null
  printf "%-34s %10s  %s\n" "ours ($t)" "$(per_frame "ours$i.avi")" "$(psnr "ours$i.avi" "ours$i-ref.avi")"
done
ffmpeg -v error -framerate 25 -i s%04d.jpg -vf stereo3d=sbsl:arcd -pix_fmt rgb24 -c:v rawvideo -f nut ff-ref.nut
for flags in default area bilinear; do
  opt=()
  [ "$flags" = default ] || opt=(-sws_flags "$flags")
  ffmpeg -v error -framerate 25 -i s%04d.jpg -vf stereo3d=sbsl:arcd "${opt[@]}" -pix_fmt yuvj420p -c:v mjpeg \
    -q:v 3 "ff-$flags.avi"
  printf "%-34s %10s  %s\n" "ffmpeg ($flags scaler)" "$(per_frame "ff-$flags.avi")" "$(psnr "ff-$flags.avi" ff-ref.nut)"
done

echo
printf "%-34s %10s\n" "letterbox, $frames frames" "bytes/frame"
for i in "${!tools[@]}"; do
  "${tools[$i]}" -r 25 -c mjpeg -q 97 -o "lb$i.avi" letterbox.txt > /dev/null
  printf "%-34s %10s\n" "ours (${tools[$i]})" "$(per_frame "lb$i.avi")"
done
ffmpeg -v error -framerate 25 -i %04d.jpg \
  -vf "scale=1280:720:force_original_aspect_ratio=decrease:flags=area,pad=1280:720:(ow-iw)/2:(oh-ih)/2" \
  -c:v mjpeg -q:v 3 ff-lb.avi
printf "%-34s %10s\n" "ffmpeg (area scaler)" "$(per_frame ff-lb.avi)"
