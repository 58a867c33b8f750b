#!/usr/bin/env bash
# The demo: three simulated lanes (lanesim) driven through the SDK by the lane
# console (lanectl) with a scripted session: registration, a vehicle entry
# with authorisation and barrier opening, a photo, a volume and an idle
# display change (the simulator prints the device's document before and
# after), a LAN search with MACs, and an exit with payment. Ends by itself
# with a summary; exit status 0 when every step worked.
#   scripts/demo.sh [build-dir]        (default: build; built first if needed)
# DEMO_PORT_OFFSET=N picks the port offset; otherwise the first free one of a
# few candidates is taken, so ports already in use are never touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
sim=$build/tools/lanesim/lanesim
ctl=$build/tools/lanectl/lanectl
scenarios=$root/examples/scenarios

if [ ! -x "$sim" ] || [ ! -x "$ctl" ]; then
  if [ -x "$root/scripts/build.sh" ]; then
    "$root/scripts/build.sh" "$build"
  fi
  if [ ! -x "$sim" ] || [ ! -x "$ctl" ]; then
    echo "demo: $sim or $ctl is missing; build the project first" >&2
    exit 2
  fi
fi

# True when every port the demo uses at this offset can be bound.
ports_free() {
  python3 - "$1" <<'PY' 2>/dev/null
import socket, sys
o = int(sys.argv[1])
for port, kind in [(8021, socket.SOCK_STREAM), (8022, socket.SOCK_STREAM), (8023, socket.SOCK_STREAM),
                   (8024, socket.SOCK_STREAM), (5678, socket.SOCK_STREAM), (19027, socket.SOCK_DGRAM),
                   (19029, socket.SOCK_DGRAM)]:
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind(("0.0.0.0", port + o))
    finally:
        s.close()
PY
}

offset=${DEMO_PORT_OFFSET:-}
if [ -z "$offset" ]; then
  # Offsets below the ephemeral range, so no outgoing connection holds them.
  for candidate in 10000 11000 12000 13000 9000 7000; do
    if ports_free "$candidate"; then
      offset=$candidate
      break
    fi
  done
  if [ -z "$offset" ]; then
    echo "demo: no free port offset found; set DEMO_PORT_OFFSET" >&2
    exit 2
  fi
fi
udp_receiver=127.0.0.1:$((19029 + offset))

work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/session.txt" <<'SESSION'
echo "== 1. start the SDK; three lanes register"
notify on
found on
init
wait discovery count=3 timeout=10000
echo "== 2. lane 1 (device 1001): a vehicle arrives and asks to enter"
wait auth device=1001 timeout=10000
authresult 1001 {"result": 1, "plate": "粤B12345", "message": "欢迎光临"}
open 1001
wait in device=1001 timeout=10000
display 1001 {"line1": "粤B12345", "line2": "欢迎光临", "voice": "粤B12345 欢迎光临"}
echo "== 3. lane 1: capture a photo"
photo 1001
datafree
echo "== 4. lane 1: volume 5 -> 7 and new idle display (see the device's write-params lines)"
volume 1001 7
idle 1001 {"line1": "欢迎光临", "line2": "余位 88", "line3": "一车一杆", "line4": "减速慢行"}
carport 1001 88
echo "== 5. LAN search: every lane answers with its MAC"
search
wait found count=3 timeout=5000
echo "== 6. lane 2 (device 1002): a vehicle leaves, pays and exits"
wait auth device=1002 timeout=15000
authresult 1002 {"result": 1, "plate": "粤B67890", "fee": 1500, "message": "请缴费15元"}
open 1002
wait charge device=1002 timeout=10000
wait out device=1002 timeout=10000
close 1002
synctime 1003
echo "== done"
SESSION

echo "demo: port offset $offset (device port $((8021 + offset)), LAN receiver $udp_receiver)"
echo "demo: lines starting with 'app |' come from lanectl (the application), 'sim |' from lanesim (the lanes)"

"$sim" --devices 3 --port-offset "$offset" --udp-listen "127.0.0.1:19029" --reconnect 100:1000 \
  --scenario "$scenarios/vehicle_entry.scn" --scenario "$scenarios/vehicle_exit_payment.scn" \
  --duration 40000 --strict > >(sed -u 's/^/sim | /') 2>&1 &
sim_pid=$!

ctl_status=0
timeout 40 "$ctl" --port-offset "$offset" --udp-target "$udp_receiver" --bind 127.0.0.1 --timeout 5 --echo --summary \
  --fail-on-error "$work/session.txt" > >(sed -u 's/^/app | /') 2>&1 || ctl_status=$?

# Let the lanes report their last acknowledgements, then stop the simulator.
sleep 0.5
sim_status=0
kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" || sim_status=$?
sim_pid=""
sleep 0.2  # the output filters flush their last lines

if [ "$ctl_status" -eq 0 ] && [ "$sim_status" -eq 0 ]; then
  echo "demo: every command succeeded and every acknowledgement reached its lane"
  exit 0
fi
echo "demo: something failed (lanectl status $ctl_status, lanesim status $sim_status)" >&2
exit 1
