# SPDX-License-Identifier: MIT
"""dq76180bd's network listener on 127.0.0.1: TLS with a CA made at test
time, tokens and client certificates with their roles, and the tool and
the library through it. Every wait is bounded; nothing sleeps for a time.
"""
import errno
import json
import os
import socket
import ssl
import subprocess
import sys
import time

import grpc
import pytest

import dq76180b
import dq76180b.remote
import dq76180b_pb2 as pb
import test_processes as base
from remote_service import RemoteService, Tokens, make_certificates

SERVERS = {
    "tls": 'listen = "127.0.0.1:0"\ncertificate = "{c}/good.pem"\nprivate_key = "{c}/good.key"\n'
           'client_ca = "{c}/ca.pem"\nclient_role = "control"\n',
    "expired": 'listen = "127.0.0.1:0"\ncertificate = "{c}/expired.pem"\nprivate_key = "{c}/expired.key"\n',
    "plain": 'listen = "127.0.0.1:0"\nplain = true\n',
}


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    return make_certificates(tmp_path_factory.mktemp("certificates"))


@pytest.fixture(scope="module")
def tokens():
    return Tokens()


@pytest.fixture(scope="module")
def servers(tmp_path_factory, certificates, tokens):
    started = {}

    def server(kind):
        if kind not in started:
            started[kind] = RemoteService(tmp_path_factory.mktemp(kind), SERVERS[kind].format(c=certificates), tokens)
        return started[kind]
    yield server
    for running in started.values():
        running.stop()


# (server, client settings, expected exit status, what stderr or stdout says)
CASES = {
    "control token": ("tls", {}, 0, "card 0: base address 0xe000"),
    "wrong host name": ("tls", {"host": "localhost"}, 1, "bad certificate: hostname mismatch"),
    "expired certificate": ("expired", {}, 1, "bad certificate: certificate has expired"),
    "untrusted CA": ("tls", {"DQ76180B_CA_FILE": "{c}/other-ca.pem"}, 1, "bad certificate:"),
    "unknown token": ("tls", {"token": "0" * 64}, 1, "refused: unknown token"),
    "no token": ("tls", {"token": None}, 1, "no token (DQ76180B_TOKEN_FILE or DQ76180B_TOKEN)"),
    "client certificate": ("tls", {"token": None, "DQ76180B_CERT_FILE": "{c}/robot.pem",
                                   "DQ76180B_KEY_FILE": "{c}/robot.key"}, 0, "card 0: base address"),
    "client certificate of another CA": ("tls", {"token": None, "DQ76180B_CERT_FILE": "{c}/stranger.pem",
                                                 "DQ76180B_KEY_FILE": "{c}/stranger.key"}, 1,
                                         "the service refused the client certificate"),
    "plain client, TLS service": ("tls", {"scheme": "dq76180b+plain"}, 1, "does it want TLS?"),
    "TLS client, plain service": ("plain", {}, 1, "TLS handshake failed"),
    "plain on loopback": ("plain", {"scheme": "dq76180b+plain"}, 0, "card 0: base address"),
    "plain, unknown token": ("plain", {"scheme": "dq76180b+plain", "token": "x"}, 1, "refused: unknown token"),
}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_connections_are_taken_or_refused_saying_why(servers, certificates, tokens, case):
    kind, settings, status, says = CASES[case]
    service = servers(kind)
    settings = {name: value.format(c=certificates) if isinstance(value, str) else value
                for name, value in settings.items()}
    settings.setdefault("token", tokens.control)
    settings.setdefault("DQ76180B_CA_FILE", str(certificates / "ca.pem"))
    listed = service.remote_tool("list", env=service.remote_env(**settings))
    assert listed.returncode == status, listed.stderr
    assert says in listed.stdout + listed.stderr
    if status != 0:
        # One line from the library, one from the tool; gRPC's own log aside.
        lines = [line for line in listed.stderr.splitlines() if not line.startswith(("E0", "W0", "I0"))]
        assert len(lines) == 2, listed.stderr


def grpc_channel(service, certificates):
    credentials = grpc.ssl_channel_credentials(root_certificates=(certificates / "ca.pem").read_bytes())
    return grpc.secure_channel(f"127.0.0.1:{service.port}", credentials)


