#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Memory over time: runs dq76180b-scope on every channel (offscreen, on the
# card simulator) and `dq76180b ad stream --mqtt` into a Mosquitto of its
# own on 127.0.0.1, side by side, and prints the resident set size of each
# at every step. Run by hand, not in CI: an hour by default.
#
# At the end it prints the lowest and highest RSS of each after the warm-up,
# and their spread: the figure that says whether memory stays bounded.
#
# Usage: bench/soak.sh [--minutes N] [--step SECONDS] [--warm-up SECONDS]
#                      [--rate READS_PER_S] [--interval STREAM_INTERVAL] [--build DIR]
#   defaults: 60 minutes, a line every 60 s, 120 s of warm-up, the scope at
#   its default rate, the stream at --interval 10ms, build/default
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=60 step=60 warm_up=120 rate='' interval=10ms build=build/default
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --step) step=$2; shift 2 ;;
    --warm-up) warm_up=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --interval) interval=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "soak: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
scope=$build/scope/dq76180b-scope tool=$build/tools/dq76180b
driver=$build/bench/libdq76180b_scope_soak_driver.so launcher=$build/sim/launcher/dq76180b-sim
for needed in mosquitto python3 "$scope" "$tool" "$driver" "$launcher"; do
  command -v "$needed" >/dev/null || [ -e "$needed" ] ||
    { echo "soak: $needed is missing (apt-get install mosquitto; scripts/build.sh)" >&2; exit 1; }
done

# shellcheck source=bench/background.sh
. bench/background.sh

# A broker of our own, on a port the kernel hands out, loopback only.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
pids+=($!)
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
for _ in $(seq 100); do listening && break; sleep 0.1; done
listening || { echo "soak: mosquitto did not start" >&2; cat "$work/mosquitto.log" >&2; exit 1; }

[ -z "$rate" ] || export SCOPE_SOAK_RATE=$rate
QT_QPA_PLATFORM=offscreen LD_PRELOAD="$(realpath "$driver")" "$launcher" -- "$scope" >"$work/scope.log" 2>&1 &
scope_pid=$!
pids+=("$scope_pid")
"$launcher" -- "$tool" ad stream --mode 0 --interval "$interval" -o /dev/null \
  --mqtt "mqtt://127.0.0.1:$port" --qos 1 >"$work/stream.log" 2>&1 &
stream_pid=$!
pids+=("$stream_pid")

for _ in $(seq 100); do grep -qs 'scope soak driver' "$work/scope.log" && break; sleep 0.1; done
if ! grep -q 'running$' "$work/scope.log"; then
  echo "soak: the scope did not start running" >&2
  cat "$work/scope.log" >&2
  exit 1
fi
sed -n 's/^scope soak driver: /scope: /p' "$work/scope.log"
echo "stream: dq76180b ad stream --mode 0 --interval $interval --mqtt (QoS 1) to 127.0.0.1:$port"

# The launcher execs the program, so each pid is the program's own.
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
alive() {
  local pid name
  for pid in "$scope_pid" "$stream_pid"; do
    kill -0 "$pid" 2>/dev/null && continue
    [ "$pid" = "$scope_pid" ] && name=scope || name=stream
    echo "soak: the $name ended early" >&2
    cat "$work/$name.log" >&2
    exit 1
  done
}

total=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
steps=$(((total + step - 1) / step))
start=$(date +%s)
scope0=$(rss_kb "$scope_pid") stream0=$(rss_kb "$stream_pid")
echo "RSS in kB every $step s for $minutes min (change since the first line in brackets)"
printf '%8s  %10s %10s  %10s %10s\n' elapsed scope '' stream ''
for ((i = 0; i <= steps; i++)); do
  wait_s=$((start + i * step - $(date +%s)))
  [ "$wait_s" -le 0 ] || sleep "$wait_s"
  alive
  s=$(rss_kb "$scope_pid") t=$(rss_kb "$stream_pid") elapsed=$(($(date +%s) - start))
  printf '%7ds  %10d %+10d  %10d %+10d\n' "$elapsed" "$s" $((s - scope0)) "$t" $((t - stream0))
  [ "$elapsed" -lt "$warm_up" ] || echo "$s $t" >>"$work/after_warm_up"
done
[ -s "$work/after_warm_up" ] || exit 0
awk -v from="$warm_up" '
  NR == 1 { slo = shi = $1; tlo = thi = $2 }
  { slo = $1 < slo ? $1 : slo; shi = $1 > shi ? $1 : shi; tlo = $2 < tlo ? $2 : tlo; thi = $2 > thi ? $2 : thi }
  END {
    printf "after %d s of warm-up (%d lines), RSS in kB:\n", from, NR
    printf "  scope   lowest %d, highest %d, spread %d\n", slo, shi, shi - slo
    printf "  stream  lowest %d, highest %d, spread %d\n", tlo, thi, thi - tlo
  }' "$work/after_warm_up"
