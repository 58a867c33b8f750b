#!/usr/bin/env bash
# Builds and runs the gateway benchmark; prints the figures and writes them
# into bench/results.json (key "gateway").
#   bench/gateway/run.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
"$root/scripts/build.sh" "$build" >/dev/null
exec "$build/bench/gateway/gateway_bench"
