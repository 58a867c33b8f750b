#!/bin/sh
# Builds the fuzz targets with clang and runs each for a share of a bounded time.
#   fuzz/run.sh <build-dir> <seconds>     seconds: the whole run, split evenly
# Each target starts from its seeds in fuzz/corpus/<target>/ (kept in the repo)
# and writes what it learns to <build-dir>/fuzz/corpus/<target>/. A crash stops
# the run with the failing input saved in <build-dir>/fuzz/.
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 <build-dir> <seconds>" >&2
  exit 2
fi
build_dir=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
targets="ziru_frame_fuzz sdk_inbound_fuzz sdk_search_reply_fuzz sdk_param_writer_fuzz sdk_record_shape_fuzz"
count=5
share=$((seconds / count))
[ "$share" -lt 5 ] && share=5

generator=
if command -v ninja >/dev/null 2>&1; then generator="-G Ninja"; fi
# shellcheck disable=SC2086
cmake -S "$repo" -B "$build_dir" $generator \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSDK_BUILD_FUZZ=ON -DSDK_BUILD_TESTS=OFF -DSDK_BUILD_BENCH=OFF
# shellcheck disable=SC2086
cmake --build "$build_dir" --target $targets

# A well-formed frame for the decoder: limit byte, piece byte, then the frame.
seeds_frame="$build_dir/fuzz/seeds/ziru_frame_fuzz"
mkdir -p "$seeds_frame"
printf '\200\007ZRH1\002\000\000\000\000\200\200C\165\007\000\000\020\000\000\000\001\000\000\000\002\000\000\000{}' \
  > "$seeds_frame/seed-frame"

cd "$build_dir/fuzz"
for target in $targets; do
  echo "== $target for ${share}s"
  corpus="corpus/$target"
  mkdir -p "$corpus"
  seeds="$here/corpus/$target"
  [ "$target" = ziru_frame_fuzz ] && seeds="$seeds_frame"
  options="-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=./$target-"
  case $target in
    ziru_frame_fuzz) options="$options -max_len=4096 -dict=$here/frame_decoder.dict" ;;
    *) options="$options -max_len=16384 -dict=$here/sdk_messages.dict" ;;
  esac
  # shellcheck disable=SC2086
  "./$target" -max_total_time="$share" $options "$corpus" "$seeds"
done
