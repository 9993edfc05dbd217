# SPDX-License-Identifier: MIT
"""The scope, the tool's irq watch and a Python events() loop at once on one
simulated card, all through dq76180bd."""
import os
import re
import signal
import subprocess

import test_processes
from test_processes import BOUND, service, wait_for  # noqa: F401 (the fixture)

SCOPE = os.environ["DQ76180B_SCOPE"]
DRIVER = os.environ["DQ76180B_SCOPE_DRIVER"]


def test_the_scope_samples_while_the_tool_and_python_see_the_same_interrupts(service, tmp_path):
    scope_log = tmp_path / "scope.log"
    env = dict(service.client_env(), QT_QPA_PLATFORM="offscreen", LD_PRELOAD=DRIVER)
    with open(scope_log, "w") as log:
        scope = subprocess.Popen([SCOPE], env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:
        wait_for(lambda: "scope driver: running" in scope_log.read_text() or scope.poll() is not None,
                 "the scope to run")
        assert scope.poll() is None, scope_log.read_text()
        opened = re.search(r"session (\d+) opened by dq76180b-scope", service.log())
        assert opened, service.log()

        # The tool and Python, as on a card of their own, while it samples.
        test_processes.test_tool_and_python_get_the_same_interrupts(service)
        assert scope.poll() is None, scope_log.read_text()
    finally:
        scope.send_signal(signal.SIGTERM)
        code = scope.wait(BOUND)
    # SIGTERM quits its event loop: it closes the library, and exits 0.
    assert code == 0, scope_log.read_text()
    number = opened.group(1)
    wait_for(lambda: re.search(rf"session {number} \(dq76180b-scope, pid \d+\) ended", service.log()),
             "the scope's session to end")
