#!/usr/bin/env bash
# Installs from Debian's archive whatever the build and the tests need and this
# machine lacks. Safe to run again: installed packages are skipped.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config binutils python3
  nlohmann-json3-dev libasio-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3-cffi python3-pytest python3-pytest-asyncio
  mypy python3-typeshed  # the Python binding's strict type check (typeshed has cffi's stubs)
  python3-matplotlib  # the benchmark's latency plot
)
# The site gateway: MQTT 5 client, its event queue, metrics, and the broker its tests run.
packages+=(libpaho-mqtt-dev libssl-dev libsqlite3-dev prometheus-cpp-dev libcivetweb-dev
  mosquitto mosquitto-clients)
# The gateway's TLS tests make their certificates (examples/gateway/make-certificates.sh).
packages+=(openssl)
# The Java binding: the JDK, JNA, Jackson (its events' JSON) and JUnit 5 with its console launcher.
packages+=(openjdk-17-jdk-headless libjna-java libjackson2-databind-java junit5)
# The site scenarios: network namespaces, partitions and loss, delay and jitter.
packages+=(iproute2 nftables vde-switch vde-wirefilter)

# Debian packages, their checks and documentation: debhelper, lintian, the ABI
# check (abigail-tools), the API reference (doxygen); arm64: the cross
# toolchain and qemu-user for its tests.
packages+=(debhelper dh-python lintian abigail-tools doxygen man-db
  crossbuild-essential-arm64 qemu-user file)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
