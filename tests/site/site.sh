#!/usr/bin/env bash
# Runs site scenarios on a real network: for each scenario it builds a site
# (a switch namespace with a bridge, the SDK's host namespace, one namespace
# per lane with one lanesim device), runs the scenario's application side
# (site_host) against the real SDK, and tears everything down, also after a
# failure or an interrupt. Needs root, iproute2, nftables, vde-switch and
# vde-wirefilter.
#
#   tests/site/site.sh [--build DIR] [--lanes N] [--watch] [SCENARIO...]
#
# Scenarios: lan-search address-change duplicate-address power-loss idle-lanes
# cable-cut switch-reboot lossy-link (default: all). --lanes sets the lane
# count of every scenario; --watch prints the lanes' events as they happen.
# The logs of the last run of each scenario stay in DIR/site-logs/SCENARIO/
# (the SDK's log, one file per lane). Exit status: 0 every scenario passed,
# 1 one failed, 2 bad usage, 77 this machine cannot build a site (the reason
# is printed). Ends with "site: N passed, M failed".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=site_net.sh
. "$here/site_net.sh"

all_scenarios=(lan-search address-change duplicate-address power-loss idle-lanes cable-cut
  switch-reboot lossy-link)

# Lanes of each scenario: the scale ones at 200 lanes, the others as few as
# show the behaviour, so that the whole run fits a 2-core machine.
declare -A lanes_of=(
  [lan-search]=200 [address-change]=4 [duplicate-address]=4 [power-loss]=6 [idle-lanes]=6
  [cable-cut]=198 [switch-reboot]=200 [lossy-link]=8
)
# Settings of the SDK's link library per scenario.
declare -A env_of=([idle-lanes]="ZIRU_DEAD_LINK_SECONDS=3")

build=$root/build
lanes_override=""
watch=0
scenarios=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    --lanes) lanes_override=$2; shift 2 ;;
    --watch) watch=1; shift ;;
    -h | --help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "site.sh: unknown option $1" >&2; exit 2 ;;
    *)
      if [ -z "${lanes_of[$1]:-}" ]; then
        echo "site.sh: unknown scenario $1 (${all_scenarios[*]})" >&2
        exit 2
      fi
      scenarios+=("$1")
      shift
      ;;
  esac
done
[ ${#scenarios[@]} -eq 0 ] && scenarios=("${all_scenarios[@]}")

# Why this machine cannot build a site, or nothing.
unavailable() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root to make network namespaces"; return; }
  local tool
  for tool in ip nft vde_switch wirefilter; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh installs it)"; return; }
  done
  local probe="zsprobe$$"
  if ! ip netns add "$probe" 2>/dev/null; then
    echo "cannot make network namespaces here"
    return
  fi
  local nft_ok=1
  ip netns exec "$probe" nft add table inet probe 2>/dev/null || nft_ok=0
  ip netns del "$probe"
  [ $nft_ok -eq 1 ] || echo "nftables does not work in a network namespace here"
}

# The lanes a scenario gets on this machine. The site is a star: the host
# holds a neighbour entry per lane and each lane one for the host, so the
# neighbour table needs about two entries a lane below the point where the
# kernel starts collecting them (gc_thresh2; 512 by default).
lanes_for() {
  local want=${lanes_override:-${lanes_of[$1]}} thresh fit
  thresh=$(cat /proc/sys/net/ipv4/neigh/default/gc_thresh2 2>/dev/null || echo 512)
  fit=$(((thresh - 64) / 2))
  if [ "$want" -gt "$fit" ]; then
    echo "site: $1 runs $fit lanes, not $want: net.ipv4.neigh.default.gc_thresh2 is $thresh" >&2
    want=$fit
  fi
  echo "$want"
}

reason=$(unavailable)
if [ -n "$reason" ]; then
  echo "site: skipped: $reason"
  exit 77
fi
SITE_LANESIM=$build/tools/lanesim/lanesim
site_host=$build/tests/site/site_host
for program in "$SITE_LANESIM" "$site_host"; do
  if [ ! -x "$program" ]; then
    echo "site.sh: $program is missing: build the lanesim and site_host targets of $build" >&2
    exit 2
  fi
done
export SITE_LANESIM
export SITE_CTL=$here/sitectl

watcher=""
on_exit() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  [ -n "${SITE_PREFIX:-}" ] && site_teardown
}
trap on_exit EXIT
trap 'echo "site.sh: interrupted" >&2; exit 130' INT TERM

# Runs one scenario on a site of its own; returns 0 when it passed.
run_scenario() {
  local name=$1 status=0 leftovers
  SITE_LANES=$(lanes_for "$name")
  SITE_PREFIX=zs$(printf '%06x' $((RANDOM * 32768 + RANDOM)))
  SITE_RUN=$(mktemp -d "/tmp/$SITE_PREFIX.XXXX")
  SITE_LOGS=$build/site-logs/$name
  export SITE_LANES SITE_PREFIX SITE_RUN SITE_LOGS
  rm -rf "$SITE_LOGS" && mkdir -p "$SITE_LOGS/sdk"
  echo "== site: $name, $SITE_LANES lanes (namespaces $SITE_PREFIX-*, logs $SITE_LOGS)"
  local started=$SECONDS
  if ! site_build; then
    echo "site: $name: the site could not be built" >&2
    status=1
  fi
  if [ $status -eq 0 ] && [ "$name" = lossy-link ]; then
    site_make_lossy all 5 50 20 || { echo "site: $name: no lossy link" >&2; status=1; }
  fi
  if [ $status -eq 0 ]; then
    local i
    for i in $(seq 1 "$SITE_LANES"); do site_start_lane "$i"; done
    site_await_lanes $(seq 1 "$SITE_LANES") || { echo "site: $name: lanes did not start" >&2; status=1; }
  fi
  if [ $status -eq 0 ] && [ $watch -eq 1 ]; then
    (cd "$SITE_LOGS" && exec tail -q -n 0 -F lane*.log) &
    watcher=$!
  fi
  if [ $status -eq 0 ]; then
    echo "   built in $((SECONDS - started)) s; by hand: SITE_PREFIX=$SITE_PREFIX SITE_LANES=$SITE_LANES" \
      "SITE_RUN=$SITE_RUN SITE_LOGS=$SITE_LOGS $SITE_CTL ..."
    # shellcheck disable=SC2086
    timeout -k 10 900 ip netns exec "$(site_host_ns)" env ${env_of[$name]:-} \
      VIVAVEVADAZID_LOG_DIR="$SITE_LOGS/sdk" "$site_host" "$name" || status=1
  fi
  if [ -n "$watcher" ]; then
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
    watcher=""
  fi
  site_teardown
  leftovers=$(site_leftovers)
  if [ -n "$leftovers" ]; then
    echo "site: $name left behind: $leftovers" >&2
    status=1
  fi
  echo "   $name took $((SECONDS - started)) s"
  SITE_PREFIX=""
  return $status
}

passed=0
failed=0
for scenario in "${scenarios[@]}"; do
  if run_scenario "$scenario"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "site: FAILED $scenario"
  fi
done
echo "site: $passed passed, $failed failed"
[ $failed -eq 0 ]
