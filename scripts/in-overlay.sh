#!/usr/bin/env bash
# Runs a command as root in a private mount namespace where /usr, /etc, /var and
# /opt are overlays on the real folders: whatever it installs or writes there
# is gone when it ends, and nothing reaches the system (nor other users of the
# machine). --private-net adds a private network namespace with loopback up.
#   scripts/in-overlay.sh [--private-net] COMMAND [ARGS...]
set -euo pipefail
net=""
if [ "${1:-}" = "--private-net" ]; then
  net="-n"
  shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--private-net] COMMAND [ARGS...]" >&2; exit 2; }
upper=$(mktemp -d /tmp/sdk-overlay.XXXXXX)
trap 'rm -rf "$upper"' EXIT
# shellcheck disable=SC2016
unshare -m $net bash -c '
  set -e
  upper=$1; net=$2; shift 2
  mount --make-rprivate /
  for d in usr etc var opt; do
    mkdir -p "$upper/$d/up" "$upper/$d/work"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$upper/$d/up,workdir=$upper/$d/work" "/$d"
  done
  if [ -n "$net" ]; then ip link set lo up; fi
  exec "$@"' in-overlay "$upper" "$net" "$@"
