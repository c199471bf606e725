#!/usr/bin/env bash
# Recording a changing 1920 x 1080 screen straight into an H.264 MP4: tessaplume-record -o against
# ffmpeg's x11grab with libx264 on a private Xvfb display, and against wf-recorder with libx264 on
# a private headless sway session. Prints, for each, the frames the file holds per second
# recorded and the recorder's CPU time per frame held, with the medians of several rounds.
#
#   [ROUNDS=N] [RATE=R] bench/record_clip_vs_peers.sh [BUILD_DIR] [SECONDS]
#
# Every recorder asks for RATE frames a second (30 unless given) of a screen that changes at
# least that often (record_bench's painter on Xvfb, repainting at twice the rate; the sway
# painter drawing a new picture at every frame of an output refreshed RATE times a second), for
# SECONDS (10 unless given), through x264 at the same constant rate factor: ours at -q 75 is CRF
# 20, so ffmpeg and wf-recorder are given crf 20. Each uses its own x264 settings otherwise: ours
# records with preset ultrafast and tune zerolatency (ClipOptions::live), wf-recorder uses the
# same (its files say so), ffmpeg its default preset, medium; a second ffmpeg row, given
# ultrafast and zerolatency too, compares like with like. On each screen the recorders take
# turns for ROUNDS rounds (3 unless given), in another order each round.
#
# "Frames" are the video packets of the finished file (ffprobe), so frames a recorder grabbed
# but could not encode in time do not count, whichever way it handles them: ours does not grab
# them (it skips grabs while 8 frames wait for the encoder), ffmpeg's x11grab grabs late,
# wf-recorder waits for the encoder. Ours is stopped by its time limit, ffmpeg by -t, wf-recorder
# by SIGINT after SECONDS; each then completes its file (x264 holds up to its look-ahead of
# frames), which the wall time shows but the frames per second do not count. CPU is the
# recorder process's user + system time (/usr/bin/time), its encoder threads included; the X
# server's and sway's are not counted.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-10}
rounds=${ROUNDS:-3}
rate=${RATE:-30}
cmake --build "$build" --target tessaplume-record record_bench wayland_painter >/dev/null
record=$build/src/capture/cli/tessaplume-record
bench=$build/bench/record_bench
painter=$build/tests/wayland/wayland_painter
for tool in ffmpeg ffprobe wf-recorder xvfb-run /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "record_clip_vs_peers: needs $tool" >&2; exit 2; }
done
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
delay=$((1000 / rate))
crf=20

# One run, measured: NAME FILE COMMAND...; appends "NAME packets wall user sys length" to
# results.txt.
cat > "$work/measure.sh" <<'MEASURE'
#!/usr/bin/env bash
set -u
name=$1 file=$2 work=$3; shift 3
rm -f "$file"
/usr/bin/time -f "%e %U %S" -o "$work/$name.time" "$@" > /dev/null 2> "$work/$name.err" || true
packets=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
  -of csv=p=0 "$file" 2>/dev/null || echo 0)
length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file" 2>/dev/null || echo 0)
# The last line: /usr/bin/time puts "Command exited with non-zero status" before it.
read -r wall user sys < <(tail -n 1 "$work/$name.time")
echo "$name ${packets:-0} $wall $user $sys ${length:-0}" >> "$work/results.txt"
MEASURE
chmod +x "$work/measure.sh"

