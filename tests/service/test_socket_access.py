# SPDX-License-Identifier: MIT
"""Who may reach the service: the socket's permissions decide, and a start
that cannot reach it says which socket and why."""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from test_processes import BOUND, TOOL, Service

NOBODY = 65534


def test_a_start_through_a_socket_that_is_not_there_names_it():
    with tempfile.TemporaryDirectory() as directory:
        socket = Path(directory) / "nothing.sock"
        ran = subprocess.run([TOOL, "list"], env=dict(os.environ, DQ76180B_SERVICE=f"unix:{socket}"),
                             capture_output=True, text=True, timeout=BOUND)
    assert ran.returncode == 1
    assert f"No such file or directory (through the card service at {socket})" in ran.stderr
    assert "is dq76180bd running there?" in ran.stderr


@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("setpriv") is None,
                    reason="needs root and setpriv to act as another user")
def test_a_user_outside_the_sockets_group_is_refused_by_its_mode():
    # A directory anyone may pass through, so that only the socket's own mode decides.
    directory = Path(tempfile.mkdtemp(prefix="dq76180bd-access-", dir="/tmp"))
    directory.chmod(0o755)
    service = Service(directory)
    try:
        assert service.socket.stat().st_mode & 0o777 == 0o660
        other = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", TOOL, "list"],
                               env=service.client_env(), capture_output=True, text=True, timeout=BOUND)
        assert other.returncode == 1, other.stderr
        assert f"Permission denied (through the card service at {service.socket})" in other.stderr
        assert "session" not in service.log().split("serving on", 1)[1]
        assert service.tool("list").stdout.startswith("card 0:")
    finally:
        service.stop()
        shutil.rmtree(directory)
