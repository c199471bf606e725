#!/usr/bin/env bash
# GIF of a screen recording: ours against ffmpeg's best two-pass recipe, side by side in one run.
#
# The recording: 20 s at 10 frames per second, 1280 x 720, made with ffmpeg's lavfi: a gradient
# background, lines of text (one appearing after 3 s), and a terminal window with changing text
# (a frame counter, a clock, a blinking cursor) moving across the screen. 200 PNG pictures.
#
# ffmpeg: palettegen=stats_mode=diff, then paletteuse=dither=sierra2_4a:diff_mode=rectangle (both
# passes timed). Ours: bench/gif_encode, the build engine into a GifSink, as tessaplume-build
# builds a GIF from a list of the same pictures.
#
# Size matching: ffmpeg's recipe has no size setting, so ours is brought to its size: our quality
# is lowered from 100 in steps of 5 until our GIF is within 5 % of ffmpeg's (the first quality
# that gets there is used; the table shows every step tried). PSNR is computed the same way for
# both, by ffmpeg's psnr filter over all 200 frames in RGB against the source pictures.
#
# Timing: each side runs ROUNDS times (default 5), alternating which goes first; medians of wall
# time and of CPU time (user + system) are printed.
#
#   bench/gif_vs_ffmpeg.sh [BUILD_DIR]     (default: build; needs bench/gif_encode built there)
#   ROUNDS=3 bench/gif_vs_ffmpeg.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/bench/gif_encode
rounds=${ROUNDS:-5}
[ -x "$tool" ] || { echo "build gif_encode first: $tool" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sans=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
mono=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
echo "making 200 pictures of 1280x720 (20 s at 10 fps)..."
ffmpeg -v error -f lavfi -i "gradients=s=1280x720:c0=0x1d3557:c1=0x457b9d:c2=0xa8dadc:nb_colors=3:x0=0:y0=0:x1=1280:y1=720:seed=1" \
  -frames:v 1 grad.png
mkdir frames
ffmpeg -v error -loop 1 -framerate 10 -i grad.png -f lavfi -i "color=c=0x202020:s=520x330:r=10" -filter_complex "\
[0]format=rgb24,\
drawtext=fontfile=$sans:fontsize=28:fontcolor=white:x=40:y=30:text='Release notes – build 25',\
drawtext=fontfile=$sans:fontsize=18:fontcolor=0xe0e0e0:x=40:y=80:text='Frames that did not change are left out; the timing file keeps their times.',\
drawtext=fontfile=$sans:fontsize=18:fontcolor=0xe0e0e0:x=40:y=110:text='Every recording writes one, next to its pictures.':enable='gte(t,3)'[bg];\
[1]format=rgb24,drawbox=x=0:y=0:w=520:h=30:color=0x3a6ea5:t=fill,\
drawtext=fontfile=$sans:fontsize=16:fontcolor=white:x=10:y=7:text='Terminal',\
drawtext=fontfile=$mono:fontsize=15:fontcolor=0x9be09b:x=12:y=45:text='\$ tessaplume-build -o clip.gif list.txt',\
drawtext=fontfile=$mono:fontsize=15:fontcolor=0xdddddd:x=12:y=70:text='Frame %{eif\:n*3\:d} written':enable='gte(t,1)',\
drawtext=fontfile=$mono:fontsize=15:fontcolor=0xdddddd:x=12:y=95:text='elapsed %{pts\:hms}',\
drawtext=fontfile=$mono:fontsize=15:fontcolor=0xdddddd:x=12:y=120:text='_':enable='lt(mod(t\,1)\,0.5)'[win];\
[bg][win]overlay=x='80+t*28':y='170+t*9':shortest=1,format=rgb24" -frames:v 200 frames/f%04d.png
ls "$work"/frames/*.png > list.txt

run_ffmpeg() {
  ffmpeg -y -v error -framerate 10 -i frames/f%04d.png -vf palettegen=stats_mode=diff pal.png &&
    ffmpeg -y -v error -framerate 10 -i frames/f%04d.png -i pal.png \
      -lavfi "paletteuse=dither=sierra2_4a:diff_mode=rectangle" ffmpeg.gif
}
run_ours() { "$tool" list.txt 10 ours.gif 256 "$quality" 0; }

psnr() {
  ffmpeg -v info -i "$1" -framerate 10 -i frames/f%04d.png \
    -lavfi "[0]format=rgb24[a];[1]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.*average:\([0-9.inf]*\).*/\1/p'
}
size() { stat -c %s "$1"; }

echo "matching sizes..."
run_ffmpeg
ffsize=$(size ffmpeg.gif)
printf '  %-14s %10s %8s\n' "ffmpeg" "$ffsize" "$(psnr ffmpeg.gif)"
quality=
for q in 100 95 90 85 80 75 70 65 60 55 50 45 40 35 30; do
  quality=$q
  run_ours
  s=$(size ours.gif)
  printf '  %-14s %10s %8s\n' "ours q=$q" "$s" "$(psnr ours.gif)"
  if awk -v a="$s" -v b="$ffsize" 'BEGIN { exit !(a <= b * 1.05 && a >= b * 0.95) }'; then break; fi
  if awk -v a="$s" -v b="$ffsize" 'BEGIN { exit !(a < b * 0.95) }'; then break; fi
done

# measure KEY FUNCTION: appends wall seconds and CPU seconds (children's user + system) to KEY.*.
measure() {
  local key=$1 start end
  local t0 t1
  t0=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  start=$(date +%s.%N)
  "$2"
  end=$(date +%s.%N)
  t1=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
  echo "$end - $start" | bc >> "$key.wall"
  echo "($t1 - $t0) / $(getconf CLK_TCK)" | bc -l >> "$key.cpu"
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "timing $rounds rounds, alternating..."
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    measure ffmpeg run_ffmpeg; measure ours run_ours
  else
    measure ours run_ours; measure ffmpeg run_ffmpeg
  fi
done

ours_size=$(size ours.gif); ours_psnr=$(psnr ours.gif); ff_psnr=$(psnr ffmpeg.gif)
ours_wall=$(median ours.wall); ff_wall=$(median ffmpeg.wall)
ours_cpu=$(median ours.cpu); ff_cpu=$(median ffmpeg.cpu)
echo
printf '%-34s %12s %10s %10s %10s\n' "GIF, 200 frames 1280x720" "bytes" "PSNR dB" "wall s" "CPU s"
printf '%-34s %12s %10s %10.2f %10.2f\n' "ffmpeg palettegen + paletteuse" "$ffsize" "$ff_psnr" "$ff_wall" "$ff_cpu"
printf '%-34s %12s %10s %10.2f %10.2f\n' "ours (quality $quality)" "$ours_size" "$ours_psnr" "$ours_wall" "$ours_cpu"
awk -v os="$ours_size" -v fs="$ffsize" -v op="$ours_psnr" -v fp="$ff_psnr" -v ow="$ours_wall" -v fw="$ff_wall" \
  -v oc="$ours_cpu" -v fc="$ff_cpu" 'BEGIN {
    printf "%-34s %11.1f%% %+9.2f %9.2fx %9.2fx\n", "ours / ffmpeg", 100 * os / fs, op - fp, ow / fw, oc / fc
    printf "size within 5 %%: %s; PSNR at least 1 dB more: %s; at most half the wall time: %s\n",
      (os <= fs * 1.05 && os >= fs * 0.95) ? "yes" : "NO", (op - fp >= 1) ? "yes" : "NO", (ow <= fw / 2) ? "yes" : "NO"
  }'
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
