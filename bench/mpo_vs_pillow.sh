#!/usr/bin/env bash
# Reads a stereo camera's MPO file (two 4000 x 3000 views, 12 megapixels each) into one
# side-by-side picture with the program's MPO reader and with Pillow's, side by side in one run,
# and prints the median milliseconds of each and ours / Pillow.
#
# The views are ffmpeg's test picture with a little grain, at quality 2 (4:2:0, as cameras
# write), the right one shifted by 40 pixels, put together into an MPO file as cameras lay it out
# (by the fixture script of the tests). Pillow opens the file, decodes both images and pastes them into one 8000 x 3000
# RGB picture, which is what our reader gives. Each round runs both readers, alternating which goes
# first; each reports the median of REPEATS reads, and the medians of ROUNDS rounds are printed.
#
#   bench/mpo_vs_pillow.sh [BUILD_DIR]          (default: build; needs bench/imagefile_bench)
#   ROUNDS=3 REPEATS=5 bench/mpo_vs_pillow.sh   (defaults 5 and 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bench/imagefile_bench
rounds=${ROUNDS:-5}
repeats=${REPEATS:-7}
python=/usr/bin/python3
[ -x "$bench" ] || { echo "build imagefile_bench first: $bench" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making a 2 x 12 megapixel MPO file..."
ffmpeg -v error -f lavfi -i testsrc2=size=4040x3000 -frames:v 1 -q:v 2 -vf crop=4000:3000:0:0,noise=alls=8 left.jpg
ffmpeg -v error -f lavfi -i testsrc2=size=4040x3000 -frames:v 1 -q:v 2 -vf crop=4000:3000:40:0,noise=alls=8 right.jpg
PYTHONPATH=$root/tests/imagefile $python - <<'EOF'
import mpo_pictures as m
left, right = open("left.jpg", "rb").read(), open("right.jpg", "rb").read()
open("pair.mpo", "wb").write(m.assemble([left, m.camera_layout(right)]))
EOF
echo "pair.mpo: $(stat -c %s pair.mpo) bytes"

ours() {
  TESSAPLUME_BENCH_MPO=$work/pair.mpo "$bench" --benchmark_filter=BM_ReadMpoFile \
    --benchmark_repetitions="$repeats" --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"?,/ { printf "%.1f\n", $3 }'
}
pillow() {
  $python - "$repeats" <<'EOF'
import statistics, sys, time
from PIL import Image
times = []
for _ in range(int(sys.argv[1])):
    start = time.perf_counter()
    im = Image.open("pair.mpo")
    im.seek(0)
    left = im.copy()
    im.seek(1)
    right = im.copy()
    pair = Image.new("RGB", (left.width * 2, left.height))
    pair.paste(left, (0, 0))
    pair.paste(right, (left.width, 0))
    times.append((time.perf_counter() - start) * 1000)
print("%.1f" % statistics.median(times))
EOF
}

: > ours.ms
: > pillow.ms
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    ours >> ours.ms; pillow >> pillow.ms
  else
    pillow >> pillow.ms; ours >> ours.ms
  fi
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
o=$(median ours.ms)
p=$(median pillow.ms)
echo "rounds: ours $(paste -sd' ' ours.ms) ms; Pillow $(paste -sd' ' pillow.ms) ms"
echo "MPO 2 x 4000 x 3000 to one side-by-side picture: ours $o ms, Pillow $p ms, ours / Pillow $(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
