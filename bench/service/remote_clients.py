#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Streamed samples per second to 1 and 8 clients of dq76180bd on the
simulator: each client a process of its own (the library is one session a
process) calling lib76180B's DQ76180B_AD_value_read in a loop through
ctypes, over TCP+TLS on 127.0.0.1 (dq76180b://) and over the Unix socket,
in alternating rounds in one run; the median round of each is shown.

  remote_clients.py BUILD_DIR CERTIFICATES CORES

CERTIFICATES is a directory made by tests/service/remote_certificates.sh;
CORES is "all" or a taskset list ("0,1"): the service and every client
are pinned to it.
"""
import hashlib
import os
import re
import secrets
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROUNDS = 5
SAMPLES = 2000  # per client a round
CLIENTS = (1, 8)
BOUND = 60.0

CLIENT = """
import ctypes, sys, time
lib = ctypes.CDLL(sys.argv[1])
assert lib.DQ76180B_initial() == 0
assert lib.DQ76180B_AD_config_set(0, 0, 1) == 0  # channel 0 on, +-5 V
volts = ctypes.c_float()
read = lib.DQ76180B_AD_value_read
print("ready", flush=True)
sys.stdin.readline()
begin = time.monotonic()
for _ in range(int(sys.argv[2])):
    if read(0, 0, ctypes.byref(volts)) != 0:
        sys.exit("a read failed")
print(time.monotonic() - begin, flush=True)
assert lib.DQ76180B_close() == 0
"""


def wait_for(condition, what):
    deadline = time.monotonic() + BOUND
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"remote_clients: timed out waiting for {what}")
        time.sleep(0.02)


def round_of(library, env, clients, pin):
    """Samples a second in all, and each client's own rate."""
    started = [subprocess.Popen([sys.executable, "-c", CLIENT, library, str(SAMPLES)], env=env, text=True,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=pin)
               for _ in range(clients)]
    for client in started:
        # DQ76180B_initial's banner comes first.
        if not any(line == "ready\n" for line in iter(client.stdout.readline, "")):
            sys.exit("remote_clients: a client did not open its cards")
    begin = time.monotonic()
    for client in started:
        client.stdin.write("go\n")
        client.stdin.flush()
    own = [float(client.stdout.readline()) for client in started]
    elapsed = time.monotonic() - begin
    for client in started:
        client.stdin.close()
        if client.wait(BOUND) != 0:
            sys.exit("remote_clients: a client failed")
    return clients * SAMPLES / elapsed, statistics.median(SAMPLES / seconds for seconds in own)


def main():
    build, certificates, cores = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve(), sys.argv[3]
    pinned = None if cores == "all" else {int(core) for part in cores.split(",")
                                          for core in range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1)}

    def pin():
        if pinned is not None:
            os.sched_setaffinity(0, pinned)

    library = str(next((build / "library").glob("lib76180B.so.*[0-9]")))
    token = secrets.token_hex(32)
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        config = work / "service.toml"
        config.write_text(f'[remote]\nlisten = "127.0.0.1:0"\ncertificate = "{certificates}/good.pem"\n'
                          f'private_key = "{certificates}/good.key"\n\n[[token]]\nname = "bench"\n'
                          f'sha256 = "{hashlib.sha256(token.encode()).hexdigest()}"\nrole = "control"\n')
        socket, log_path = work / "dq76180bd.sock", work / "dq76180bd.log"
        env = dict(os.environ, DQ76180B_SIM="cards=0")
        with open(log_path, "w") as log:
            service = subprocess.Popen([str(build / "sim/launcher/dq76180b-sim"), str(build / "service/dq76180bd"),
                                        "--socket", str(socket), "--config", str(config)],
                                       env=env, stdout=subprocess.DEVNULL, stderr=log, preexec_fn=pin)
        try:
            wait_for(lambda: "serving on" in log_path.read_text() or service.poll() is not None, "the service")
            found = re.search(r"listening on \S+:(\d+)", log_path.read_text())
            if service.poll() is not None or found is None:
                sys.exit("remote_clients: the service did not start:\n" + log_path.read_text())
            client_env = dict(os.environ, DQ76180B_TOKEN=token, DQ76180B_CA_FILE=f"{certificates}/ca.pem")
            client_env.pop("LD_PRELOAD", None)
            client_env.pop("DQ76180B_TOKEN_FILE", None)
            sides = {"Unix socket": f"unix:{socket}", "TCP+TLS": f"dq76180b://127.0.0.1:{found.group(1)}"}
            rates = {(side, clients): [] for side in sides for clients in CLIENTS}
            for _ in range(ROUNDS):
                for clients in CLIENTS:
                    for side, target in sides.items():
                        rates[side, clients].append(round_of(library, dict(client_env, DQ76180B_SERVICE=target),
                                                             clients, pin))
        finally:
            service.terminate()
            service.wait(BOUND)
    print(f"AD_value_read through ctypes, {SAMPLES} a client a round, median of {ROUNDS} rounds, cores: {cores}")
    print(f"  {'':12} {'clients':>7} {'samples/s':>10} {'per client':>10}")
    total = {}
    for clients in CLIENTS:
        for side in sides:
            total[side, clients] = statistics.median(rate for rate, _ in rates[side, clients])
            per = statistics.median(own for _, own in rates[side, clients])
            print(f"  {side:12} {clients:7} {total[side, clients]:10.0f} {per:10.0f}")
    for side in sides:
        print(f"  {side:12} 8/1 {total[side, 8] / total[side, 1]:.2f}")
    for clients in CLIENTS:
        print(f"  TCP+TLS / Unix socket, {clients} client{'s' if clients > 1 else ''}: "
              f"{total['TCP+TLS', clients] / total['Unix socket', clients]:.2f}")


if __name__ == "__main__":
    main()
