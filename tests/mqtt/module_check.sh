#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The built tool links neither libmosquitto nor OpenSSL, and loads its MQTT
# module from beside itself when --mqtt is given.
# Usage: module_check.sh TOOL LAUNCHER
set -euo pipefail
tool=$1 launcher=$2
if ldd "$tool" | grep -E 'libmosquitto|libssl|libcrypto'; then
  echo "FAIL: $tool loads the libraries above on every command"
  exit 1
fi
# Port 1 of 127.0.0.1: nothing listens, so the module's own message shows
# that it was found and loaded.
status=0
output=$("$launcher" "$tool" ad stream --mode 0 --samples 1 --mqtt mqtt://127.0.0.1:1 2>&1) || status=$?
if [ "$status" != 1 ] || ! grep -q 'cannot reach the MQTT broker at mqtt://127.0.0.1:1' <<<"$output"; then
  echo "FAIL: exit status $status, output: $output"
  exit 1
fi
echo "ok"
