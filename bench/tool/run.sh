#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dq76180b command's benchmarks on the simulator, medians of alternating
# runs of whole processes:
#   ad stream at its shortest interval (--interval 0) for a fixed number of
#   samples, against a C loop that makes the same library calls and writes
#   the same CSV, and against the bare calls; then irq watch's interrupts per
#   second against the library's own callback.
# Usage: bench/tool/run.sh [BUILD_DIR [SAMPLES [MODE [ROUNDS]]]]
#   (default build/default, 100000 samples, mode 0, 5 rounds)
set -euo pipefail
build=$(realpath "${1:-build/default}") samples=${2:-100000} mode=${3:-0} rounds=${4:-5}
tool=$build/tools/dq76180b loop=$build/bench/tool/ad_stream_loop
export LD_PRELOAD=$build/sim/libdq76180b_sim.so DQ76180B_SIM=

. "$(dirname "$0")/../timing.sh"

tool_times=() csv_times=() call_times=()
for ((round = 0; round < rounds; round++)); do
  tool_times+=("$(seconds "$tool" ad stream --mode "$mode" --interval 0 --samples "$samples" -o /dev/null)")
  csv_times+=("$(seconds "$loop" "$mode" "$samples")")
  call_times+=("$(seconds "$loop" "$mode" "$samples" calls)")
done
tool_s=$(printf '%s\n' "${tool_times[@]}" | median)
csv_s=$(printf '%s\n' "${csv_times[@]}" | median)
calls_s=$(printf '%s\n' "${call_times[@]}" | median)
echo "ad stream --mode $mode --interval 0 --samples $samples (24 channels), median of $rounds:"
printf '  dq76180b ad stream    %8.3f s  %9.0f samples/s\n' "$tool_s" "$(divide "$samples" "$tool_s")"
printf '  C loop writing CSV    %8.3f s  ratio %.2f\n' "$csv_s" "$(divide "$tool_s" "$csv_s")"
printf '  C loop, calls only    %8.3f s  ratio %.2f\n' "$calls_s" "$(divide "$tool_s" "$calls_s")"
unset LD_PRELOAD
"$build/bench/tool/irq_watch_rate" 20000 "$rounds" | tail -4
