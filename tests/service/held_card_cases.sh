#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The service and a program of its own never share the card: whichever
# holds /dev/DQ76180B first, the other is refused. Runs on a node of its own
# (a plain file, on which every request fails: the start finds no card, but
# holds the node) in a mount namespace that it makes; needs root for that.
# Usage: held_card_cases.sh DQ76180BD LIBRARY TOOL
set -euo pipefail
daemon=$1 library=$2 tool=$3

if [ -z "${HELD_CARD_NAMESPACE:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "skipped: needs root for a mount namespace"; exit 77; }
  exec env HELD_CARD_NAMESPACE=1 unshare --mount --propagation unchanged bash "$0" "$@"
fi
# Nothing mounted here may reach the parent's /dev. In a root that is no
# mount point of its own, /dev alone can be made private.
if ! mount --make-rprivate / 2>/dev/null && ! mount --make-private /dev; then
  echo "skipped: cannot keep this namespace's mounts to itself"
  exit 77
fi

work=$(mktemp -d)
service_pid=
holder_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null && wait "$holder_pid" 2>/dev/null
  umount "$work"/saved/* 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A /dev of this namespace alone: what the programs need, and the node.
mkdir "$work/saved"
for node in null zero urandom random; do
  touch "$work/saved/$node"
  mount --bind "/dev/$node" "$work/saved/$node"
done
mount -t tmpfs -o mode=755 tmpfs /dev
for node in null zero urandom random; do
  touch "/dev/$node"
  mount --bind "$work/saved/$node" "/dev/$node"
done
touch /dev/DQ76180B

fail() { echo "FAIL: $*"; exit 1; }
# Waits up to 20 s for a file to contain a text.
wait_for_text() {
  for _ in $(seq 1000); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.02
  done
  fail "no '$2' in $1: $(cat "$1")"
}

# A program of its own holds the node: the service refuses, with one line.
mkfifo "$work/hold"
DQ76180B_SERVICE=none python3 -c "
import ctypes, sys
lib = ctypes.CDLL('$library')
print(lib.DQ76180B_initial(), flush=True)
open('$work/hold').read()
lib.DQ76180B_close()
" > "$work/holder.out" &
holder_pid=$!
wait_for_text "$work/holder.out" "^-101$"
if "$daemon" --socket "$work/d.sock" 2> "$work/refused.err"; then fail "the service started beside a holder"; fi
[ "$(wc -l < "$work/refused.err")" = 1 ] || fail "more than one line: $(cat "$work/refused.err")"
grep -q "not started: /dev/DQ76180B is held by another program or another dq76180bd" "$work/refused.err" ||
  fail "$(cat "$work/refused.err")"
echo > "$work/hold"
wait "$holder_pid"
holder_pid=

# The service holds it: a program's own start is refused, and says why.
"$daemon" --socket "$work/d.sock" 2> "$work/service.err" &
service_pid=$!
wait_for_text "$work/service.err" "serving on"
direct=$(DQ76180B_SERVICE=none python3 -c "
import ctypes
lib = ctypes.CDLL('$library', use_errno=True)
print(lib.DQ76180B_initial(), ctypes.get_errno())
")
[ "$direct" = "-103 16" ] || fail "direct start beside the service: $direct (want -103 EBUSY)"
if DQ76180B_SERVICE=none "$tool" list 2> "$work/tool.err"; then fail "the tool opened the held node"; fi
grep -q "busy" "$work/tool.err" || fail "the tool does not say the card is busy: $(cat "$work/tool.err")"
# ... and a second service too.
if "$daemon" --socket "$work/other.sock" 2> "$work/second.err"; then fail "a second service started"; fi
grep -q "held by another program or another dq76180bd" "$work/second.err" || fail "$(cat "$work/second.err")"
# Through the service the card is there for everyone.
through=$(DQ76180B_SERVICE="unix:$work/d.sock" python3 -c "
import ctypes
lib = ctypes.CDLL('$library')
print(lib.DQ76180B_initial(), lib.DQ76180B_close())
")
[ "$through" = "-101 0" ] || fail "start through the service: $through"
echo "all cases passed"
