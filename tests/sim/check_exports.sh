#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed simulator exports exactly the functions of its public header
# and the C library calls it stands in for: no C++ symbol, nothing missing
# (a function declared but never defined fails here, not in a user's link).
set -euo pipefail
library=$1 header=$2 nm=${3:-nm}

interposed="open open64 openat openat64 __open_2 __open64_2 __openat_2 __openat64_2 ioctl __ioctl_time64
fcntl fcntl64 close sigaction signal sigset"
declared=$(grep -oP '^DQ76180B_SIM_API\s+[\w\s\*]+?\b\K\w+(?=\()' "$header")
want=$(printf '%s\n' $declared $interposed | sort)
have=$("$nm" -D --defined-only "$library" | awk '$2 ~ /^[TtWwDdBbRrVviu]$/ {print $3}' | sort)
if [ "$want" != "$have" ]; then
  echo "exports differ (< wanted, > exported):"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
echo "exports match: $(wc -w <<<"$declared") control functions, $(wc -w <<<"$interposed") interposed calls"