def test_a_missing_and_a_wrong_token_get_the_same_words(servers, certificates):
    service = servers("tls")
    with grpc_channel(service, certificates) as channel:
        open_call = channel.unary_stream("/dq76180b.v1.Card/Open", request_serializer=pb.OpenRequest.SerializeToString,
                                         response_deserializer=pb.SessionEvent.FromString)
        health = channel.unary_unary("/grpc.health.v1.Health/Check", request_serializer=lambda _: b"",
                                     response_deserializer=lambda data: data)
        refusals = []
        for metadata in ([], [("authorization", "Bearer " + "1" * 64)], [("authorization", "Basic x")]):
            with pytest.raises(grpc.RpcError) as refused:
                next(iter(open_call(pb.OpenRequest(program="probe"), metadata=metadata, timeout=base.BOUND)))
            refusals.append((refused.value.code(), refused.value.details()))
            # Every service on the listener, not only the card's.
            with pytest.raises(grpc.RpcError) as refused:
                health(None, metadata=metadata, timeout=base.BOUND)
            refusals.append((refused.value.code(), refused.value.details()))
    assert set(refusals) == {(grpc.StatusCode.UNAUTHENTICATED, "unknown token")}


READ_ONLY = """
import ctypes, json, sys
lib = ctypes.CDLL(sys.argv[1], use_errno=True)
assert lib.DQ76180B_initial() == 0
value = ctypes.c_ubyte()
results = {"read": lib.DQ76180B_TTL_IO_port_read(0, 1, ctypes.byref(value))}
def refused(name, *args):
    ctypes.set_errno(0)
    results[name] = [getattr(lib, name)(*args), ctypes.get_errno()]
refused("DQ76180B_TTL_IO_port_set", 0, 1, 0x5a)
refused("DQ76180B_TTL_IO_config_set", 0, 1, 0)
refused("DQ76180B_AD_config_set", 0, 3, 2)
refused("DQ76180B_IRQ_mask_set", 0, 0xff)
refused("DQ76180B_TC_start", 0, 0)
refused("DQ76180B_lock", 0, 0, 0)
holder = (ctypes.c_ubyte * 64)()
results["holder"] = lib.DQ76180B_lock_holder(0, 0, 1, ctypes.byref(holder))
results["enable"] = lib.DQ76180B_IRQ_enable(0)
results["disable"] = lib.DQ76180B_IRQ_disable(0)
results["close"] = lib.DQ76180B_close()
print(json.dumps(results))
"""

STATE = [("ttl", "get", "1"), ("ttl", "dir", "1"), ("ad", "range", "3")]


def test_a_read_only_token_reads_and_watches_but_its_writes_reach_nothing(servers, certificates, tokens):
    service = servers("tls")
    control = service.remote_env(token=tokens.control, DQ76180B_CA_FILE=str(certificates / "ca.pem"))
    assert service.remote_tool("ttl", "dir", "1", "output", env=control).returncode == 0
    assert service.remote_tool("ttl", "set", "1", "0x11", env=control).returncode == 0
    before = [service.remote_tool(*command, env=control).stdout for command in STATE]
    reader = subprocess.run([sys.executable, "-c", READ_ONLY, base.LIBRARY], capture_output=True, text=True,
                            timeout=base.BOUND,
                            env=service.remote_env(token=tokens.read, DQ76180B_CA_FILE=str(certificates / "ca.pem")))
    assert reader.returncode == 0, reader.stderr
    results = json.loads(reader.stdout.splitlines()[-1])
    eacces = [-1, 13]
    assert results == {"read": 0, "DQ76180B_TTL_IO_port_set": eacces, "DQ76180B_TTL_IO_config_set": eacces,
                       "DQ76180B_AD_config_set": eacces, "DQ76180B_IRQ_mask_set": eacces,
                       "DQ76180B_TC_start": eacces, "DQ76180B_lock": eacces, "holder": 0, "enable": 0,
                       "disable": 0, "close": 0}
    # One line a refusal, naming why.
    assert reader.stderr.count("refused: read-only token") == 6, reader.stderr
    assert [service.remote_tool(*command, env=control).stdout for command in STATE] == before
    # The simulator's controls change the card too.
    with grpc_channel(service, certificates) as channel:
        fire = channel.unary_unary("/dq76180b.v1.Simulator/Fire", request_serializer=lambda _: b"",
                                   response_deserializer=lambda data: data)
        with pytest.raises(grpc.RpcError) as refused:
            fire(None, metadata=[("authorization", "Bearer " + tokens.read)], timeout=base.BOUND)
    assert (refused.value.code(), refused.value.details()) == (grpc.StatusCode.PERMISSION_DENIED, "read-only token")


