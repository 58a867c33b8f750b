# The site's network, sourced by site.sh and sitectl: a switch namespace with
# one bridge, the SDK's host namespace and one namespace per lane, each on a
# port of the bridge, addressed in 10.77.0.0/16. Every name carries the run's
# prefix (SITE_PREFIX), so that two runs never meet; nothing is made outside
# the namespaces but the run's own folder (SITE_RUN).
#
# Needs: SITE_PREFIX, SITE_RUN (sockets), SITE_LOGS (logs), SITE_LANES,
# SITE_LANESIM (the simulator).

site_switch_ns() { echo "${SITE_PREFIX}-sw"; }
site_host_ns() { echo "${SITE_PREFIX}-host"; }
site_lane_ns() { printf '%s-l%03d' "$SITE_PREFIX" "$1"; }
site_lane_port() { printf 'l%03d' "$1"; }
site_lane_ip() { echo "10.77.$((1 + ($1 - 1) / 250)).$((1 + ($1 - 1) % 250))"; }
site_lane_mac() { printf '02:5A:00:00:%02X:%02X' $(($1 >> 8 & 255)) $(($1 & 255)); }
site_lane_socket() { printf '%s/lane%03d.sock' "$SITE_RUN" "$1"; }
site_lane_log() { printf '%s/lane%03d.log' "$SITE_LOGS" "$1"; }
SITE_HOST_IP=10.77.0.1

