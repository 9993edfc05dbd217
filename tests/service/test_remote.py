# SPDX-License-Identifier: MIT
"""The binding's cards through the service on both backends: lib76180B's
service mode, and dq76180b.remote on grpcio alone.

Each case runs on both and must see the same values, exceptions, codes
and holders. Waits are on conditions, bounded in time.
"""
import concurrent.futures
import os
import pwd
import subprocess
import sys
import time

import pytest

import dq76180b
import dq76180b.remote
from dq76180b import Direction, LockHolder, Range, Source

import test_processes
from test_locks import hold
from test_processes import BOUND, Service, pulse

USER = pwd.getpwuid(os.getuid()).pw_name


@pytest.fixture(scope="module")
def service(tmp_path_factory):
    running = Service(tmp_path_factory.mktemp("remote"))
    yield running
    running.stop()


BACKENDS = ["library", "remote"]


def open_cards(backend, service, monkeypatch):
    if backend == "library":
        monkeypatch.setenv("DQ76180B_SERVICE", f"unix:{service.socket}")
        return dq76180b.open(quiet=True)
    return dq76180b.remote.open(f"unix:{service.socket}")


@pytest.fixture(params=BACKENDS)
def cards(request, service, monkeypatch):
    opened = open_cards(request.param, service, monkeypatch)
    yield opened
    opened.close()


def test_reads_give_back_what_the_writes_set(cards):
    card = cards[0]
    assert cards.numbers == [0] and card.base_address == 0xE000
    card.ttl[1].direction = Direction.OUTPUT
    card.ttl[1].write(0x5A)
    assert (card.ttl[1].direction, card.ttl[0].read(), card.ttl[0].line(1).value) == (Direction.OUTPUT, 0x5A, 1)
    card.ad[3].range = Range.UNIPOLAR_10V
    assert card.ad[3].range == Range.UNIPOLAR_10V
    card.tc[1].count = 0xDEADBEEF
    assert card.tc[1].count == 0xDEADBEEF


def other_card_port(card):
    return type(card.ttl[0])(5, 0, card.ttl[0]._lib).read()


# (what fails, its exception, its result, its C function)
REFUSALS = [
    (lambda card: card.locks.lock("ad", 24), dq76180b.InvalidArgumentError, -409, "DQ76180B_lock"),
    (other_card_port, dq76180b.NoCardError, -300, "DQ76180B_TTL_IO_port_read"),
]


@pytest.mark.parametrize("call, error, code, function", REFUSALS, ids=["lock value", "card number"])
def test_refused_calls_raise_the_librarys_result(cards, call, error, code, function):
    with pytest.raises(error) as raised:
        call(cards[0])
    assert (raised.value.code, raised.value.function) == (code, function)


def test_a_locked_port_is_refused_naming_the_holder_and_holds_its_value(cards, service):
    card = cards[0]
    card.ttl[1].direction = Direction.OUTPUT
    card.ttl[1].write(0x11)
    holder = hold(service, "ttl1")
    try:
        with pytest.raises(dq76180b.LockedError) as raised:
            card.ttl[1].write(0x66)
        assert (raised.value.code, raised.value.function) == (-411, "DQ76180B_TTL_IO_port_set")
        assert f"dq76180b, pid {holder.pid}, user {USER}" in str(raised.value)
        assert card.locks.holder("ttl", 1) == LockHolder("dq76180b", holder.pid, os.getuid(), USER)
        with pytest.raises(dq76180b.LockedError):
            card.locks.unlock("ttl", 1)
        assert card.ttl[1].read() == 0x11
    finally:
        holder.terminate()
        holder.wait(BOUND)


def test_interrupts_come_as_events_until_disabled(cards, service):
    cards[0].ttl[1].direction = Direction.OUTPUT
    cards[0].ttl[1].write(0)  # the pulse's rise is an edge
    irq = cards[0].irq
    irq.sources = {Source.TTL0_LINE0}
    with irq.events(timeout=BOUND) as events:
        irq.enable()
        pulse(service, 1)
        event = events.get(BOUND)
        assert event is not None, "no interrupt came"
        assert (event.card, event.sequence, Source.TTL0_LINE0 in event.status) == (cards[0], 1, True)
        irq.disable()
        assert list(events) == [] and events.ended


def test_a_closed_card_raises_closed(cards):
    port = cards[0].ttl[0]
    cards.close()
    with pytest.raises(dq76180b.ClosedError):
        port.read()


# Each in a process of its own: the library's close cannot succeed once the service is gone.
LOST = """
import errno, sys
import dq76180b, dq76180b.remote
cards = dq76180b.open(quiet=True) if sys.argv[1] == "library" else dq76180b.remote.open()
print("open", flush=True)
sys.stdin.readline()
try:
    cards[0].ttl[0].read()
except dq76180b.DriverError as error:
    print(error.code, errno.errorcode[error.errno])
try:
    cards.close()
except dq76180b.DriverError as error:
    print("close", error.code)
"""


