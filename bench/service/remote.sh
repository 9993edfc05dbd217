#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A call over TCP+TLS on loopback against the same call on the Unix socket,
# with certificates made for the run: bench/service/remote.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=${1:-build/default}/bench/service/remote_bench
if [[ ! -x $bench ]]; then
  echo "remote.sh: $bench is not built (the service needs gRPC: DQ76180B_WITH_SERVICE)" >&2
  exit 1
fi
certificates=$(mktemp -d)
trap 'rm -rf "$certificates"' EXIT
bash tests/service/remote_certificates.sh "$certificates" >/dev/null
DQ76180B_TEST_CERTIFICATES=$certificates "$bench"
