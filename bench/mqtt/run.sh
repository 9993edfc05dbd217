#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The MQTT output's publishing rate against mosquitto_pub -l with the same
# messages (one JSON row of `ad stream --json` each, on one topic), at QoS 0,
# 1 and 2, in alternating rounds against one mosquitto on 127.0.0.1 that
# this script starts (and a subscriber, which the broker forwards to). Each
# side is timed from its connection to its last message: mosquitto_pub as a
# whole process, the sink from connect() to finish() (see
# mqtt_publish_rate.cpp). A ratio above 1: the sink is the faster.
# Usage: bench/mqtt/run.sh [BUILD_DIR [MESSAGES [ROUNDS]]]
#   (default build/default, 100000 messages, 5 rounds)
set -euo pipefail
build=$(realpath "${1:-build/default}") messages=${2:-100000} rounds=${3:-5}
rate=$build/bench/mqtt/mqtt_publish_rate
for program in mosquitto mosquitto_pub mosquitto_sub "$rate"; do
  command -v "$program" >/dev/null ||
    { echo "run.sh: no $program (Debian's mosquitto and mosquitto-clients, and a build with bench/)" >&2; exit 1; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dq76180b-mqtt-bench.XXXXXX")
broker=
subscriber=
cleanup() {
  [ -n "$subscriber" ] && kill "$subscriber" 2>/dev/null
  [ -n "$broker" ] && kill "$broker" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$scratch/mosquitto.conf" <<CONF
user $(id -un)
listener $port 127.0.0.1
allow_anonymous true
max_queued_messages 0
CONF
mosquitto -c "$scratch/mosquitto.conf" 2>"$scratch/broker.log" &
broker=$!
ready=
for ((try = 0; try < 100; try++)); do
  mosquitto_pub -h 127.0.0.1 -p "$port" -t bench/ready -m ready 2>/dev/null && { ready=1; break; }
  sleep 0.1
done
[ -n "$ready" ] || { cat "$scratch/broker.log" >&2; echo "run.sh: mosquitto did not start" >&2; exit 1; }
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'bench/#' >/dev/null &
subscriber=$!
"$rate" rows "$scratch/rows" "$messages"

. "$(dirname "$0")/../timing.sh"

echo "$messages messages of $(head -c 1000 "$scratch/rows" | head -1 | wc -c) bytes, median of $rounds alternating rounds:"
printf '  %-4s %14s %14s %8s\n' QoS mosquitto_pub sink ratio
for qos in 0 1 2; do
  pub_times=() sink_times=()
  for ((round = 0; round < rounds; round++)); do
    pub_times+=("$(seconds mosquitto_pub -h 127.0.0.1 -p "$port" -q "$qos" -t bench/card0/samples -l <"$scratch/rows")")
    sink_times+=("$("$rate" publish "mqtt://127.0.0.1:$port" "$qos" "$scratch/rows")")
  done
  pub_s=$(printf '%s\n' "${pub_times[@]}" | median)
  sink_s=$(printf '%s\n' "${sink_times[@]}" | median)
  printf '  %-4s %12.3f s %12.3f s %8.2f\n' "$qos" "$pub_s" "$sink_s" "$(divide "$pub_s" "$sink_s")"
done
