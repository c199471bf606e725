#!/usr/bin/env bash
# Sets up, builds and starts the Tessaplume desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target tessaplume
exec build/src/app/tessaplume "$@"
