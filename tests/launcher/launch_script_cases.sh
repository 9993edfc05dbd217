#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/launch.sh, case by case: without a device node it runs the program
# through the launcher; with one (a node faked in a private mount namespace)
# it runs the program on the driver and warns about settings that then do
# nothing, while dq76180b-sim still simulates.
# Usage: launch_script_cases.sh [--with-node] LAUNCH_SH LAUNCHER LIST_CARDS
# --with-node runs the cases with a node; where no private mount namespace
# can be made it exits 77 (skipped).
set -uo pipefail
mode=without-node
[ "$1" = --with-node ] && { mode=with-node; shift; }
launch=$1 launcher=$2 list_cards=$3
. "$(dirname "$0")/case_table.sh"

cases_without_node() {
  expect 2 "launch: no program to run (usage: scripts/launch.sh PROGRAM [ARG]...)" -- "$launch"
  expect 0 "Usage: scripts/launch.sh PROGRAM [ARG]..."                             -- "$launch" --help
  expect 0 "running on the card simulator (DQ76180B_SIM=cards=0,3)"$'\n'"---------DQ76180B_DLL" \
    DQ76180B_SIM=cards=0,3 -- "$launch" "$list_cards"
  expect 0 "card 3: base address 0xe200" DQ76180B_SIM=cards=0,3 -- "$launch" "$list_cards"
  # A program outside any build tree runs through a launcher all the same.
  expect 0 "LD_PRELOAD=/" PATH="$(dirname "$launcher"):$PATH" -- "$launch" env
  expect 125 "nonsense" DQ76180B_SIM=nonsense=1 -- "$launch" "$list_cards"
}

# A tmpfs over /dev in a mount namespace of its own, whose /dev is made
# private first so that nothing reaches the host's. The propagation is left
# to that step: in a chroot / is no mount point.
with_node=(unshare --mount --propagation unchanged -- bash -c \
  'mount --make-private /dev && mount -t tmpfs none /dev && touch /dev/DQ76180B && exec "$@"' with_node)

cases_with_node() {
  if ! "${with_node[@]}" true 2>/dev/null; then
    echo "skipped: no private mount namespace with a device node here"
    exit 77
  fi
  expect 0 "launch: warning: DQ76180B_SIM is set, but env runs on the card driver, where it has no effect" \
    DQ76180B_SIM=cards=3 -- "${with_node[@]}" "$launch" env
  expect_without 0 "warning" -- "${with_node[@]}" "$launch" env
  expect_without 0 "LD_PRELOAD=" -- "${with_node[@]}" "$launch" env
  expect 0 "card 3: base address 0xe000" -- "${with_node[@]}" "$launcher" --cards 3 "$list_cards"
}

"cases_${mode//-/_}"
finish
