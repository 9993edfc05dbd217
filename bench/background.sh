# SPDX-License-Identifier: MIT
# Sourced by the bench scripts that start programs of their own: a work
# folder in $work, and every pid added to the array pids is ended (and the
# folder removed) when the script exits, however it exits.
work=$(mktemp -d)
pids=()
end_background() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap end_background EXIT
