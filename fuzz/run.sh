#!/bin/sh
# Builds the frame-decoder fuzz target with clang and runs it for a bounded time.
#   fuzz/run.sh <build-dir> <seconds>
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 <build-dir> <seconds>" >&2
  exit 2
fi
build_dir=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")

generator=
if command -v ninja >/dev/null 2>&1; then generator="-G Ninja"; fi
# shellcheck disable=SC2086
cmake -S "$repo" -B "$build_dir" $generator \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSDK_BUILD_FUZZ=ON -DSDK_BUILD_TESTS=OFF -DSDK_BUILD_BENCH=OFF
cmake --build "$build_dir" --target ziru_frame_fuzz

corpus="$build_dir/fuzz/corpus"
mkdir -p "$corpus"
# A well-formed frame to start from: limit byte, piece byte, then the frame.
printf '\200\007ZRH1\002\000\000\000\000\200\200C\165\007\000\000\020\000\000\000\001\000\000\000\002\000\000\000{}' \
  > "$corpus/seed-frame"

cd "$build_dir/fuzz"
./ziru_frame_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict="$here/frame_decoder.dict" -print_final_stats=1 corpus
