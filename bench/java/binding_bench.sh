#!/usr/bin/env bash
# The Java binding's benchmark beside the C interface (BindingBench.java):
#   bench/java/binding_bench.sh [build-dir]
# Needs a build with the benchmarks and the Java binding (scripts/build.sh).
# BENCH_JAVA_OPTIONS: JVM options, e.g. -Dbench.eventsPerLane=N -Dbench.trips=N -Dbench.runs=N.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
jars=/usr/share/java
cp=$build/bench/java/lanesdk-bench.jar:$build/java/lanesdk.jar:$build/java/src/test/lanesdk-tests.jar
cp=$cp:$jars/jna.jar:$jars/jackson-databind.jar:$jars/jackson-core.jar:$jars/jackson-annotations.jar
exec java ${BENCH_JAVA_OPTIONS:-} -Dlanesdk.library="$build/src/libVIVavevadaZID.so" -Dlanesdk.test.build="$build" \
  -Dlanesdk.test.offsets="${BENCH_PORT_OFFSETS:-6900}" -cp "$cp" lanesdk.BindingBench
