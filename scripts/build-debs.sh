#!/usr/bin/env bash
# Builds the Debian packages (debian/) with dpkg-buildpackage from a copy of
# the source tree, so that nothing is written beside the tree; the .deb files
# land in OUT.
#   scripts/build-debs.sh [OUT] [dpkg-buildpackage options...]
#   scripts/build-debs.sh build-deb                       # this machine's architecture
#   scripts/build-debs.sh build-arm64/deb -a arm64 -Pcross,nocheck -B
# Needs the build dependencies of debian/control (scripts/setup.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-deb}
shift || true
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
src=$out/vivavevadazid-$version

rm -rf "$src"
mkdir -p "$src"
tar -C "$root" --exclude-vcs --exclude='./build*' --exclude=./log --exclude=./out \
  --exclude='__pycache__' --exclude='*.pyc' -cf - . | tar -C "$src" -xf -

export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc 2>/dev/null || echo 2)"
# Every binary package unless the options choose (-B: architecture-dependent only).
which=(-b)
for arg in "$@"; do
  case $arg in -b | -B | -A | --build=*) which=() ;; esac
done
(cd "$src" && dpkg-buildpackage --no-sign "${which[@]}" "$@")
rm -rf "$src"
ls "$out"/*.deb
