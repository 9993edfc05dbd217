#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts a program on the card's driver when the device node exists,
# otherwise on the card simulator through the launcher dq76180b-sim (settings
# in DQ76180B_SIM). The launcher comes from the build tree that holds the
# program, else from this checkout's default build, else from PATH.
set -euo pipefail
usage="scripts/launch.sh PROGRAM [ARG]..."
if [ $# -eq 0 ]; then
  echo "launch: no program to run (usage: $usage)" >&2
  exit 2
fi
case "$1" in
  -h|--help)
    echo "Usage: $usage"
    echo "Runs PROGRAM on the card driver at /dev/DQ76180B, or on the card simulator where"
    echo "there is none (dq76180b-sim PROGRAM uses the simulator in any case)."
    exit 0 ;;
esac
program=$1
shift

if [ -e /dev/DQ76180B ]; then
  echo "launch: using the card driver at /dev/DQ76180B" >&2
  if [ -n "${DQ76180B_SIM+set}" ]; then
    echo "launch: warning: DQ76180B_SIM is set, but $program runs on the card driver, where it has no effect" \
         "(dq76180b-sim $program runs it on the simulator)" >&2
  fi
  exec "$program" "$@"
fi

# The build tree (the folder with CMakeCache.txt) above the program, if any.
build_tree_of() {
  local dir
  dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd -P) || return 1
  while [ "$dir" != / ]; do
    [ -f "$dir/CMakeCache.txt" ] && { echo "$dir"; return 0; }
    dir=$(dirname "$dir")
  done
  return 1
}

trees=()
if resolved=$(command -v -- "$program") && tree=$(build_tree_of "$resolved"); then
  trees+=("$tree")
fi
trees+=("$(cd "$(dirname "$0")/.." && pwd -P)/build/default")
launcher=
for tree in "${trees[@]}"; do
  if [ -x "$tree/sim/launcher/dq76180b-sim" ]; then
    launcher=$tree/sim/launcher/dq76180b-sim
    break
  fi
done
[ -n "$launcher" ] || launcher=$(command -v dq76180b-sim || true)
if [ -z "$launcher" ]; then
  echo "launch: no /dev/DQ76180B here, and no simulator launcher: build one (scripts/build.sh) or install dq76180b-sim" >&2
  exit 1
fi
echo "launch: no /dev/DQ76180B here; running on the card simulator${DQ76180B_SIM:+ (DQ76180B_SIM=$DQ76180B_SIM)}" >&2
exec "$launcher" -- "$program" "$@"