# Lanes of a list "1-3,7" or "all", one per line.
site_lanes_of() {
  local list=$1 part
  if [ "$list" = all ]; then
    seq 1 "$SITE_LANES"
    return
  fi
  for part in ${list//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

# Every namespace of this run, one per line.
site_namespaces() {
  ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^${SITE_PREFIX}-" || true
}

# Commands for `ip -batch` that build the switch: a bridge without STP, the
# host's port and one port per lane, each a veth pair whose far end is the
# eth0 of its namespace (with the lane's MAC).
site_switch_batch() {
  local i
  echo "link set lo up"
  echo "link add br0 type bridge stp_state 0 forward_delay 0"
  echo "link set br0 up"
  echo "link add host type veth peer name eth0 netns $(site_host_ns)"
  echo "link set host master br0 up"
  for i in $(seq 1 "$SITE_LANES"); do
    echo "link add $(site_lane_port "$i") type veth peer name eth0" \
      "netns $(site_lane_ns "$i") address $(site_lane_mac "$i")"
    echo "link set $(site_lane_port "$i") master br0 up"
  done
}

# The switch's table: ports in the set "cut" pass nothing; lossy ports get
# their rules from site_make_lossy.
site_switch_table() {
  echo 'table bridge site {'
  echo '  set cut { type ifname; }'
  echo '  set lossy { type ifname; }'
  echo '  chain forward {'
  echo '    type filter hook forward priority 0; policy accept;'
  echo '    iifname @cut drop'
  echo '    oifname @cut drop'
  echo '  }'
  echo '}'
}

# Builds the switch, the host and SITE_LANES lanes (not yet running).
site_build() {
  local sw host i ns
  sw=$(site_switch_ns)
  host=$(site_host_ns)
  ip netns add "$sw" && ip netns add "$host" || return 1
  for i in $(seq 1 "$SITE_LANES"); do ip netns add "$(site_lane_ns "$i")" || return 1; done
  site_switch_batch | ip -n "$sw" -batch - || return 1
  site_switch_table | ip netns exec "$sw" nft -f - || return 1
  # The limited broadcast of the LAN search leaves by the host's one port.
  printf '%s\n' "link set lo up" "addr add $SITE_HOST_IP/16 dev eth0" "link set eth0 up" \
    "route add 255.255.255.255/32 dev eth0 scope link" | ip -n "$host" -batch - || return 1
  for i in $(seq 1 "$SITE_LANES"); do
    ns=$(site_lane_ns "$i")
    printf '%s\n' "link set lo up" "addr add $(site_lane_ip "$i")/16 dev eth0" \
      "link set eth0 up" | ip -n "$ns" -batch - || return 1
  done
}

# Starts lane i's simulator in its namespace (again after a power loss).
site_start_lane() {
  local i=$1
  rm -f "$(site_lane_socket "$i")"
  ip netns exec "$(site_lane_ns "$i")" "$SITE_LANESIM" \
    --address "$(site_lane_ip "$i")/16" --mac "$(site_lane_mac "$i")" --first-id $((1000 + i)) \
    --sdk "$SITE_HOST_IP" --udp-listen 0.0.0.0:19027 --interface eth0 \
    --control "$(site_lane_socket "$i")" --keep-requests --dead-link 20 \
    --connect-timeout 1000 --reconnect 200:1000 --ack-timeout 30000 --restart-pause 500 \
    </dev/null >>"$(site_lane_log "$i")" 2>&1 &
  disown "$!"  # a power loss kills it: no job report
}

# Waits, at most 10 s a lane, until each listed lane's control socket is there.
site_await_lanes() {
  local i tries
  for i in "$@"; do
    for tries in $(seq 1 100); do
      [ -S "$(site_lane_socket "$i")" ] && break
      sleep 0.1
    done
    [ -S "$(site_lane_socket "$i")" ] || return 1
  done
}

# Puts lanes behind a lossy, slow link: each lane's port moves to a bridge of
# its own with one tap of a VDE hub; a wirefilter joins the hub to a second
# tap on the main bridge and delays both directions by DELAY +- JITTER ms;
# nftables drops LOSS percent of the frames each way.
site_make_lossy() {
  local list=$1 loss=$2 delay=$3 jitter=$4 sw i port ports=""
  sw=$(site_switch_ns)
  for i in $(site_lanes_of "$list"); do
    port=$(site_lane_port "$i")
    printf '%s\n' "link add b$port type bridge stp_state 0 forward_delay 0" "link set b$port up" \
      "tuntap add dev a$port mode tap" "tuntap add dev z$port mode tap" \
      "link set $port nomaster" "link set $port master b$port up" \
      "link set a$port master b$port up" "link set z$port master br0 up" |
      ip -n "$sw" -batch - || return 1
    ip netns exec "$sw" vde_switch --daemon --hub --tap "a$port" --sock "$SITE_RUN/vde$port" \
      --pidfile "$SITE_RUN/vde$port.pid" </dev/null >>"$SITE_LOGS/vde.log" 2>&1 || return 1
    # wirefilter stops when its standard input ends, so it reads from a sleep.
    ip netns exec "$sw" setsid -f sh -c \
      "sleep infinity | exec wirefilter -v $SITE_RUN/vde$port:tap://z$port -d $delay+${jitter}U" \
      </dev/null >>"$SITE_LOGS/wirefilter.log" 2>&1 || return 1
    ports+="${ports:+, }$port"
  done
  printf '%s\n' "add element bridge site lossy { $ports }" \
    "add rule bridge site forward iifname @lossy numgen random mod 100 < $loss drop" \
    "add rule bridge site forward oifname @lossy numgen random mod 100 < $loss drop" |
    ip netns exec "$sw" nft -f -
}

# Ends every process in the run's namespaces (by the ids the kernel lists for
# them), deletes the namespaces and the run's folder. Safe to call twice.
site_teardown() {
  local ns pids tries
  for tries in $(seq 1 50); do
    pids=""
    for ns in $(site_namespaces); do pids+=" $(ip netns pids "$ns" 2>/dev/null | tr '\n' ' ')"; done
    pids=$(echo $pids)
    [ -z "$pids" ] && break
    if [ "$tries" -le 20 ]; then kill -TERM $pids 2>/dev/null; else kill -KILL $pids 2>/dev/null; fi
    sleep 0.1
  done
  for ns in $(site_namespaces); do ip netns del "$ns" 2>/dev/null; done
  if [ -n "${SITE_RUN:-}" ] && [ -d "$SITE_RUN" ]; then rm -rf "$SITE_RUN"; fi
  return 0
}

# What of the run is still there: namespaces, the processes in them, its folder.
site_leftovers() {
  local ns
  for ns in $(site_namespaces); do
    echo "namespace $ns (processes: $(ip netns pids "$ns" 2>/dev/null | tr '\n' ' '))"
  done
  if [ -n "${SITE_RUN:-}" ] && [ -e "$SITE_RUN" ]; then echo "folder $SITE_RUN"; fi
  return 0
}
