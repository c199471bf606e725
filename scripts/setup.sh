#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and benchmark.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopencv-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libimagequant-dev libgif-dev
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-randr0-dev
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-apps x11-utils ffmpeg imagemagick xdotool chromium
  scdoc librsvg2-bin desktop-file-utils appstream man-db bsdextrautils bash-completion
  lintian file python3 python3-pil python3-opencv
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libwayland-dev wayland-protocols sway swaybg grim qt6-wayland
  libpipewire-0.3-dev pipewire pipewire-bin wireplumber libsystemd-dev dbus dbus-user-session xdg-desktop-portal
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo[@]}" apt-get update -q; then
  echo "setup: apt-get update failed; the package archive is not reachable" >&2
  exit 1
fi
if ! "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  echo "setup: could not install one of: ${missing[*]}" >&2
  exit 1
fi
echo "setup: done"
