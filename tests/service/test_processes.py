# SPDX-License-Identifier: MIT
"""dq76180bd with real client processes on one simulated card.

Every wait is on a condition (a log line, a process's end, a file's
content), bounded in time; nothing relies on a fixed sleep.
"""
import ctypes
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import grpc
import pytest

import dq76180b_pb2 as pb

DAEMON = os.environ["DQ76180B_DAEMON"]
LAUNCHER = os.environ["DQ76180B_LAUNCHER"]
TOOL = os.environ["DQ76180B_TOOL"]
LIBRARY = os.environ["DQ76180B_LIBRARY"]
BOUND = 20.0  # seconds any one condition may take on a busy machine


def wait_for(condition, what, timeout=BOUND):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    pytest.fail(f"timed out waiting for {what}")


class Service:
    def __init__(self, directory: Path, queue_limit: int = 1024):
        self.socket = directory / "dq76180bd.sock"
        self.log_path = directory / "dq76180bd.log"
        self.queue_limit = queue_limit
        self.process = None
        self.start()

    def start(self):
        env = dict(os.environ, DQ76180B_SIM="cards=0")
        env.pop("JOURNAL_STREAM", None)
        with open(self.log_path, "a") as log:
            self.process = subprocess.Popen(
                [LAUNCHER, DAEMON, "--socket", str(self.socket), "--queue-limit", str(self.queue_limit)],
                env=env, stdout=subprocess.DEVNULL, stderr=log)
        wait_for(lambda: "serving on" in self.log(), "the service to listen")

    def log(self) -> str:
        return self.log_path.read_text()

    def count(self, text: str) -> int:
        return self.log().count(text)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(BOUND)

    def client_env(self):
        env = dict(os.environ, DQ76180B_SERVICE=f"unix:{self.socket}")
        env.pop("LD_PRELOAD", None)  # the card lives in the service
        return env

    def tool(self, *args, check=True):
        return subprocess.run([TOOL, *args], env=self.client_env(), capture_output=True, text=True,
                              timeout=BOUND, check=check)

    def watch(self, count, *extra):
        return subprocess.Popen([TOOL, "irq", "watch", "--sources", "ttl0.0", "--count", str(count),
                                 "--timeout", str(BOUND), *extra],
                                env=self.client_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def python(self, code, **kwargs):
        return subprocess.Popen([sys.executable, "-c", code], env=self.client_env(), text=True, **kwargs)


@pytest.fixture
def service(tmp_path):
    running = Service(tmp_path)
    yield running
    running.stop()


def takes(service):
    return service.count("takes card 0's interrupts")


def pulse(service, times):
    """Rising edges on TTL port 0 line 0, through the loopback from port 1."""
    service.tool("ttl", "dir", "1", "output")
    code = (f"import ctypes; lib = ctypes.CDLL({LIBRARY!r})\n"
            "assert lib.DQ76180B_initial() == 0\n"
            f"for _ in range({times}):\n"
            "    assert lib.DQ76180B_TTL_IO_port_set(0, 1, 1) == 0\n"
            "    assert lib.DQ76180B_TTL_IO_port_set(0, 1, 0) == 0\n"
            "assert lib.DQ76180B_close() == 0\n")
    pulser = service.python(code, stdout=subprocess.DEVNULL)
    assert pulser.wait(BOUND * 3) == 0


def events_of(watcher):
    out, err = watcher.communicate(timeout=BOUND * 3)
    assert watcher.returncode == 0, err
    return [line for line in out.splitlines() if "  card 0  " in line]


PYTHON_EVENTS = f"""
import dq76180b
from dq76180b import Source
with dq76180b.open(quiet=True) as cards:
    irq = cards[0].irq
    irq.sources = {{Source.TTL0_LINE0}}
    with irq.events(timeout={BOUND}) as events:
        irq.enable()
        for number, event in enumerate(events, 1):
            print("event", *sorted(str(s) for s in event.status), flush=True)
            if number == 3:
                break
"""


def test_tool_and_python_get_the_same_interrupts(service):
    watcher = service.watch(3)
    python = service.python(PYTHON_EVENTS, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wait_for(lambda: takes(service) == 2, "both clients to enable")
    pulse(service, 3)
    assert len(events_of(watcher)) == 3
    out, err = python.communicate(timeout=BOUND)
    assert python.returncode == 0, err
    # Edges close together share the card's latch: a later event may find
    # it read already, as on the card itself.
    lines = out.splitlines()
    assert len(lines) == 3 and lines[0] == "event ttl0.0", out
    assert set(lines) <= {"event ttl0.0", "event"}, out


def test_killed_client_gives_up_interrupts_nobody_else_wants(service):
    survivor = service.watch(2)
    victim = service.watch(100)
    wait_for(lambda: takes(service) == 2, "both clients to enable")
    victim.send_signal(signal.SIGKILL)
    victim.communicate(timeout=BOUND)
    wait_for(lambda: service.count(f"pid {victim.pid}) ended") == 1, "the killed client's session to end")
    assert service.count("interrupts switched off") == 0  # the survivor still wants them
    pulse(service, 2)
    assert len(events_of(survivor)) == 2
    wait_for(lambda: service.count("card 0's interrupts switched off") == 1, "the last client to switch them off")

    # The last one killed takes the card's interrupts with it; outputs stay.
    service.tool("ttl", "set", "1", "0x5a")
    last = service.watch(100)
    wait_for(lambda: takes(service) == 3, "a new client to enable")
    last.send_signal(signal.SIGKILL)
    last.communicate(timeout=BOUND)
    wait_for(lambda: service.count("card 0's interrupts switched off") == 2, "the killed client's interrupts to go off")
    assert "0x5a" in service.tool("ttl", "get", "1").stdout


SERVICE_GOES = f"""
import ctypes, sys, time
lib = ctypes.CDLL({LIBRARY!r}, use_errno=True)
data = ctypes.c_ubyte(0)
assert lib.DQ76180B_initial() == 0
print("started", flush=True)
sys.stdin.readline()  # the service is gone
begun = time.monotonic()
result = lib.DQ76180B_TTL_IO_port_read(0, 0, ctypes.byref(data))
print(result, ctypes.get_errno(), round(time.monotonic() - begun, 3), flush=True)
sys.stdin.readline()  # the service is back
print(lib.DQ76180B_initial(), lib.DQ76180B_TTL_IO_port_read(0, 0, ctypes.byref(data)), lib.DQ76180B_close(), flush=True)
"""


def test_calls_fail_at_once_when_the_service_stops_and_a_new_start_reconnects(service):
    client = service.python(SERVICE_GOES, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    wait_for(lambda: client.stdout.readline().strip() == "started", "the client to start")
    service.stop()
    client.stdin.write("\n")
    client.stdin.flush()
    result, error, seconds = client.stdout.readline().split()
    assert (int(result), int(error)) == (-1, 107)  # ENOTCONN
    assert float(seconds) < 10  # the documented bound for a call
    service.start()
    client.stdin.write("\n")
    client.stdin.flush()
    after_start_lines = [line for line in client.stdout if not line.startswith(("-", "#"))]
    assert after_start_lines[0].split() == ["0", "0", "0"]
    assert client.wait(BOUND) == 0


def test_sixteen_clients_get_every_interrupt(service):
    watchers = [service.watch(2) for _ in range(16)]
    wait_for(lambda: takes(service) == 16, "sixteen clients to enable")
    pulse(service, 2)
    assert [len(events_of(watcher)) for watcher in watchers] == [2] * 16


def test_a_stopped_client_loses_nothing_of_the_others(tmp_path):
    service = Service(tmp_path, queue_limit=4)
    try:
        pulses = 3000
        stopped = service.watch(pulses)
        running = service.watch(pulses)
        wait_for(lambda: takes(service) == 2, "both clients to enable")
        stopped.send_signal(signal.SIGSTOP)
        pulse(service, pulses)
        assert len(events_of(running)) == pulses
        wait_for(lambda: "queue of 4 is full" in service.log(), "the stopped client's queue to overflow")
        # What it lost is counted and made up for: it still sees every interrupt.
        stopped.send_signal(signal.SIGCONT)
        assert len(events_of(stopped)) == pulses
    finally:
        service.stop()


def call(stub, **fields):
    return stub(pb.CallRequest(**fields), timeout=BOUND)


def test_malformed_requests_are_refused_and_change_nothing(service):
    service.tool("ttl", "dir", "1", "output")
    service.tool("ttl", "set", "1", "0x3c")
    with grpc.insecure_channel(f"unix:{service.socket}") as channel:
        open_session = channel.unary_stream("/dq76180b.v1.Card/Open", request_serializer=pb.OpenRequest.SerializeToString,
                                            response_deserializer=pb.SessionEvent.FromString)
        stub = channel.unary_unary("/dq76180b.v1.Card/Call", request_serializer=pb.CallRequest.SerializeToString,
                                   response_deserializer=pb.CallReply.FromString)
        with pytest.raises(grpc.RpcError) as no_session:
            call(stub, session=12345, function=pb.TTL_IO_PORT_SET, args=[0, 1, 0])
        assert no_session.value.code() == grpc.StatusCode.FAILED_PRECONDITION

        stream = open_session(pb.OpenRequest(program="test\nforged line", pid=os.getpid()))
        session = next(stream).session
        malformed = [
            dict(function=999, args=[0]),
            dict(function=pb.TTL_IO_PORT_SET, args=[0, 1]),
            dict(function=pb.TTL_IO_PORT_SET, args=[0, 1, 0, 0]),
            dict(function=pb.TTL_IO_PORT_SET, args=[0, 1, 256]),
            dict(function=pb.TTL_IO_PORT_SET, args=[256, 1, 0]),
            dict(function=pb.TTL_IO_PORT_READ, args=[0, 1]),
            dict(function=pb.AD_INTEGRAL_ALL_READ, args=[0], outputs=[0] * 23),
            dict(function=pb.TIMER_SET, args=[0, 0], tc_setup=pb.TcSetup(ti_mode=256)),
            dict(function=pb.IRQ_DISABLE, args=[0]),
            dict(function=pb.CLOSE, args=[0], outputs=[0]),
        ]
        for fields in malformed:
            with pytest.raises(grpc.RpcError) as refused:
                call(stub, session=session, **fields)
            assert refused.value.code() == grpc.StatusCode.INVALID_ARGUMENT, fields
        reply = call(stub, session=session, function=pb.TTL_IO_PORT_READ, args=[0, 1], outputs=[0])
        assert (reply.result, list(reply.outputs)) == (0, [0x3c])
        stream.cancel()
    assert service.process.poll() is None
    assert "0x3c" in service.tool("ttl", "get", "1").stdout
    # The kernel names the client; what it says of itself cannot add lines to the log.
    assert f'pid {os.getpid()}, user ' in service.log()
    assert '(it says "test?forged line")' in service.log()


def test_refuses_a_second_service_on_the_same_socket(service):
    second = subprocess.run([LAUNCHER, DAEMON, "--socket", str(service.socket)], capture_output=True, text=True,
                            timeout=BOUND, env=dict(os.environ, DQ76180B_SIM="cards=0"))
    assert second.returncode == 1
    assert f"not started: another dq76180bd already serves {service.socket}" in second.stderr
    assert second.stderr.count("\n") == 1


def raw(channel, method):
    return channel.unary_unary(method, request_serializer=lambda b: b, response_deserializer=lambda b: b)


def test_offers_health_and_reflection(service):
    with grpc.insecure_channel(f"unix:{service.socket}") as channel:
        # grpc.health.v1.HealthCheckResponse: status (field 1) SERVING (1).
        assert raw(channel, "/grpc.health.v1.Health/Check")(b"", timeout=BOUND) == b"\x08\x01"
        listing = channel.stream_stream("/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
                                        request_serializer=lambda b: b, response_deserializer=lambda b: b)
        # ServerReflectionRequest with list_services (field 7) set.
        answer = next(listing(iter([b"\x3a\x00"]), timeout=BOUND))
        assert b"dq76180b.v1.Card" in answer
