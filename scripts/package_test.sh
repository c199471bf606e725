#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh, which fails on lintian errors). Only where
# CI is set, as the machine is changed: installs the package with apt-get, runs the installed
# programs from /usr/bin (the desktop program under Xvfb until its window shows), removes the
# package again and checks that none of its files is left.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "package_test: $*" >&2; exit 1; }

scripts/package.sh
deb=$(ls build-package/tessaplume_*_amd64.deb)
version=$(sed -n 's/^project(Tessaplume VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(basename "$deb")" = "tessaplume_${version}_amd64.deb" ] || fail "$deb is not named for version $version"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "$deb does not depend on the libraries it links"

if [ -z "${CI:-}" ]; then
  echo "package_test: CI is not set; $deb is built but not installed"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "./$deb"
files=$(dpkg -L tessaplume)
work=$(mktemp -d /tmp/tessaplume-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The builder: a short video from two pictures and a transition, read back by ffprobe.
[ "$(command -v tessaplume-build)" = /usr/bin/tessaplume-build ] || fail "tessaplume-build is not on the path"
/usr/bin/tessaplume-build --version
convert -size 80x60 xc:red "$work/a.png"
convert -size 80x60 xc:blue "$work/b.png"
(cd "$work" && /usr/bin/tessaplume-build -c mjpeg -o out.avi '>resize=64x48' 'a.png*3' \
  '>transition=a.png|b.png|Iris Circle|4' b.png)
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height \
  -of csv=p=0 "$work/out.avi")
[ "$frames" = "64,48,8" ] || fail "the installed builder wrote $frames (width,height,frames), expected 64,48,8"

# man and the completion find what the package installed.
man -w tessaplume-build | grep -q '^/usr/share/man/man1/tessaplume-build.1.gz$' || fail "man does not find tessaplume-build(1)"
# (The loader returns 124, "completion loaded, try again", when it finds the file.)
bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader tessaplume-build
  complete -p tessaplume-build' | grep -q _tessaplume_build || fail "bash-completion does not load the completion"

# The recorder: two frames of a screen area, and the timing file beside them.
xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" \
  /usr/bin/tessaplume-record -g 64x48+0+0 -t png -d 50 -n 2 --keep-unchanged "$work/rec"
[ "$(ls "$work/rec"/*.png | wc -l)" = 2 ] && ls "$work/rec"/*.timing >/dev/null ||
  fail "the installed recorder did not write two frames and a timing file"

# The desktop program shows its window, with the window class the desktop entry names.
class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/org.velmorant.Tessaplume.desktop)
HOME=$work xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c '
  /usr/bin/tessaplume & app=$!
  timeout 60 xdotool search --sync --onlyvisible --class "$1" >/dev/null; found=$?
  kill $app; wait $app 2>/dev/null
  exit $found' _ "$class" || fail "no window of class $class appeared"

apt-get remove --purge -y -q tessaplume
! dpkg -s tessaplume >/dev/null 2>&1 || fail "tessaplume is still installed"
left=""
while read -r path; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then left+=" $path"; fi
done <<<"$files"
[ -d /usr/share/doc/tessaplume ] && left+=" /usr/share/doc/tessaplume"
[ -z "$left" ] || fail "left after removal:$left"
echo "package_test: passed"
