# SPDX-License-Identifier: MIT
"""`dq76180b service status` and the health service: the cards, another
process's session with its program and pid, its lock, the service's jobs;
and what the command says where no service runs."""
import json
import os
import subprocess

import grpc
import pytest

from broker import Broker
from test_processes import BOUND, TOOL, wait_for
from test_publish import PublishingService, job_config

SERVING = b"\x08\x01"  # grpc.health.v1.HealthCheckResponse{status: SERVING}


def health_request(service_name):
    encoded = service_name.encode()
    return b"\x0a" + bytes([len(encoded)]) + encoded if encoded else b""


def test_status_names_the_clients_their_locks_and_the_jobs(tmp_path):
    broker = Broker(tmp_path)
    service = PublishingService(tmp_path, job_config(broker, "volts", "analog", "lab/volts", channels=[2],
                                                     interval_ms=50))
    holder = subprocess.Popen([TOOL, "lock", "hold", "ttl1", "--timeout", str(BOUND)], env=service.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert "holding ttl1" in holder.stdout.readline()
        wait_for(lambda: service.jobs()["volts"]["sent"] > 0, "the job to publish")
        status = json.loads(service.tool("service", "status", "--json"))
        assert status["socket"] == str(service.socket)
        assert [(card["card"], card["base_address"]) for card in status["cards"]] == [(0, 0xe000)]
        # The status's own session is the tool asking: the holder is the other.
        clients = [client for client in status["clients"] if client["pid"] == holder.pid]
        assert len(clients) == 1 and clients[0]["program"] == "dq76180b" and clients[0]["address"] == "local"
        assert [(lock["card"], lock["resource"], lock["session"]) for lock in status["locks"]] == \
            [(0, "ttl1", clients[0]["session"])]
        assert f"pid {holder.pid}" in status["locks"][0]["holder"]
        job = status["jobs"][0]
        assert (job["name"], job["kind"], job["card"], job["state"], job["dropped"]) == \
            ("volts", "analog", 0, "publishing", 0)
        text = service.tool("service", "status")
        assert f"card 0 ttl1: dq76180b, pid {holder.pid}" in text and "volts  analog card 0" in text

        with grpc.insecure_channel(f"unix:{service.socket}") as channel:
            check = channel.unary_unary("/grpc.health.v1.Health/Check")
            for name in ("", "dq76180b.v1.Card"):
                assert check(health_request(name), timeout=BOUND) == SERVING
            with pytest.raises(grpc.RpcError) as unknown:
                check(health_request("no.such.Service"), timeout=BOUND)
            assert unknown.value.code() == grpc.StatusCode.NOT_FOUND
    finally:
        holder.terminate()
        holder.wait(BOUND)
        service.stop()
        broker.stop()


@pytest.mark.parametrize("setting, said", [
    ("none", "no card service is running (DQ76180B_SERVICE is none"),
    ("unix:{tmp}/nobody.sock", "no card service answers at {tmp}/nobody.sock"),
], ids=["none", "no-socket"])
def test_without_a_service_status_says_so_and_fails(tmp_path, setting, said):
    env = dict(os.environ, DQ76180B_SERVICE=setting.format(tmp=tmp_path))
    env.pop("LD_PRELOAD", None)
    result = subprocess.run([TOOL, "service", "status"], env=env, capture_output=True, text=True, timeout=BOUND * 2)
    assert result.returncode == 1
    assert said.format(tmp=tmp_path) in result.stderr
