#!/usr/bin/env bash
# arm64: the Debian packages cross-built with Debian's cross toolchain, and the
# SDK's unit and link tests cross-built and run under qemu-user.
#   scripts/cross-arm64.sh [packages|tests]...   (default: both)
# The :arm64 development packages cannot all be installed beside their amd64
# versions (some are not multiarch-co-installable), so the whole run happens in
# a private overlay of the system (scripts/in-overlay.sh): the multiarch
# installation is gone when it ends. Downloaded packages are kept in
# build-arm64/apt-archives for the next run. The packages land in
# build-arm64/deb/; the tests run in a private network namespace.
# Ends with "arm64: N passed, M failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-arm64
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(packages tests)

if [ "${SDK_IN_OVERLAY:-}" != "1" ]; then
  "$root/scripts/setup.sh" || exit 1
  mkdir -p "$out/apt-archives/partial"
  exec env SDK_IN_OVERLAY=1 "$root/scripts/in-overlay.sh" "$0" "${parts[@]}"
fi

passed=0
failed=0
jobs=$(nproc 2>/dev/null || echo 2)
step() {
  local what=$1
  shift
  local start=$SECONDS
  if "$@"; then
    echo "arm64: ok      $what ($((SECONDS - start)) s)"
    passed=$((passed + 1))
  else
    echo "arm64: FAILED  $what ($((SECONDS - start)) s)"
    failed=$((failed + 1))
  fi
}

# The build dependencies of debian/control for arm64, and GoogleTest for the tests.
arm64_packages=(libspdlog-dev libfmt-dev libgtest-dev libgmock-dev libpaho-mqtt-dev libssl-dev
  libsqlite3-dev prometheus-cpp-dev libcivetweb-dev libstdc++-12-dev pkg-config)
install_arm64_packages() {
  mount --bind "$out/apt-archives" /var/cache/apt/archives &&
    dpkg --add-architecture arm64 &&
    apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${arm64_packages[@]/%/:arm64}" >"$out/apt.log" 2>&1 || { tail -n 30 "$out/apt.log"; return 1; }
}

build_packages() {
  rm -rf "$out/deb"
  DEB_BUILD_OPTIONS="nocheck" "$root/scripts/build-debs.sh" "$out/deb" -a arm64 -Pcross,nocheck -B \
    >"$out/deb.log" 2>&1 || { tail -n 40 "$out/deb.log"; return 1; }
  ls "$out"/deb/*_arm64.deb
}

packages_are_arm64() {
  local f
  for f in "$out"/deb/*.deb; do
    [ "$(dpkg-deb -f "$f" Architecture)" = arm64 ] || return 1
  done
  dpkg-deb --fsys-tarfile "$out"/deb/libvivavevadazid1_*_arm64.deb |
    tar -xO --wildcards './usr/lib/aarch64-linux-gnu/libVIVavevadaZID.so.1.*' | file - |
    grep -q 'ARM aarch64'
}

lintian_clean() {
  lintian --fail-on error,warning "$out"/deb/*.deb
}

# The unit tests (the SDK against the test doubles) and the link library's
# tests; the programs and the GoogleTest case lists run under qemu-aarch64.
test_targets=(unit_commands unit_core unit_discovery unit_messages unit_params ziru_frame_test
  ziru_link_settings_test ziru_link_test ziru_open_links_at_exit)
build_tests() {
  cmake -S "$root" -B "$out/tests" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-linux-gnu.cmake" \
    -DSDK_BUILD_BENCH=OFF -DSDK_BUILD_API_REFERENCE=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Java=ON \
    >"$out/tests-configure.log" 2>&1 &&
    cmake --build "$out/tests" -j "$jobs" --target "${test_targets[@]}" >"$out/tests-build.log" 2>&1 ||
    { tail -n 40 "$out/tests-configure.log" "$out/tests-build.log"; return 1; }
}

run_tests() {
  # The numbers of the tests whose program is one of the targets above.
  local numbers
  numbers=$(cd "$out/tests" && ctest --show-only=json-v1 | /usr/bin/python3 -c '
import json, sys
targets = sys.argv[1:]
tests = json.load(sys.stdin)["tests"]
chosen = [str(i + 1) for i, t in enumerate(tests)
          if any(("/" + name) in " ".join(t.get("command", [])) for name in targets)]
print(",".join(chosen))' "${test_targets[@]}")
  [ -n "$numbers" ] || { echo "no tests found"; return 1; }
  unshare -n bash -c 'ip link set lo up; cd "$0" && ctest -j "$1" --timeout 600 --output-on-failure -I "0,0,0,$2"' \
    "$out/tests" "$jobs" "$numbers" 2>&1 | tee "$out/tests.log" | tail -n 15
  [ "${PIPESTATUS[0]}" -eq 0 ]
}

step "the :arm64 development packages, in the overlay" install_arm64_packages
for part in "${parts[@]}"; do
  case $part in
    packages)
      step "packages cross-built" build_packages
      step "every package is arm64, the library aarch64" packages_are_arm64
      step "lintian: no error, no warning" lintian_clean
      ;;
    tests)
      step "unit and link tests cross-built" build_tests
      step "unit and link tests under qemu-aarch64" run_tests
      ;;
    *)
      echo "cross-arm64.sh: unknown part $part" >&2
      exit 2
      ;;
  esac
done
echo "arm64: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
