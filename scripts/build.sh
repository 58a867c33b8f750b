#!/usr/bin/env bash
# Configures and builds one configuration of the project.
#   scripts/build.sh [build-dir] [extra cmake arguments...]
# Set SDK_SANITIZE=address or thread in the environment for a sanitizer build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
"$root/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSDK_SANITIZE="${SDK_SANITIZE:-}" "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
