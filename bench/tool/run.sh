#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dq76180b command's benchmarks on the simulator, whole processes in
# alternating pairs (tool, C baseline, tool, ...), each pair's ratio of wall
# and of CPU time, medians over the rounds:
#   ad read 0 against a C program that does the same (start-up);
#   ad stream at its shortest interval (--interval 0) for a fixed number of
#   samples, of one channel and of 24, against a C loop that makes the same
#   library calls and writes the same CSV; then against the bare calls;
#   ad stream of 24 channels to a file in HDF5 against the same in CSV;
#   ad capture of 24 channels with a level trigger armed that never fires
#   (every row through the trigger and its 100 pre-trigger rows) against the
#   bare calls, beside the stream against the same calls;
#   then irq watch's interrupts per second against the library's own callback.
# Usage: bench/tool/run.sh [BUILD_DIR [SAMPLES [MODE [ROUNDS]]]]
#   (default build/default, 100000 samples, mode 0, 15 rounds)
set -euo pipefail
build=$(realpath "${1:-build/default}") samples=${2:-100000} mode=${3:-0} rounds=${4:-15}
tool=$build/tools/dq76180b loop=$build/bench/tool/ad_stream_loop once=$build/bench/tool/ad_read_once
export LD_PRELOAD=$build/sim/libdq76180b_sim.so DQ76180B_SIM=

# pair NAME REPEAT 'COMMAND A' 'COMMAND B': A and B in turn, each run REPEAT
# times back to back with its output thrown away.
pair() {
  python3 - "$rounds" "$@" <<'EOF'
import os, shlex, statistics, sys, time
rounds, name, repeat, a, b = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
null = os.open(os.devnull, os.O_WRONLY)
def run(command):
    wall = cpu = 0.0
    for _ in range(repeat):
        start = time.monotonic()
        pid = os.posix_spawn(command[0], command, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
        _, status, usage = os.wait4(pid, 0)
        wall += time.monotonic() - start
        cpu += usage.ru_utime + usage.ru_stime
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{shlex.join(command)} failed")
    return wall, cpu
pairs = [(run(shlex.split(a)), run(shlex.split(b))) for _ in range(rounds + 1)][1:]
median = statistics.median
print(f"{name}: {repeat} run(s) a round, median of {rounds} rounds")
print(f"  A {a}\n  B {b}")
print(f"  wall A {median(p[0][0] for p in pairs):.4f} s  B {median(p[1][0] for p in pairs):.4f} s"
      f"  A/B {median(p[0][0] / p[1][0] for p in pairs):.3f}")
print(f"  cpu  A {median(p[0][1] for p in pairs):.4f} s  B {median(p[1][1] for p in pairs):.4f} s"
      f"  A/B {median(p[0][1] / p[1][1] for p in pairs):.3f}")
EOF
}

[ -n "${SKIP_STARTUP:-}" ] || pair "start-up" 50 "$tool ad read 0" "$once"
stream="$tool ad stream --mode $mode --interval 0 --samples $samples"
pair "ad stream, 1 channel" 1 "$stream --channels 0" "$loop $mode $samples 1"
pair "ad stream, 24 channels" 1 "$stream --channels 0-23" "$loop $mode $samples 24"
pair "ad stream, 1 channel, against the C loop that stops at a signal" 1 "$stream --channels 0" "$loop $mode $samples 1 stop"
pair "ad stream, 24 channels, against the C loop that stops at a signal" 1 "$stream --channels 0-23" "$loop $mode $samples 24 stop"
pair "ad stream, 24 channels, against the calls alone" 1 "$stream --channels 0-23" "$loop $mode $samples 24 calls"
capture="$tool ad capture --sampling $mode --interval 0 --samples $samples --trigger level:0:9.99 --pre 100"
pair "ad capture, 24 channels, trigger armed, against the calls alone" 1 "$capture --channels 0-23" \
  "$loop $mode $samples 24 calls"
pair "ad capture, 24 channels, trigger armed, against ad stream" 1 "$capture --channels 0-23" "$stream --channels 0-23"
if [ -e "$build/tools/output/hdf5/dq76180b-hdf5.so" ]; then
  files=$(mktemp -d)
  pair "ad stream, 24 channels to a file, HDF5 against CSV" 1 \
    "$stream --channels 0-23 --format hdf5 -o $files/run.h5" "$stream --channels 0-23 --format csv -o $files/run.csv"
  rm -r "$files"
fi
unset LD_PRELOAD
"$build/bench/tool/irq_watch_rate" 20000 "$rounds" | tail -4
