#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tests: installs what is missing, then builds and runs the test suite in
# each preset. Fails on the first failing preset.
# Usage: scripts/test.sh [preset...]   (default: default asan i386 tsan qt5,
# then the packaging test, tests/packaging/run.sh;
# qt5 builds the demo with Qt 5.15 and runs its Qt tests)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(default asan i386 tsan qt5)
for preset in "${presets[@]}"; do
  echo "=== $preset: build"
  scripts/build.sh "$preset"
  echo "=== $preset: test"
  ctest --preset "$preset"
done
if [ $# -eq 0 ]; then echo "=== packages: build and check"; tests/packaging/run.sh; fi
echo "=== all presets passed: ${presets[*]}"
