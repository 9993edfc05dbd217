#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library exports exactly the functions its public header declares: the
# plain-named ones with C linkage, the register primitives and the interrupt
# internals with C++ linkage. Anything else exported, or missing, fails.
set -euo pipefail
library=$1 header=$2 nm=${3:-nm}

declared_c=$(sed '/^} \/\* extern "C" \*\//,$d' "$header" | grep -oP '^DQ76180B_API\s+[\w\s\*]+?\b\K\w+(?=\()' | sort)
declared_cxx=$(sed -n '/^} \/\* extern "C" \*\//,$p' "$header" | grep -oP '^DQ76180B_API\s+[\w\s\*]+?\b\K\w+(?=\()' | sort) || true

exported=$("$nm" -D --defined-only "$library" | awk '$2 ~ /^[TtWwDdBbRr]$/ {print $3}' | sort)
exported_c=$(grep -v '^_Z' <<<"$exported" || true)
exported_cxx=$("$nm" -D --defined-only -C "$library" | awk '$2 ~ /^[TtWw]$/' | grep -oP '^\S+ \S \K\w+(?=\()' | sort || true)
mangled=$(grep -c '^_Z' <<<"$exported" || true)

status=0
compare() {
  local what=$1 want=$2 have=$3
  if [ "$want" != "$have" ]; then
    echo "$what differ (< declared, > exported):"
    diff <(echo "$want") <(echo "$have") || true
    status=1
  fi
}
compare "C-linkage symbols" "$declared_c" "$exported_c"
compare "C++-linkage symbols" "$declared_cxx" "$exported_cxx"
if [ "$mangled" -ne "$(grep -c . <<<"$declared_cxx")" ]; then
  echo "expected $(grep -c . <<<"$declared_cxx") mangled symbols, found $mangled"
  status=1
fi
[ "$status" -eq 0 ] && echo "exports match the header: $(grep -c . <<<"$declared_c") C, $(grep -c . <<<"$declared_cxx") C++"
exit "$status"
