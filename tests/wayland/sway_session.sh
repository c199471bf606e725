#!/usr/bin/env bash
# Runs COMMAND... inside a private headless sway session and stops the session afterwards; the
# command's exit status is the script's.
#
#   tests/wayland/sway_session.sh COMMAND...
#
# The session has one 1920 x 1080 output, HEADLESS-1, with no borders and a plain background,
# at the scale factor SWAY_OUTPUT_SCALE (1 when unset).
# sway refuses to run as root, so as root it runs as the unprivileged user tessaplume-sway
# (created when missing) while the command stays root and reaches the compositor through the
# full paths of its sockets. The command sees WAYLAND_DISPLAY (a full path), SWAYSOCK, a private
# XDG_RUNTIME_DIR of its own and SWAY_SESSION_DIR, a scratch folder removed at the end.
set -euo pipefail

dir=$(mktemp -d /tmp/tessaplume-sway.XXXXXX)
chmod 755 "$dir"
sway_pid=
cleanup() {
  if [ -n "$sway_pid" ]; then
    kill -TERM -- "-$sway_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$sway_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$sway_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

runtime=$dir/sway-runtime
mkdir -m 700 "$runtime"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=tessaplume-sway
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  fi
  chown "$user:" "$runtime"
  as_user=(runuser -u "$user" --)
fi

cat > "$dir/config" <<CONFIG
output HEADLESS-1 resolution 1920x1080 position 0 0 scale ${SWAY_OUTPUT_SCALE:-1}
output * bg #306090 solid_color
default_border none
default_floating_border none
focus_follows_mouse no
for_window [title="^Tessaplume"] floating enable, move position 100 80
CONFIG
chmod 644 "$dir/config"

# setsid makes sway's process the leader of a group of its own, so the whole session (sway and
# the background helper it starts) ends with one signal.
setsid "${as_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway -c "$dir/config" > "$dir/sway.log" 2>&1 &
sway_pid=$!

socket=
for _ in $(seq 200); do
  socket=$(find "$runtime" -maxdepth 1 -name 'wayland-*' -type s 2>/dev/null | head -n 1)
  ipc=$(find "$runtime" -maxdepth 1 -name 'sway-ipc.*.sock' -type s 2>/dev/null | head -n 1)
  [ -n "$socket" ] && [ -n "$ipc" ] && break
  if ! kill -0 "$sway_pid" 2>/dev/null; then
    echo "sway_session: sway did not start:" >&2
    cat "$dir/sway.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$socket" ] || [ -z "$ipc" ]; then
  echo "sway_session: no Wayland socket after 20 s" >&2
  cat "$dir/sway.log" >&2
  exit 1
fi

export WAYLAND_DISPLAY=$socket SWAYSOCK=$ipc SWAY_SESSION_DIR=$dir
export XDG_RUNTIME_DIR=$dir/client-runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY
# The output is ready once sway answers on its IPC socket.
for _ in $(seq 100); do
  swaymsg -t get_outputs >/dev/null 2>&1 && break
  sleep 0.1
done
status=0
"$@" || status=$?
exit $status
