#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The card service's benchmark, pinned to one core and then to two:
#   bench/service/run.sh [BUILD_DIR]      (default build/default)
# CORE picks the core (default the last one); the second is the one below it.
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=${1:-build/default}/bench/service/service_bench
if [[ ! -x $bench ]]; then
  echo "run.sh: $bench is not built (the service needs gRPC: DQ76180B_WITH_SERVICE)" >&2
  exit 1
fi
core=${CORE:-$(($(nproc) - 1))}
if ((core < 1)); then
  echo "run.sh: needs two cores" >&2
  exit 1
fi
for cores in "$core" "$((core - 1)),$core"; do
  echo "== taskset -c $cores"
  taskset -c "$cores" "$bench"
  echo
done
