#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A call over TCP+TLS on loopback against the same call on the Unix socket,
# then samples streamed to 1 and 8 clients each way, pinned to two cores and
# on all, with certificates made for the run: bench/service/remote.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
bench=$build/bench/service/remote_bench
if [[ ! -x $bench ]]; then
  echo "remote.sh: $bench is not built (the service needs gRPC: DQ76180B_WITH_SERVICE)" >&2
  exit 1
fi
certificates=$(mktemp -d)
trap 'rm -rf "$certificates"' EXIT
bash tests/service/remote_certificates.sh "$certificates" >/dev/null
DQ76180B_TEST_CERTIFICATES=$certificates "$bench"
core=${CORE:-$(($(nproc) - 1))}
for cores in "$((core - 1)),$core" all; do
  echo
  python3 bench/service/remote_clients.py "$build" "$certificates" "$cores"
done
