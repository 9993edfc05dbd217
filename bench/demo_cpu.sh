#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The CPU use of the demo on the card simulator, under a virtual display,
# read from /proc: idle, sampling, and sampling with the three tool windows
# open and polling. Prints each phase in percent of one core for the whole
# process, for each of its threads (by name; "main" is the GUI thread), and
# for the display server (which draws what the program paints).
#
# Each phase first runs its actions on the program's widgets, through the
# widget driver that is preloaded into it ("OBJECT SLOT": a button's click,
# an action's trigger), lets the program settle, then measures. Another Qt
# program is measured the same way with phases of its own, for example:
#   bench/demo_cpu.sh --phase idle= --phase 'running=Start_pushButton click' -- PROGRAM [ARG]...
#
# Usage: bench/demo_cpu.sh [--seconds N] [--settle N] [--build DIR] [--phase NAME=ACTIONS]... [-- PROGRAM [ARG]...]
#   ACTIONS: "OBJECT SLOT" items separated by ';' (may be empty)
#   defaults: 30 s per phase, 3 s to settle, build/default, the demo with
#   the phases idle, sampling and tools.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
settle=3
build=build/default
phases=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --phase) phases+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "demo_cpu: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
if [ $# -eq 0 ]; then
  set -- "$build/demo/dq76180bdemo"
  [ ${#phases[@]} -gt 0 ] || phases=(
    "idle="
    "sampling=StartStop_pushButton click"
    "tools=actionIO trigger;actionTC trigger;actionInterrupt trigger")
fi
[ ${#phases[@]} -gt 0 ] || phases=("running=")
driver=$build/bench/libdq76180b_widget_driver.so
for needed in Xvfb "$1" "$driver"; do
  command -v "$needed" >/dev/null || [ -e "$needed" ] ||
    { echo "demo_cpu: $needed is missing (scripts/install-deps.sh demo; scripts/build.sh)" >&2; exit 1; }
done

# shellcheck source=bench/background.sh
. bench/background.sh

# A display of our own.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "demo_cpu: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

mkfifo "$work/actions"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb WIDGET_DRIVER_FIFO="$work/actions" LD_PRELOAD="$(realpath "$driver")" \
  scripts/launch.sh "$@" >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
exec 3>"$work/actions"

# CPU ticks of each thread of a process: "tid name ticks" lines.
ticks() {
  local stat rest
  for stat in /proc/"$1"/task/*/stat; do
    read -r rest <"$stat" 2>/dev/null || continue
    local tid=${rest%% *} name=${rest#*(}
    name=${name%)*}
    rest=${rest##*) }
    # shellcheck disable=SC2086
    set -- $rest
    echo "$tid ${name// /_} $((${12} + ${13}))"
  done
}

hz=$(getconf CLK_TCK)
percent() { awk -v t="$1" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }

name=$(basename "$1")
echo "CPU use of $name on the card simulator, $seconds s per phase, in % of one core"
sleep "$settle"
for phase in "${phases[@]}"; do
  label=${phase%%=*}
  actions=${phase#*=}
  IFS=';' read -ra items <<<"$actions"
  for item in "${items[@]}"; do [ -n "$item" ] && echo "$item" >&3; done
  sleep "$settle"
  kill -0 "$program" 2>/dev/null || { echo "demo_cpu: $name ended" >&2; cat "$work/program.log" >&2; exit 1; }
  ticks "$program" >"$work/before"
  ticks "$xvfb" >"$work/xvfb_before"
  sleep "$seconds"
  ticks "$program" >"$work/after"
  ticks "$xvfb" >"$work/xvfb_after"
  threads=$(join <(sort "$work/before") <(sort "$work/after") |
    awk -v main="$program" '{ d = $5 - $3; total += d; by[$1 == main ? "main" : $2] += d } END {
           printf "%d", total; for (n in by) printf " %s:%d", n, by[n] }')
  display_ticks=$(join <(sort "$work/xvfb_before") <(sort "$work/xvfb_after") | awk '{ d += $5 - $3 } END { print d + 0 }')
  read -r total rest <<<"$threads"
  line=""
  for entry in $rest; do
    [ "${entry#*:}" -gt 0 ] && line+=" ${entry%%:*} $(percent "${entry#*:}"),"
  done
  printf "  %-10s process %5s   threads:%s   display server %s\n" "$label" "$(percent "$total")" "${line%,}" \
    "$(percent "$display_ticks")"
done
sed -n 's/^widget driver: /  action: /p' "$work/program.log"
if grep -q FAILED "$work/program.log"; then
  echo "demo_cpu: an action found no such object or slot:" >&2
  grep "widget driver" "$work/program.log" >&2
  exit 1
fi
