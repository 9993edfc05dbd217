# SPDX-License-Identifier: MIT
# Sourced by the benchmark scripts: timing of whole runs and their medians.
seconds() {  # wall seconds of one run of "$@", output thrown away
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
divide() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", a / b }'; }
