#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# docs/library.md shows examples/test_on_simulator.cpp whole: the code block after
# the line that names the file must be the file, so the two cannot drift.
# Usage: docs_quote_example.sh PAGE EXAMPLE
set -euo pipefail
page=$1 example=$2
name=$(basename "$example")
quoted=$(awk -v name="$name" '
  index($0, name) && !found { found = 1; next }
  found == 1 && /^```/ { found = 2; next }
  found == 2 && /^```/ { exit }
  found == 2 { print }' "$page")
if [ -z "$quoted" ]; then
  echo "$(basename "$page") quotes no code block after a line naming $name" >&2
  exit 1
fi
diff -u --label "the page's copy" --label "$example" <(printf '%s\n' "$quoted") "$example"
echo "$(basename "$page") quotes $name as it is"