def test_the_tool_through_tls_and_a_remote_holder_named_by_its_credential(servers, certificates, tokens, tmp_path):
    service = servers("tls")
    token_file = tmp_path / "token"
    token_file.write_text(tokens.control + "\n")
    env = service.remote_env(DQ76180B_TOKEN_FILE=str(token_file), DQ76180B_CA_FILE=str(certificates / "ca.pem"))
    env.pop("DQ76180B_SERVICE")
    where = f"127.0.0.1:{service.port}"
    for command, shows in ((("ttl", "dir", "1", "output"), ""), (("ttl", "set", "1", "0xa5"), ""),
                           (("ttl", "get", "1"), "0xa5")):
        done = service.remote_tool("--service", where, *command, env=env)
        assert done.returncode == 0 and shows in done.stdout, done.stderr
    holder = subprocess.Popen([base.TOOL, "--service", where, "lock", "hold", "ttl1"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        base.wait_for(lambda: "locks card 0's resource 0.1" in service.log(), "the remote lock")
        refused = service.tool("ttl", "set", "1", "0x00", check=False)  # from the Unix socket
        assert refused.returncode == 1
        assert "locked by another program: operator at ipv4:127.0.0.1:" in refused.stderr, refused.stderr
        assert "opened by operator at ipv4:127.0.0.1:" in service.log()
    finally:
        holder.send_signal(2)
        holder.communicate(timeout=base.BOUND)


def client_hello() -> bytes:
    context = ssl.create_default_context()
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname="127.0.0.1")
    with pytest.raises(ssl.SSLWantReadError):
        tls.do_handshake()
    return outgoing.read()


def resources(pid):
    return len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task"))


def test_connections_dropped_mid_handshake_leave_no_thread_or_descriptor(servers):
    service = servers("tls")
    pid = service.process.pid
    hello = client_hello()
    before = resources(pid)
    for number in range(200):
        with socket.create_connection(("127.0.0.1", service.port), timeout=base.BOUND) as connection:
            # Nothing, part of a hello, a whole one: each dropped at once.
            connection.sendall(hello[: (number % 3) * len(hello) // 2])
    deadline = time.monotonic() + base.BOUND
    while time.monotonic() < deadline and resources(pid) > before:
        time.sleep(0.05)
    assert resources(pid) <= before, (before, resources(pid))


CONFIG_FAULTS = {
    "keys and values": ('[remote]\nlisten = "127.0.0.1"\nkeepalive_seconds = 1\nplain = "yes"\ncolour = 1\n'
                        'client_role = "admin"\n',
                        [":1: remote.client_role needs remote.client_ca",
                         ":1: [remote] needs certificate (TLS is always on)",
                         ":1: [remote] needs private_key (TLS is always on)",
                         ':2: remote.listen must be "HOST:PORT" (an IPv6 address in brackets)',
                         ":3: remote.keepalive_seconds must be an integer from 2 to 3600",
                         ":4: remote.plain must be true or false", ":5: unknown key remote.colour",
                         ':6: remote.client_role must be "read" or "control"']),
    "TLS needs its files": ('[remote]\nlisten = "0.0.0.0:7618"\nclient_role = "read"\n',
                            [":1: remote.client_role needs remote.client_ca",
                             ":1: [remote] needs certificate (TLS is always on)",
                             ":1: [remote] needs private_key (TLS is always on)"]),
    "a key others may read": ('[remote]\nlisten = "127.0.0.1:0"\ncertificate = "{c}/good.pem"\n'
                              'private_key = "{c}/open.key"\n',
                              [":4: remote.private_key: {c}/open.key is readable by group or others (chmod 600 it)"]),
    "plain off loopback": ('[remote]\nlisten = "0.0.0.0:7618"\nplain = true\n',
                           [":3: remote.plain is for tests on the loopback address only: listen on 127.0.0.1"]),
    "tokens": ('[[token]]\nname = "a b"\nsha256 = "00"\nrole = "admin"\nwho = 1\n'
               '[[token]]\nname = "x"\nsha256 = "' + "ab" * 32 + '"\nrole = "read"\n'
               '[[token]]\nname = "x"\nsha256 = "' + "ab" * 32 + '"\nrole = "read"\n[[token]]\nname = "y"\n',
               [":2: token.name must be at most 32 letters, digits, '.', '_' or '-'",
                ':3: token.sha256 must be 64 hexadecimal digits: printf %s "$TOKEN" | sha256sum',
                ':4: token.role must be "read" or "control"', ":5: unknown key token.who",
                ":10: token x is declared twice", ":10: two tokens have the same sha256",
                ":14: a [[token]] needs name, sha256 and role"]),
}


@pytest.mark.parametrize("case", CONFIG_FAULTS, ids=list(CONFIG_FAULTS))
def test_a_faulty_remote_section_is_refused_one_line_each(tmp_path, certificates, case):
    text, errors = CONFIG_FAULTS[case]
    open_key = certificates / "open.key"
    open_key.write_bytes((certificates / "good.key").read_bytes())
    open_key.chmod(0o644)
    config = tmp_path / "service.toml"
    config.write_text(text.replace("{c}", str(certificates)))
    refused = subprocess.run([base.DAEMON, "--config", str(config), "--socket", str(tmp_path / "s.sock")],
                             capture_output=True, text=True, timeout=base.BOUND)
    assert refused.returncode == 1
    faults = [line.split(" dq76180bd: ", 1)[1] for line in refused.stderr.splitlines() if f"{config}:" in line]
    assert faults == [str(config) + error.replace("{c}", str(certificates)) for error in errors], refused.stderr


# The binding's cards through the TLS listener, run alike on both backends:
# lib76180B's dq76180b:// transport under dq76180b.open(), and
# dq76180b.remote on grpcio alone. Each runs in a process of its own, its
# settings from the environment as a user's program gets them.
SESSION = """
import json, sys
import dq76180b, dq76180b.remote
from dq76180b import Direction, Range, Source
cards = dq76180b.open(quiet=True) if sys.argv[1] == "library" else dq76180b.remote.open()
card = cards[0]
card.ttl[1].direction = Direction.OUTPUT
card.ttl[1].write(0x5A)
card.ad[3].range = Range.UNIPOLAR_10V
seen = {"ttl0": card.ttl[0].read(), "range": str(card.ad[3].range), "volts": type(card.ad[3].read()).__name__}
try:
    card.ad[5].range = Range.BIPOLAR_5V
except dq76180b.LockedError as error:
    seen["locked"] = [error.code, error.function, str(error)]
irq = card.irq
irq.sources = {Source.TTL0_LINE0}
with irq.events(timeout=20.0) as events:
    irq.enable()
    print("armed", flush=True)
    event = events.get(20.0)
    seen["event"] = None if event is None else [event.sequence, Source.TTL0_LINE0 in event.status]
    irq.disable()
cards.close()
print(json.dumps(seen))
"""


@pytest.mark.parametrize("backend", ["library", "remote"])
def test_the_bindings_cards_through_tls_on_either_backend(servers, certificates, tokens, tmp_path, backend):
    service = servers("tls")
    token_file = tmp_path / "token"
    token_file.write_text(tokens.control + "\n")
    env = service.remote_env(DQ76180B_TOKEN_FILE=str(token_file), DQ76180B_CA_FILE=str(certificates / "ca.pem"))
    holder = subprocess.Popen([base.TOOL, "lock", "hold", "ad5", "--timeout", str(base.BOUND * 3)], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert "holding" in holder.stdout.readline(), holder.stderr.read()
        client = subprocess.Popen([sys.executable, "-c", SESSION, backend], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            assert client.stdout.readline() == "armed\n", client.stderr.read()
            service.tool("sim", "fire", "ttl0.0")
            out, err = client.communicate(timeout=base.BOUND)
        finally:
            client.kill()
        assert client.returncode == 0, err
    finally:
        holder.send_signal(2)
        holder.communicate(timeout=base.BOUND)
    seen = json.loads(out)
    code, function, words = seen.pop("locked")
    assert (code, function) == (-411, "DQ76180B_AD_config_set")
    assert "operator at ipv4:127.0.0.1:" in words, words
    assert seen == {"ttl0": 0x5A, "range": str(dq76180b.Range.UNIPOLAR_10V), "volts": "float", "event": [1, True]}
    assert "0x5a" in service.tool("ttl", "get", "1").stdout


def test_the_pure_python_client_through_tls_reads_with_a_read_only_token(servers, certificates, tokens):
    service = servers("tls")
    target, ca_file = f"dq76180b://127.0.0.1:{service.port}", str(certificates / "ca.pem")
    with dq76180b.remote.open(target, token=tokens.control, ca_file=ca_file) as cards:
        cards[0].ttl[1].direction = dq76180b.Direction.OUTPUT
        cards[0].ttl[1].write(0x3C)
    before = [service.tool(*command).stdout for command in STATE]
    with dq76180b.remote.open(target, token=tokens.read, ca_file=ca_file) as cards:
        assert cards[0].ttl[0].read() == 0x3C
        for write in (lambda card: card.ttl[1].write(0x00), lambda card: setattr(card.ad[3], "range", 0)):
            with pytest.raises(dq76180b.DriverError) as refused:
                write(cards[0])
            assert (refused.value.code, refused.value.errno) == (-1, errno.EACCES), refused.value
    assert [service.tool(*command).stdout for command in STATE] == before


# (host, token, what the exception says)
REMOTE_REFUSALS = {
    "wrong host name": ("localhost", None, "Peer name localhost is not in peer certificate"),
    "unknown token": ("127.0.0.1", "0" * 64, "unknown token"),
}


@pytest.mark.parametrize("case", REMOTE_REFUSALS, ids=list(REMOTE_REFUSALS))
def test_the_pure_python_client_is_refused_saying_why(servers, certificates, tokens, case):
    host, token, says = REMOTE_REFUSALS[case]
    service = servers("tls")
    with pytest.raises(dq76180b.DriverError) as refused:
        dq76180b.remote.open(f"dq76180b://{host}:{service.port}", token=token or tokens.control,
                             ca_file=str(certificates / "ca.pem"))
    assert says in str(refused.value), refused.value
