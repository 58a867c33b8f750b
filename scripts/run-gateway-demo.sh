#!/usr/bin/env bash
# The gateway demo: a broker (mosquitto), three simulated lanes (lanesim) and
# the site gateway (lanegw). A vehicle arrives at lane 1; a small "central"
# script, on the far side of the broker, answers its authorisation request
# and opens the barrier over MQTT; then the broker is cut for a few seconds
# while the lanes keep reporting, and the backlog arrives once it is back.
# Ends with a summary; exit status 0 when every step worked.
#   scripts/run-gateway-demo.sh [build-dir]     (default: build; built first if needed)
# GATEWAY_DEMO_PORT_OFFSET=N picks the SDK port offset; the broker takes a free
# loopback port. Nothing listens beyond 127.0.0.1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
gw=$build/gateway/lanegw
sim=$build/tools/lanesim/lanesim
for tool in mosquitto mosquitto_sub mosquitto_pub; do
  command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin
  command -v "$tool" >/dev/null || { echo "gateway demo: $tool is missing (scripts/setup.sh)" >&2; exit 2; }
done
if [ ! -x "$gw" ] || [ ! -x "$sim" ]; then
  "$root/scripts/build.sh" "$build"
fi

free_offset() {
  python3 - "$1" <<'PY' 2>/dev/null
import socket, sys
o = int(sys.argv[1])
for port in (8021, 8022, 8023, 8024, 5678):
    s = socket.socket(); s.bind(("127.0.0.1", port + o)); s.close()
PY
}
offset=${GATEWAY_DEMO_PORT_OFFSET:-}
if [ -z "$offset" ]; then
  for candidate in 14000 15000 16000 6000; do
    if free_offset "$candidate"; then offset=$candidate; break; fi
  done
