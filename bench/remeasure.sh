#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures again every benchmark table that README.md, bench/README.md and
# the docs show, in one run (about ten minutes), and prints them in their
# form, headed by the machine they ran on, so that the figures can be
# refreshed on any machine. It runs each area's programs as they are; one
# that is missing or fails is named, the others still run, and the exit
# status is then 1.
#
# Read the ratios: each table sets its sides against each other in the same
# run, and every program prints the machine's bare system call beside its
# times, which move with the machine while the ratios move much less.
#
# Usage: bench/remeasure.sh [BUILD_DIR]   (default build/default)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=${1:-build/default}
failed=()

# One table: a heading, then the command's output (or why there is none).
table() {
  local title=$1
  shift
  printf '\n### %s\n$ %s\n' "$title" "${*#own_table }"
  local program
  for program in "$@"; do [[ $program == */* ]] && break; done
  if ! [ -e "$program" ]; then
    echo "(not run: $program is missing)"
    failed+=("$title")
    return
  fi
  local start=$SECONDS
  "$@" 2>"$work/stderr" || { echo "(failed, status $?:)"; tail -5 "$work/stderr"; failed+=("$title"); }
  echo "($((SECONDS - start)) s)"
}
# shellcheck source=bench/background.sh
. bench/background.sh

# A Google Benchmark program's own table, after its per-run lines.
own_table() { "$@" 2>/dev/null | sed -n '/^$/,$p' | sed '1{/^$/d}'; }

echo "## Benchmarks of $(git rev-parse --short HEAD 2>/dev/null || echo 'this tree') in $build, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores," \
  "Linux $(uname -r), Debian $(cat /etc/debian_version 2>/dev/null || echo '?'), load average $(cut -d' ' -f1-3 /proc/loadavg)"

table "register primitives (bench/README.md)" own_table "$build/bench/register_bench"
table "instructions per call (bench/README.md)" bench/register_instructions.sh "$build"
table "interrupt delivery (bench/README.md)" own_table "$build/bench/interrupt_bench"
table "the demo's CPU use (bench/README.md)" bench/demo_cpu.sh --build "$build"
table "the dq76180b command (docs/tool.md)" bench/tool/run.sh "$build"
table "the Python binding (bench/README.md, docs/python.md)" "$build/bench/python/binding_bench"
if [ -e bench/mqtt ]; then
  for program in bench/mqtt/*.sh; do
    [ -x "$program" ] && table "MQTT output (docs/tool.md)" "$program" "$build"
  done
fi
table "the card service (docs/service.md)" bench/service/run.sh "$build"
table "the card service over TCP+TLS (docs/remote.md)" bench/service/remote.sh "$build"
echo
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'not measured: %s\n' "${failed[@]}" >&2
  exit 1
fi
