#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Which `ad stream` rates reach an MQTT broker without a loss, at each QoS
# and with the default buffer: the built tool streams SAMPLES rows of one
# channel on the simulator at each interval to a mosquitto on 127.0.0.1
# (with a subscriber) and the rows dropped are counted from its report.
# Usage: bench/mqtt/stream_rates.sh [BUILD_DIR [SAMPLES [INTERVAL...]]]
#   (default build/default, 50000 rows, intervals 0 10us 20us 50us 100us)
set -euo pipefail
build=$(realpath "${1:-build/default}") samples=${2:-50000}
shift $(($# > 2 ? 2 : $#))
intervals=("$@")
[ ${#intervals[@]} -gt 0 ] || intervals=(0 10us 20us 50us 100us)
tool=$build/tools/dq76180b launcher=$build/sim/launcher/dq76180b-sim
. "$(dirname "$0")/broker.sh"
with_broker mqtt-rates

# stream INTERVAL QOS [BUFFER]: one run; its rows a second, from the start
# to the broker's last acknowledgement, the rows dropped and the exit status.
stream() {
  local status=0 start end dropped buffer=()
  [ -n "${3:-}" ] && buffer=(--buffer "$3")
  start=$(date +%s%N)
  "$launcher" "$tool" ad stream --mode 0 --channels 0 --samples "$samples" --interval "$1" -o /dev/null \
    --mqtt "mqtt://127.0.0.1:$port" --qos "$2" "${buffer[@]}" 2>"$scratch/err" || status=$?
  end=$(date +%s%N)
  dropped=$(sed -n 's/^mqtt: \([0-9]*\) messages dropped.*/\1/p' "$scratch/err")
  printf '  %-9s %-4s %10.0f %12s %7s\n' "$1" "$2" "$(divide "$samples" "$(divide $((end - start)) 1e9)")" \
    "${dropped:-0}" "$status"
}
echo "ad stream --channels 0 --samples $samples --mqtt, default buffer, a subscriber:"
printf '  %-9s %-4s %10s %12s %7s\n' interval QoS rows/s dropped status
for interval in "${intervals[@]}"; do
  for qos in 0 1 2; do stream "$interval" "$qos"; done
done
echo "the same back to back with a buffer of all $samples rows: the rate the broker takes"
for qos in 0 1 2; do stream 0 "$qos" "$samples"; done
