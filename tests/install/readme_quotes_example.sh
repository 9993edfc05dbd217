#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# README shows examples/test_on_simulator.cpp whole: the code block after
# the line that names the file must be the file, so the two cannot drift.
# Usage: readme_quotes_example.sh README EXAMPLE
set -euo pipefail
readme=$1 example=$2
name=$(basename "$example")
quoted=$(awk -v name="$name" '
  index($0, name) && !found { found = 1; next }
  found == 1 && /^```/ { found = 2; next }
  found == 2 && /^```/ { exit }
  found == 2 { print }' "$readme")
if [ -z "$quoted" ]; then
  echo "README quotes no code block after a line naming $name" >&2
  exit 1
fi
diff -u --label "README's copy" --label "$example" <(printf '%s\n' "$quoted") "$example"
echo "README quotes $name as it is"
