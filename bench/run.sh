#!/usr/bin/env bash
# Builds the benchmarks and runs them all: each writes its figures into
# bench/results.json; the end-to-end one also leaves the latency samples that
# bench/latency.png is drawn from.
#   bench/run.sh [--quick]     (--quick: fewer runs and shorter phases, a few minutes)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BENCH_BUILD_DIR:-$root/build}
mode=${1:-}
"$root/scripts/build.sh" "$dir" -DSDK_BUILD_BENCH=ON

"$dir/bench/core/bench_core"
"$dir/bench/link/ziru_link_bench"
"$dir/bench/log4/log4_bench" --benchmark_min_time=0.2
"$dir/bench/e2e/e2e_bench" $mode
# Debian's interpreter, which has python3-matplotlib.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" "$root/bench/plot_latency.py" "$root/bench/latency_samples.json" "$root/bench/latency.png"
