#!/usr/bin/env bash
# Runs COMMAND... with a private D-Bus session bus and a private PipeWire daemon (with its
# session manager, which links streams to nodes), then stops them; the command's exit status is
# the script's.
#
#   tests/wayland/portal_session.sh COMMAND...
#
# The command sees DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR (where pipewire-0 lies) of the
# private session. No portal runs on the bus: the tests start their stand-in themselves.
set -euo pipefail

dir=$(mktemp -d /tmp/tessaplume-portal.XXXXXX)
chmod 700 "$dir"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT

wait_for() {
  for _ in $(seq 100); do
    [ -S "$1" ] && return 0
    sleep 0.1
  done
  echo "portal_session: $2 did not start" >&2
  cat "$dir"/*.log >&2 || true
  exit 1
}

export XDG_RUNTIME_DIR=$dir
export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
export PIPEWIRE_RUNTIME_DIR=$dir
unset DISPLAY WAYLAND_DISPLAY PIPEWIRE_REMOTE
# Settings and state of the daemons stay inside the session's folder.
export XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state XDG_DATA_HOME=$dir/data HOME=$dir

# A bus of its own configuration: the system's session configuration would start the desktop's
# real portal on the first call to its name.
cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$DBUS_SESSION_BUS_ADDRESS</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile > "$dir/dbus.log" 2>&1 &
pids+=($!)
wait_for "$dir/bus" "dbus-daemon"
# The daemon's own D-Bus support is off: its portal module follows the owner of the portal's
# name, which the tests' stand-in takes and gives up again and again, and PipeWire 0.3.65 then
# crashes inside libdbus now and then (a segfault seen about one run in five on a loaded
# machine). Nothing the tests use needs it: the stand-in hands out the PipeWire socket itself.
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
echo 'context.properties = { support.dbus = false }' > "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/no-dbus.conf"
pipewire > "$dir/pipewire.log" 2>&1 &
pids+=($!)
wait_for "$dir/pipewire-0" "pipewire"
wireplumber > "$dir/wireplumber.log" 2>&1 &
pids+=($!)
sleep 0.5

status=0
"$@" || status=$?
if [ "$status" -ne 0 ] && [ -n "${PORTAL_SESSION_VERBOSE:-}" ]; then
  tail -n 30 "$dir"/*.log >&2
fi
exit $status