@pytest.mark.parametrize("backend", BACKENDS)
def test_a_call_after_the_service_went_is_a_failed_request(backend, tmp_path):
    gone = Service(tmp_path)
    client = subprocess.Popen([sys.executable, "-c", LOST, backend], env=gone.client_env(), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert client.stdout.readline() == "open\n"
    gone.stop()
    out, err = client.communicate("\n", timeout=BOUND)
    assert client.returncode == 0, err
    assert out == "-1 ENOTCONN\nclose -1\n"


def test_remote_cards_need_no_c_library(service):
    """A process where lib76180B cannot be loaded uses the remote cards all the same."""
    code = ("import dq76180b.remote\n"
            "from dq76180b import Direction, clib\n"
            f"with dq76180b.remote.open('unix:{service.socket}') as cards:\n"
            "    cards[0].ttl[1].direction = Direction.OUTPUT\n"
            "    cards[0].ttl[1].write(0x3C)\n"
            "    print(cards[0].ttl[0].read())\n"
            "assert 'lib76180B' not in open('/proc/self/maps').read()\n"
            "try:\n"
            "    clib.load()\n"
            "except OSError:\n"
            "    print('no library')\n")
    package = os.path.dirname(os.path.dirname(dq76180b.__file__))
    env = {"PATH": os.environ["PATH"], "PYTHONPATH": package, "PYTHONDONTWRITEBYTECODE": "1",
           "DQ76180B_LIBRARY": "/nonexistent/lib76180B.so.1"}
    ran = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=BOUND)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == f"{0x3C}\nno library\n"


@pytest.mark.parametrize("target", ["dq76180b+plain://192.0.2.1:4000", "dq76180b://host/path", "host"])
def test_targets_that_would_send_a_token_unprotected_or_name_nothing_are_refused(target):
    with pytest.raises(ValueError):
        dq76180b.remote.open(target, token="secret")



class _Recorder:
    """A stand-in service on TLS that opens a session of one card and keeps what each call's metadata said."""

    def __init__(self):
        import dq76180b_pb2 as pb

        self.pb = pb
        self.seen = []
        self.ended = False

    def open(self, request, context):
        self.seen.append(dict(context.invocation_metadata()))
        yield self.pb.SessionEvent(session=7, cards=[self.pb.CardEntry(card=0, base_address=0xE000)])
        deadline = time.monotonic() + BOUND
        while context.is_active() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.ended = True

    def call(self, request, context):
        self.seen.append(dict(context.invocation_metadata()))
        return self.pb.CallReply(outputs=[0x42] * len(request.outputs))


def test_tls_sends_the_token_from_the_environment_to_a_service_the_ca_signed(tmp_path, monkeypatch):
    import grpc

    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost", "-keyout", tmp_path / "key.pem",
                    "-out", tmp_path / "cert.pem"], check=True, capture_output=True, timeout=BOUND)
    key, cert = (tmp_path / "key.pem").read_bytes(), (tmp_path / "cert.pem").read_bytes()
    recorder = _Recorder()
    pb = recorder.pb
    handlers = {
        "Open": grpc.unary_stream_rpc_method_handler(recorder.open, pb.OpenRequest.FromString,
                                                      pb.SessionEvent.SerializeToString),
        "Call": grpc.unary_unary_rpc_method_handler(recorder.call, pb.CallRequest.FromString,
                                                     pb.CallReply.SerializeToString),
    }
    server = grpc.server(concurrent.futures.ThreadPoolExecutor(max_workers=4))
    server.add_generic_rpc_handlers([grpc.method_handlers_generic_handler("dq76180b.v1.Card", handlers)])
    port = server.add_secure_port("127.0.0.1:0", grpc.ssl_server_credentials([(key, cert)]))
    server.start()
    try:
        (tmp_path / "token").write_text("s3cret\n")
        monkeypatch.setenv("DQ76180B_TOKEN_FILE", str(tmp_path / "token"))
        monkeypatch.setenv("DQ76180B_CA_FILE", str(tmp_path / "cert.pem"))
        with dq76180b.remote.open(f"dq76180b://localhost:{port}") as cards:
            assert cards[0].ttl[0].read() == 0x42
        assert [seen.get("authorization") for seen in recorder.seen] == ["Bearer s3cret"] * 3  # open, read, close
        test_processes.wait_for(lambda: recorder.ended, "the session's stream to end")
        monkeypatch.delenv("DQ76180B_CA_FILE")  # the system's CAs did not sign it
        with pytest.raises(dq76180b.DriverError):
            dq76180b.remote.open(f"localhost:{port}")
    finally:
        server.stop(None)
