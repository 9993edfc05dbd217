#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the example on the
# card's driver, or on the simulator where there is no /dev/DQ76180B.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
scripts/build.sh default
exec scripts/launch.sh build/default/examples/list_cards "$@"
