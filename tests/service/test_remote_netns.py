# SPDX-License-Identifier: MIT
"""A remote client whose network drops: two network namespaces made by the
test, joined by a veth pair, the client's side cut with nftables. Its locks
go after the keepalive time; a client on the Unix socket sees nothing."""
import os
import shutil
import signal
import subprocess

import pytest

import test_processes as base
from remote_service import RemoteService, Tokens, make_certificates

SERVER_ADDRESS = "10.231.0.1"
CUT = """table inet cut {
  chain in { type filter hook input priority 0; policy drop; }
  chain out { type filter hook output priority 0; policy drop; }
}
"""


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=base.BOUND)


def inside(namespace):
    """A command in the namespace's network alone (ip netns exec and ip -n
    also remount /, which a chroot may not allow)."""
    return ["nsenter", f"--net=/run/netns/{namespace}"]


@pytest.fixture
def namespaces():
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root")
    for tool in ("ip", "nft", "nsenter"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed (iproute2, nftables)")
    tag = os.getpid() % 100000
    server, client = f"dq-s{tag}", f"dq-c{tag}"
    try:
        run("ip", "netns", "add", server)
    except subprocess.CalledProcessError as error:
        pytest.skip(f"cannot make a network namespace here: {error.stderr.strip()}")
    try:
        run("ip", "netns", "add", client)
        run("ip", "link", "add", f"dqs{tag}", "netns", server, "type", "veth", "peer", "name", f"dqc{tag}",
            "netns", client)
        for namespace, device, address in ((server, f"dqs{tag}", SERVER_ADDRESS), (client, f"dqc{tag}", "10.231.0.2")):
            run(*inside(namespace), "ip", "addr", "add", f"{address}/24", "dev", device)
            run(*inside(namespace), "ip", "link", "set", device, "up")
            run(*inside(namespace), "ip", "link", "set", "lo", "up")
        yield server, client
    finally:
        for namespace in (client, server):
            subprocess.run(["ip", "netns", "del", namespace], capture_output=True, timeout=base.BOUND)


def holders(service):
    return service.tool("lock", "show").stdout


def test_a_client_cut_off_loses_its_locks_after_the_keepalive_and_others_see_nothing(namespaces, tmp_path):
    server, client = namespaces
    certificates = make_certificates(tmp_path / "certificates")
    tokens = Tokens()
    remote = (f'listen = "{SERVER_ADDRESS}:0"\ncertificate = "{certificates}/netns.pem"\n'
              f'private_key = "{certificates}/netns.key"\nkeepalive_seconds = 2\n')
    service = RemoteService(tmp_path, remote, tokens, wrap=inside(server))
    env = service.remote_env(token=tokens.control, host=SERVER_ADDRESS, DQ76180B_CA_FILE=str(certificates / "ca.pem"))
    far = subprocess.Popen([*inside(client), base.TOOL, "lock", "hold", "ttl1"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    near = subprocess.Popen([base.TOOL, "lock", "hold", "ttl0"], env=service.client_env(),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        base.wait_for(lambda: "ttl1" in holders(service) and "ttl0" in holders(service), "both locks")
        subprocess.run([*inside(client), "nft", "-f", "-"], input=CUT, check=True, text=True,
                       timeout=base.BOUND)
        base.wait_for(lambda: "ttl1" not in holders(service), "the cut client's lock to go")
        assert "opened by operator at ipv4:10.231.0.2:" in service.log()
        # The local client keeps its session and its lock.
        assert near.poll() is None and f"ttl0: dq76180b, pid {near.pid}" in holders(service), holders(service)
        assert f"pid {near.pid}) ended" not in service.log()
    finally:
        far.kill()
        far.wait(base.BOUND)
        near.send_signal(signal.SIGINT)
        near.communicate(timeout=base.BOUND)
        service.stop()
