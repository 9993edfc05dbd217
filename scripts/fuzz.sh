#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each fuzz target for a bounded time, starting from its committed seed
# corpus (tests/fuzz/corpus/TARGET, which the run leaves as it is). Any
# finding (a crash, a sanitizer report, a broken invariant, a hang) fails
# the run and leaves the input that caused it in build/fuzz/findings/.
# Usage: scripts/fuzz.sh [seconds per target]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
findings=build/fuzz/findings
mkdir -p "$findings"
status=0
targets=(settings api)
# The service's target exists when the build found gRPC; the build preset
# names only the targets every build has.
if grep -q '^DQ76180B_WITH_SERVICE:BOOL=ON' build/fuzz/CMakeCache.txt; then
  cmake --build build/fuzz --target dq76180b_fuzz_service dq76180b_fuzz_remote -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
  targets+=(service remote)
fi
for target in "${targets[@]}"; do
  found=$(mktemp -d)
  log=build/fuzz/$target.log
  extra=()
  # gRPC frees a dropped connection's buffers on its own threads after the
  # input has returned, so a leak check between inputs reports them; the
  # check at the end of the run still looks for real leaks.
  [ "$target" = remote ] && extra=(-detect_leaks=0)
  if "build/fuzz/tests/fuzz/dq76180b_fuzz_$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      "${extra[@]}" -artifact_prefix="$findings/$target-" "$found" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz $target: $(grep -m1 '^Done' "$log"), no finding"
  else
    tail -n 60 "$log" >&2
    echo "fuzz $target: a finding (whole output in $log; the input in $findings/)" >&2
    status=1
  fi
  rm -rf "$found"
done
exit "$status"
