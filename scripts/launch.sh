#!/usr/bin/env bash
# Starts a program of this project on the real driver when the device node
# exists, otherwise on the card simulator (settings: DQ76180B_SIM).
set -euo pipefail
program=$1
shift
build_dir=$(cd "$(dirname "$program")/.." && pwd)
simulator=$(find "$build_dir" -maxdepth 2 -name 'libdq76180b_sim.so' -print -quit)
if [ -e /dev/DQ76180B ]; then
  echo "launch: using the card driver at /dev/DQ76180B" >&2
  exec "$program" "$@"
fi
if [ -z "$simulator" ]; then
  echo "launch: no /dev/DQ76180B and no simulator built in $build_dir" >&2
  exit 1
fi
echo "launch: no /dev/DQ76180B here; running on the card simulator${DQ76180B_SIM:+ (DQ76180B_SIM=$DQ76180B_SIM)}" >&2
LD_PRELOAD="$simulator${LD_PRELOAD:+:$LD_PRELOAD}" exec "$program" "$@"
