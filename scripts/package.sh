#!/usr/bin/env bash
# Builds the Debian package build-package/tessaplume_<version>_amd64.deb from a clean release
# build of the programs (no tests, no benchmarks), with Debian's hardening flags, and checks
# it with lintian when lintian is installed. Its dependencies are computed by dpkg-shlibdeps.
#   scripts/package.sh            then: sudo apt-get install ./build-package/tessaplume_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${PACKAGE_BUILD_DIR:-build-package}

# Debian's flags: fortified functions, stack protector, read-only relocations. The changelog
# in the package is dated by the last commit, so the same sources give the same package.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS" CFLAGS="$CFLAGS $CPPFLAGS"
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTESSAPLUME_TESTS=OFF -DTESSAPLUME_BENCH=OFF "${launcher[@]}"
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/tessaplume_*.deb
(cd "$dir" && cpack -G DEB)
deb=$(ls "$dir"/tessaplume_*_amd64.deb)

if command -v lintian >/dev/null 2>&1; then
  # Errors fail the package; warnings are shown.
  lintian --fail-on error "$deb" || {
    echo "package.sh: lintian found errors in $deb" >&2
    exit 1
  }
fi
echo "package.sh: built $deb"
