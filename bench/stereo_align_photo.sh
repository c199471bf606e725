#!/usr/bin/env bash
# Aligns stereo pairs made from a photograph of your own with known camera errors, through
# tessaplume-build, and measures what is left with OpenCV's SIFT (a matcher the alignment does
# not use): the vertical disparity before and after, and the horizontal one (the depth, here a
# flat scene 12 pixels deep, grown by the zoom that the cut border asks for).
#
#   bench/stereo_align_photo.sh PHOTO.jpg [BUILD_DIR]
#
# Needs /usr/bin/python3 with Pillow and OpenCV (python3-pil, python3-opencv).
set -euo pipefail
photo=${1:?usage: $0 PHOTO [BUILD_DIR]}
build=${2:-build}
program=$build/src/avibuild/cli/tessaplume-build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_pair() { # shift rotation(degrees) scale out
  /usr/bin/python3 - "$photo" "$@" <<'PY'
import math, sys
from PIL import Image
src = Image.open(sys.argv[1]).convert("RGB")
shift, rot, scale, out = float(sys.argv[2]), math.radians(float(sys.argv[3])), float(sys.argv[4]), sys.argv[5]
w, h = src.size
cx, cy = w / 2, h / 2
# The right view: the scene 12 px further right, turned and scaled about the centre, then moved
# down. Pillow wants the map from output to input: the inverse.
p, q = math.sin(rot) * scale, math.cos(rot) * scale
d = p * p + q * q
ip, iq = -p / d, q / d
coeffs = (iq, -ip, cx - iq * cx + ip * (shift + cy) - 12, ip, iq, cy - ip * cx - iq * (shift + cy))
right = src.transform((w, h), Image.AFFINE, coeffs, resample=Image.BICUBIC)
pair = Image.new("RGB", (2 * w, h))
pair.paste(src, (0, 0))
pair.paste(right, (w, 0))
pair.save(out, quality=95)
PY
}

judge() { # avi label
  /usr/bin/python3 - "$@" <<'PY'
import sys
import cv2
import numpy as np
ok, frame = cv2.VideoCapture(sys.argv[1]).read()
assert ok, "no frame"
w = frame.shape[1] // 2
left = cv2.cvtColor(frame[:, :w], cv2.COLOR_BGR2GRAY)
right = cv2.cvtColor(frame[:, w:2 * w], cv2.COLOR_BGR2GRAY)
sift = cv2.SIFT_create()
kl, dl = sift.detectAndCompute(left, None)
kr, dr = sift.detectAndCompute(right, None)
good = [a for a, b in cv2.BFMatcher().knnMatch(dl, dr, k=2) if a.distance < 0.7 * b.distance]
dy = np.array([kr[g.trainIdx].pt[1] - kl[g.queryIdx].pt[1] for g in good])
dx = np.array([kr[g.trainIdx].pt[0] - kl[g.queryIdx].pt[0] for g in good])
keep = np.abs(dy - np.median(dy)) < 3
print(f"{sys.argv[2]}: {keep.sum()} SIFT matches, vertical disparity median {np.median(dy[keep]):+.3f} px, "
      f"mean |dy| {np.mean(np.abs(dy[keep])):.3f} px, horizontal median {np.median(dx[keep]):+.2f} px")
PY
}

for error in "0 0 1" "5 0.5 1" "20 2 1.02" "-15 -2 0.98" "-20 1 0.985"; do
  read -r shift rotation scale <<<"$error"
  make_pair "$shift" "$rotation" "$scale" "$work/pair.jpg"
  printf '%s\n' "$work/pair.jpg" >"$work/taken.lst"
  printf '>align=1\n%s\n' "$work/pair.jpg" >"$work/aligned.lst"
  "$program" -o "$work/taken.avi" "$work/taken.lst" 2>/dev/null
  "$program" -o "$work/aligned.avi" "$work/aligned.lst"
  judge "$work/taken.avi" "shift $shift, rotation $rotation deg, scale $scale, as taken"
  judge "$work/aligned.avi" "shift $shift, rotation $rotation deg, scale $scale, aligned "
done
