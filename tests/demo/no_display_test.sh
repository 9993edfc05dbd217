#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Started with no display, or one that cannot be reached, a program says so
# and exits with status 1 (Qt itself would abort with status 134).
# Usage: no_display_test.sh <program>
set -uo pipefail
program=$1
failed=0
check() {
  local name=$1 expected=$2
  shift 2
  local output status
  output=$(timeout -k 5 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" "$program" 2>&1 </dev/null)
  status=$?
  [ "$status" -ne 124 ] || output="stopped: still running after 60 s"$'\n'"$output"
  if [ "$status" -ne 1 ] || ! grep -q -- "$expected" <<<"$output" || grep -q "Reinstalling" <<<"$output"; then
    echo "FAIL $name: status $status, output:"
    echo "$output"
    failed=1
  else
    echo "ok   $name: $(grep -- "$expected" <<<"$output")"
  fi
}
check "no display named" "no display to show its windows on" env
check "a display that is not there" "Qt found no display it can use (DISPLAY=:4711" env DISPLAY=:4711
exit $failed