fi
[ -n "$offset" ] || { echo "gateway demo: no free port offset; set GATEWAY_DEMO_PORT_OFFSET" >&2; exit 2; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
metrics=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
say() { echo "demo | $*"; }
site=demo
base=lanes/v1/$site

cat > "$work/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence true
persistence_location $work/
max_queued_messages 100000
$( [ "$(id -u)" -eq 0 ] && echo "user root" )
CONF
start_broker() {
  mosquitto -c "$work/mosquitto.conf" >>"$work/mosquitto.log" 2>&1 &
  broker_pid=$!
  pids+=("$broker_pid")
  for _ in $(seq 100); do
    mosquitto_pub -p "$port" -t demo/ping -n 2>/dev/null && return 0
    sleep 0.05
  done
  echo "gateway demo: the broker did not start" >&2
  cat "$work/mosquitto.log" >&2
  exit 1
}

say "broker on 127.0.0.1:$port, SDK port offset $offset"
start_broker
# Everything that comes from the site, with a session that outlives the cut.
mosquitto_sub -p "$port" -V mqttv5 -c -i demo-watch -x 3600 -q 1 -t "$base/#" -F '%t %p' >"$work/watch.log" 2>&1 &
pids+=("$!")

# The central decision: every authorisation request is answered and the barrier opened.
(
  mosquitto_sub -p "$port" -V mqttv5 -q 1 -t "$base/+/evt/auth" -F '%t %p' | while read -r topic payload; do
    device=$(echo "$topic" | cut -d/ -f4)
    plate=$(echo "$payload" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"].get("plate","?"))')
    deadline=$(( $(date +%s%3N) + 10000 ))
    echo "central | $plate at lane $device asks to pass: allowed"
    for cmd in authresult open; do
      body="{\"id\":\"$cmd-$device-$deadline\",\"deadline\":$deadline"
      [ "$cmd" = authresult ] && body="$body,\"content\":{\"result\":0,\"plate\":\"$plate\",\"text\":\"welcome\"}"
      mosquitto_pub -p "$port" -V mqttv5 -q 1 -t "$base/$device/cmd/$cmd" -m "$body}" \
        -D publish response-topic "$base/$device/reply/central" -D publish correlation-data "$cmd"
    done
  done
) >"$work/central.log" 2>&1 &
pids+=("$!")
mosquitto_sub -p "$port" -V mqttv5 -q 1 -t "$base/+/reply/central" -F '%t %p' >"$work/replies.log" 2>&1 &
pids+=("$!")
sleep 0.3

cat > "$work/lanegw.json" <<CONF
{"site": "$site",
 "broker": {"uris": ["tcp://127.0.0.1:$port"], "reconnect_min_ms": 200, "reconnect_max_ms": 1000},
 "queue": {"path": "$work/queue.db"},
 "sdk": {"port_offset": $offset, "bind_address": "127.0.0.1", "log_dir": "$work"},
 "metrics": {"address": "127.0.0.1", "port": $metrics},
 "health_interval_s": 5}
CONF
"$gw" --check-config "$work/lanegw.json" | sed 's/^/gw   | /'
"$gw" "$work/lanegw.json" >"$work/lanegw.log" 2>&1 &
gw_pid=$!
pids+=("$gw_pid")
"$sim" --devices 3 --port-offset "$offset" --udp-listen off --status-interval 1000 --reconnect 50:500 \
  --scenario "$root/examples/scenarios/vehicle_entry.scn" --quiet >"$work/lanesim.log" 2>&1 &
sim_pid=$!
pids+=("$sim_pid")

wait_for() {  # wait_for PATTERN FILE SECONDS
  for _ in $(seq $(( $3 * 20 ))); do
    grep -q -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
ok=1
step() { if "$@"; then :; else ok=0; fi; }

say "three lanes register with the gateway"
step wait_for "$base/1003/evt/register" "$work/watch.log" 15
say "lane 1 reads 粤B12345 and asks the centre"
step wait_for "$base/1001/evt/auth" "$work/watch.log" 15
step wait_for "allowed" "$work/central.log" 10
sed 's/^/     /' "$work/central.log"
step wait_for "$base/1001/evt/entry" "$work/watch.log" 20
say "the barrier opened and the entry record arrived:"
grep -- "$base/1001/evt/entry" "$work/watch.log" | head -1 | cut -c1-160 | sed 's/^/     /'

say "the broker is cut for 4 s; the lanes go on reporting"
kill -TERM "$broker_pid"
wait "$broker_pid" 2>/dev/null || true
before=$(grep -c '"replayed":true' "$work/watch.log" || true)
sleep 4
queued=$(curl -s "http://127.0.0.1:$metrics/metrics" | awk '$1=="lanegw_queue_depth"{print $2}')
say "queued in the gateway meanwhile: ${queued:-?} event(s)"
start_broker
say "the broker is back; the backlog arrives"
step wait_for '"replayed":true' "$work/watch.log" 15
sleep 1.5
replayed=$(( $(grep -c '"replayed":true' "$work/watch.log" || true) - before ))

kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
kill -TERM "$gw_pid"
wait "$gw_pid" || ok=0
sleep 0.3

events=$(grep -c '/evt/' "$work/watch.log" || true)
replies=$(grep -c '"code":0' "$work/replies.log" || true)
echo "---- summary"
echo "events received:      $events ($(grep -o '/evt/[a-z]*' "$work/watch.log" | sort | uniq -c | awk '{printf "%s %s, ", $1, substr($2,6)}' | sed 's/, $//'))"
echo "replayed after cut:   $replayed"
echo "command replies ok:   $replies (of $(grep -c . "$work/replies.log" || true))"
echo "gateway state:        $(grep -- "$base/gw/state" "$work/watch.log" | tail -1 | cut -d' ' -f2-)"
grep -E "summary" "$work/lanesim.log" | sed 's/^/sim  | /' || true
[ "$replayed" -gt 0 ] || ok=0
[ "$replies" -ge 2 ] || ok=0
if [ "$ok" -eq 1 ]; then
  echo "gateway demo: every step worked"
  exit 0
fi
echo "gateway demo: a step failed; gateway log:" >&2
tail -20 "$work/lanegw.log" >&2
exit 1
