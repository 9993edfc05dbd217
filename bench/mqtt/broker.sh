# SPDX-License-Identifier: MIT
# Sourced by the MQTT benchmarks: start_broker SCRATCH starts a mosquitto on
# a free port of 127.0.0.1 (in $port, its pid in $broker) and a subscriber
# to everything under bench/ and dq76180b/ (its pid in $subscriber), which
# the broker forwards every message to. stop_broker ends both. with_broker
# NAME does it all in a scratch folder ($scratch) that goes at the exit.
. "$(dirname "${BASH_SOURCE[0]}")/../timing.sh"
start_broker() {
  local scratch=$1 try ready=
  for program in mosquitto mosquitto_pub mosquitto_sub; do
    command -v "$program" >/dev/null ||
      { echo "no $program (Debian's mosquitto and mosquitto-clients)" >&2; return 1; }
  done
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$scratch/mosquitto.conf" <<CONF
user $(id -un)
listener $port 127.0.0.1
allow_anonymous true
max_queued_messages 0
CONF
  mosquitto -c "$scratch/mosquitto.conf" 2>"$scratch/broker.log" &
  broker=$!
  for ((try = 0; try < 100; try++)); do
    mosquitto_pub -h 127.0.0.1 -p "$port" -t bench/ready -m ready 2>/dev/null && { ready=1; break; }
    sleep 0.1
  done
  [ -n "$ready" ] || { cat "$scratch/broker.log" >&2; echo "mosquitto did not start" >&2; return 1; }
  mosquitto_sub -h 127.0.0.1 -p "$port" -t 'bench/#' -t 'dq76180b/#' >/dev/null &
  subscriber=$!
}
stop_broker() {
  [ -n "${subscriber:-}" ] && kill "$subscriber" 2>/dev/null
  [ -n "${broker:-}" ] && kill "$broker" 2>/dev/null
  wait 2>/dev/null || true
}
with_broker() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/dq76180b-$1.XXXXXX")
  trap 'stop_broker; rm -rf "$scratch"' EXIT
  start_broker "$scratch"
}
