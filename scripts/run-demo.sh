#!/usr/bin/env bash
# The main job: installs what is missing, builds everything and runs the demo
# (three simulated lanes driven through the SDK by the lane console).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build"
exec "$root/scripts/demo.sh" "$root/build"
