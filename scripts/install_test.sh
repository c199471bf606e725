#!/usr/bin/env bash
# Installs a build into a scratch DESTDIR under the prefix /usr and checks what a desktop and a
# terminal will find there: the programs, a valid desktop entry and AppStream metainfo, theme
# icons of the window's picture at their sizes, manual pages that render and describe every
# option, and a bash completion that completes.
#   scripts/install_test.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
dest=$(mktemp -d /tmp/tessaplume-install.XXXXXX)
trap 'rm -rf "$dest"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
usr=$dest/usr
id=org.velmorant.Tessaplume

# The installed programs run from their new place.
"$usr/bin/tessaplume-build" --version | grep -qx 'tessaplume-build [0-9.]*' ||
  fail "the installed tessaplume-build --version does not print its version"

desktop-file-validate "$usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml"

# Each size holds a picture of that size, and the scalable icon draws the 32-pixel picture the
# window shows (a mean colour difference of a few per cent allows for anti-aliasing).
for size in 16 22 24 32 48 64 128 256; do
  icon=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "$icon is not ${size}x${size}"
done
rsvg-convert -w 32 -h 32 "$usr/share/icons/hicolor/scalable/apps/$id.svg" -o "$dest/svg32.png"
# compare's status says only whether the pictures differ at all.
difference=$( (compare -metric RMSE "$dest/svg32.png" res/icons/tessaplume.png null: 2>&1 || true) |
  sed 's/.*(\(.*\))/\1/')
awk -v d="$difference" 'BEGIN { exit !(d < 0.03) }' ||
  fail "the scalable icon differs from the window's icon (RMSE $difference)"

# Every program has a manual page that man renders without a warning.
for program in "$usr"/bin/*; do
  page=$usr/share/man/man1/$(basename "$program").1.gz
  [ -f "$page" ] || fail "no manual page for $(basename "$program")"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$dest/page.txt") || fail "man -l $page failed"
  [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
  grep -q '^NAME' "$dest/page.txt" || fail "$page renders without a NAME section"
done
# Each page describes every option the program's --help lists, and its exit statuses. (The
# desktop program opens Qt's offscreen platform for its --help.)
for program in "$usr"/bin/*; do
  name=$(basename "$program")
  man -l "$usr/share/man/man1/$name.1.gz" 2>/dev/null | col -b >"$dest/page.txt"
  for option in $(QT_QPA_PLATFORM=offscreen "$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" "$dest/page.txt" || fail "$name(1) does not describe $option"
  done
  grep -q '^EXIT STATUS' "$dest/page.txt" || fail "$name(1) has no EXIT STATUS section"
done

python3 tests/install/completion_test.py "$usr/bin" "$usr/share/bash-completion/completions/tessaplume-build"
echo "install_test: passed"
