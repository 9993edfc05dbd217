#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Memory over time: runs dq76180b-scope on every channel (offscreen, on the
# card simulator) and `dq76180b ad stream --mqtt` into a Mosquitto of its
# own on 127.0.0.1, side by side, and prints the resident set size of each,
# and its anonymous part, at every step. Run by hand, not in CI: an hour by
# default.
#
# At the end it prints the lowest and highest of each after the warm-up, and
# their spread: the figure that says whether memory stays bounded.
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

# The launcher execs the program, so each pid is the program's own. RSS and
# its anonymous part, what the program itself holds: the kernel may drop a
# program's file pages (its libraries) when memory runs short elsewhere.
rss_kb() { awk '/^VmRSS:/ { r = $2 } /^RssAnon:/ { a = $2 } END { print r + 0, a + 0 }' "/proc/$1/status" 2>/dev/null; }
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
echo "RSS and its anonymous part in kB every $step s for $minutes min (change of each since the first line)"
printf '%8s  %-30s  %-30s\n' elapsed scope stream
for ((i = 0; i <= steps; i++)); do
  wait_s=$((start + i * step - $(date +%s)))
  [ "$wait_s" -le 0 ] || sleep "$wait_s"
  alive
  read -r s sa < <(rss_kb "$scope_pid")
  read -r t ta < <(rss_kb "$stream_pid")
  elapsed=$(($(date +%s) - start))
  [ "$i" -gt 0 ] || { s0=$s sa0=$sa t0=$t ta0=$ta; }
  printf '%7ds  %7d %+7d  anon %7d %+7d  %7d %+7d  anon %7d %+7d\n' "$elapsed" \
    "$s" $((s - s0)) "$sa" $((sa - sa0)) "$t" $((t - t0)) "$ta" $((ta - ta0))
  [ "$elapsed" -lt "$warm_up" ] || echo "$s $sa $t $ta" >>"$work/after_warm_up"
done
[ -s "$work/after_warm_up" ] || exit 0
awk -v from="$warm_up" '
  function range(name, column) {
    lo = hi = value[1, column]
    for (n = 2; n <= NR; n++) { lo = value[n, column] < lo ? value[n, column] : lo; hi = value[n, column] > hi ? value[n, column] : hi }
    printf "  %-12s lowest %7d, highest %7d, spread %6d\n", name, lo, hi, hi - lo
  }
  { for (c = 1; c <= 4; c++) value[NR, c] = $c }
  END {
    printf "after %d s of warm-up (%d lines), in kB:\n", from, NR
    range("scope RSS", 1); range("scope anon", 2); range("stream RSS", 3); range("stream anon", 4)
  }' "$work/after_warm_up"
