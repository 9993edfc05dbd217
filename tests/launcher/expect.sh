#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One case of the table runner, from the command line (for ctest):
#   expect.sh STATUS FRAGMENT [VAR=VALUE...] -- COMMAND [ARG...]
# A "\n" in FRAGMENT stands for a line break.
set -uo pipefail
. "$(dirname "$0")/case_table.sh"
status=$1 fragment=${2//\\n/$'\n'}
shift 2
expect "$status" "$fragment" "$@"
finish
