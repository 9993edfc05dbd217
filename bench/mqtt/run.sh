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
[ -x "$rate" ] || { echo "run.sh: no $rate (a build with bench/)" >&2; exit 1; }
. "$(dirname "$0")/broker.sh"
with_broker mqtt-bench
"$rate" rows "$scratch/rows" "$messages"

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
