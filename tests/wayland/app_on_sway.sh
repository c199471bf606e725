#!/usr/bin/env bash
# The desktop program as a native Wayland client on headless sway (run through sway_session.sh):
# started with --start-recording over a pattern window, it must write PNG frames whose pixels
# equal grim's capture of the same area, compared by ImageMagick.
#
#   tests/wayland/sway_session.sh tests/wayland/app_on_sway.sh TESSAPLUME PAINTER
set -euo pipefail
program=$1
painter=$2
dir=$SWAY_SESSION_DIR
frames=$dir/frames
mkdir -p "$frames" "$dir/xdg-config/Velmorant"
export XDG_CONFIG_HOME=$dir/xdg-config
# The rectangle lies right of and below the program's window (floated at 100, 80), so the
# window does not film itself.
cat > "$dir/xdg-config/Velmorant/Tessaplume.conf" <<CONF
[Settings]
OutputFolder=$frames/
BaseFileName=Frame-%04d.png
SaveFileType=2
Delay=100
CaptureIfDifferent=1
CaptRect="1100,600,1400,800"
CONF

exec 3< <("$painter" pattern 120)
read -r -t 20 ready <&3 || { echo "app_on_sway: the pattern window did not show" >&2; exit 1; }

QT_QPA_PLATFORM=wayland "$program" --start-recording > "$dir/app.log" 2>&1 &
app=$!
for _ in $(seq 150); do
  [ -e "$frames/Frame-0000.png" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
sleep 1
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
if [ ! -e "$frames/Frame-0000.png" ]; then
  echo "app_on_sway: no frame was recorded; the program said:" >&2
  cat "$dir/app.log" >&2
  exit 1
fi

status=0
for frame in "$frames"/Frame-*.png; do
  size=$(identify -format '%wx%h' "$frame")
  grim -g "1100,600 $size" "$dir/grim.png"
  differing=$(compare -metric AE "$frame" "$dir/grim.png" null: 2>&1 || true)
  echo "$(basename "$frame") ($size): $differing pixels differ from grim"
  [ "$differing" = 0 ] || status=1
done
exit $status
