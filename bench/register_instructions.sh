#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per call of the register benchmark's calls, counted by
# callgrind: the library's own cost over the null driver, and the cost of
# requests and calls on the simulator. Exact and repeatable on a busy machine,
# where times are not.
# Usage: bench/register_instructions.sh [build directory]   (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/counts" "$build/bench/register_bench" >/dev/null 2>"$out/log" ||
  { cat "$out/log" >&2; exit 1; }
# Each dump is labelled "driver side call times"; its summary is the total.
for dump in $(printf "%s\n" "$out"/counts.* | sort -V); do
  label=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
  [ -n "$label" ] && echo "$label $(sed -n 's/^summary: //p' "$dump")"
done | awk '
  { count[$1 " " $2 " " $3] = $5 / $4; if (!($3 in seen)) { seen[$3] = 1; order[++n] = $3 } }
  END {
    printf "instructions per call (callgrind)\n"
    printf "  %-22s %-26s  %s\n", "", "over the null driver", "on the simulator"
    printf "  %-22s %7s %8s %8s   %8s %8s %8s\n", "function", "direct", "library", "added", "requests", "library", "added"
    for (i = 1; i <= n; i++) {
      c = order[i]
      nd = count["null direct " c]; nl = count["null library " c]
      sd = count["sim direct " c]; sl = count["sim library " c]
      printf "  %-22s %7.0f %8.0f %+8.0f   %8.0f %8.0f %+8.0f\n", c, nd, nl, nl - nd, sd, sl, sl - sd
    }
  }'
