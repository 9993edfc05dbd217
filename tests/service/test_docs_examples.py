# SPDX-License-Identifier: MIT
"""docs/tool.md's examples marked *shared card*, run as written: one command
after another, each its own process, against one `dq76180b-sim dq76180bd`.

A line of the page's output must come back as it stands, except where it
shows a time or a count of a running timer: there it must have the page's
shape (its words, with other numbers). Waits are on conditions, bounded.
"""
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

from test_processes import BOUND, TOOL, service  # noqa: F401 (the fixture)

PAGE = Path(__file__).resolve().parents[2] / "docs" / "tool.md"
SECOND_SHELL = "A watch in a second shell"
TIMED = re.compile(r"\d{4}-\d\d-\d\dT|tc1 count: |events in ")
LATCHED = "  (latched with the event before)"


def examples():
    """(command, output lines, runs in a second shell) in the page's order."""
    text = PAGE.read_text()
    steps = []
    shared, end = False, 0
    for match in re.finditer(r"^```(\w*)\n(.*?)^```$", text, re.S | re.M):
        # A block is the marked paragraph's, or goes on from a marked block
        # until the next family's paragraph.
        between = text[end : match.start()].strip()
        end = match.end()
        shared = "*shared card*" in between or (shared and not between.startswith("**"))
        if not shared or match.group(1) != "text":
            continue
        background = between.rsplit("\n\n", 1)[-1].startswith(SECOND_SHELL)
        for line in match.group(2).splitlines():
            if line.startswith("$ "):
                steps.append([line[2:], [], background])
            else:
                steps[-1][1].append(line)
    return steps


def shape(line):
    return re.sub(r"\d+(\.\d+)?", "N", line.replace(LATCHED, ""))


def assert_shown(command, printed, shown):
    got = printed.splitlines()
    assert len(got) == len(shown), f"{command}: printed\n{printed}\nthe page shows\n" + "\n".join(shown)
    for line, want in zip(got, shown):
        if TIMED.search(want):
            assert shape(line) == shape(want), f"{command}: printed {line!r} where the page shows {want!r}"
        else:
            assert line == want, f"{command}: printed {line!r} where the page shows {want!r}"


def test_the_shared_card_examples_run_as_written(service):
    steps = examples()
    assert any(background for *_, background in steps), "the page shows no watch in a second shell"
    watcher = None
    for command, shown, background in steps:
        words = shlex.split(command)
        assert words[0] == "dq76180b", command
        if background:
            watcher = subprocess.Popen([TOOL, *words[1:]], env=service.client_env(), stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True)
            first = watcher.stdout.readline()  # shown once the watch is ready
            watched = (command, shown)
            continue
        done = subprocess.run([TOOL, *words[1:]], env=service.client_env(), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=BOUND)
        assert done.returncode == (1 if any(line.startswith("dq76180b: ") for line in shown) else 0), done.stdout
        assert_shown(command, done.stdout, shown)
    rest, _ = watcher.communicate(timeout=BOUND)
    assert watcher.returncode == 0, rest
    assert_shown(watched[0], first + rest, watched[1])


# (page, what marks its example, what the example prints)
CLIENTS = [
    (PAGE.parents[1] / "README.md", "grpc.insecure_channel", f"0 {0x3c}\n"),
    (PAGE.parent / "service.md", "grpc.insecure_channel", f"0 {0x3c}\n"),
    (PAGE.parents[1] / "README.md", "dq76180b.remote", f"{0x3c}\n"),
]


@pytest.mark.parametrize("page, mark, printed", CLIENTS, ids=["README", "service.md", "README remote"])
def test_the_python_client_on_grpc_alone_runs_as_written(service, page, mark, printed):
    """The Python clients on grpcio alone (plain, and the binding's remote cards), as the pages show them."""
    code = next(block for block in re.findall(r"^```python\n(.*?)^```$", page.read_text(), re.S | re.M)
                if mark in block)
    default = "unix:/run/dq76180b/dq76180bd.sock"
    assert default in code
    # Port 0 reads the port 1 outputs through the loopback.
    service.tool("ttl", "dir", "1", "output")
    service.tool("ttl", "set", "1", "0x3c")
    ran = subprocess.run([sys.executable, "-c", code.replace(default, f"unix:{service.socket}")],
                         env=service.client_env(), capture_output=True, text=True, timeout=BOUND)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == printed