load=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq "$rounds"); do
  # X11: ours and ffmpeg, in turn, one order in odd rounds and the other in even ones.
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c '
    bench=$0 record=$1 work=$2 seconds=$3 rate=$4 delay=$5 crf=$6 round=$7
    "$bench" animate $((seconds * 2 + 12)) $((rate * 2)) > /dev/null & painter=$!
    sleep 1
    ours() { "$work/measure.sh" x11-ours "$work/ours.mp4" "$work" \
      "$record" -g 1920x1080+0+0 -d "$delay" -D "$seconds" -o "$work/ours.mp4"; }
    theirs() { "$work/measure.sh" x11-ffmpeg "$work/ffmpeg.mp4" "$work" \
      ffmpeg -nostdin -loglevel error -f x11grab -framerate "$rate" -video_size 1920x1080 -i "$DISPLAY" \
        -t "$seconds" -c:v libx264 -crf "$crf" -pix_fmt yuv420p -fps_mode passthrough "$work/ffmpeg.mp4"; }
    fast() { "$work/measure.sh" x11-ffmpeg-ultrafast "$work/ffmpeg-fast.mp4" "$work" \
      ffmpeg -nostdin -loglevel error -f x11grab -framerate "$rate" -video_size 1920x1080 -i "$DISPLAY" \
        -t "$seconds" -c:v libx264 -preset ultrafast -tune zerolatency -crf "$crf" -pix_fmt yuv420p \
        -fps_mode passthrough "$work/ffmpeg-fast.mp4"; }
    case $((round % 3)) in
      1) ours; theirs; fast ;;
      2) theirs; fast; ours ;;
      0) fast; ours; theirs ;;
    esac
    kill "$painter" 2>/dev/null || true' \
    "$bench" "$record" "$work" "$seconds" "$rate" "$delay" "$crf" "$round"
  # sway: ours through wlr-screencopy and wf-recorder, in turn.
  tests/wayland/sway_session.sh bash -c '
    painter=$0 record=$1 work=$2 seconds=$3 rate=$4 delay=$5 crf=$6 round=$7
    swaymsg -q output HEADLESS-1 mode "1920x1080@${rate}Hz" && sleep 0.5
    "$painter" animate $((seconds * 2 + 12)) > /dev/null & painted=$!
    sleep 1
    ours() { "$work/measure.sh" sway-ours "$work/ours-wlr.mp4" "$work" \
      "$record" --backend wlr -g 1920x1080+0+0 -d "$delay" -D "$seconds" -o "$work/ours-wlr.mp4"; }
    theirs() { "$work/measure.sh" sway-wf-recorder "$work/wf.mp4" "$work" \
      timeout -s INT "$seconds" wf-recorder -c libx264 -p crf="$crf" -x yuv420p -f "$work/wf.mp4"; }
    if [ $((round % 2)) = 1 ]; then ours; theirs; else theirs; ours; fi
    kill "$painted" 2>/dev/null || true' \
    "$painter" "$record" "$work" "$seconds" "$rate" "$delay" "$crf" "$round"
done

echo "a 1920x1080 screen changing at least $rate times a second, $rate frames/s asked for, x264 CRF $crf;"
echo "$rounds rounds of $seconds s; load average before the run: $load"
echo "frames/s: the file's frames over the $seconds s asked for, and over the file's own length (a"
echo "recorder that starts late has a shorter file)"
printf "\n%-22s %9s %10s %13s %8s %9s   (medians)\n" "recorder" "frames/s" "per length" "CPU ms/frame" "frames" "length s"
for name in x11-ours x11-ffmpeg x11-ffmpeg-ultrafast sway-ours sway-wf-recorder; do
  awk -v n="$name" -v s="$seconds" '$1 == n {
      fps[++k] = $2 / s; per[k] = $6 > 0 ? $2 / $6 : 0; cpu[k] = $2 ? 1000 * ($4 + $5) / $2 : 0
      frames[k] = $2; len[k] = $6 }
    function median(a, k,   i, j, t) {
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return a[int((k + 1) / 2)] }
    END { if (k) printf "%-22s %9.1f %10.1f %13.1f %8d %9.2f\n", n, median(fps, k), median(per, k), median(cpu, k),
                        median(frames, k), median(len, k) }' \
    "$work/results.txt"
done
echo
awk -v s="$seconds" '{ printf "round run %-18s %5d frames = %5.1f frames/s, CPU %6.1f ms/frame, wall %5.2f s, length %5.2f s\n",
  $1, $2, $2 / s, $2 ? 1000 * ($4 + $5) / $2 : 0, $3, $6 }' "$work/results.txt"
for f in "$work"/*.err; do
  [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 3 "$f"; }
done
true
