# SPDX-License-Identifier: MIT
"""dq76180bd's configuration file: refused whole with line-numbered errors,
the command line over the file, and the safe state applied on stop."""
import os
import signal
import subprocess

import pytest

from test_processes import BOUND, DAEMON, LAUNCHER, TOOL, wait_for


def start(tmp_path, config, *args):
    log_path = tmp_path / "dq76180bd.log"
    env = dict(os.environ, DQ76180B_SIM="cards=0")
    env.pop("JOURNAL_STREAM", None)
    with open(log_path, "w") as log:
        process = subprocess.Popen([LAUNCHER, DAEMON, "--config", str(config), *args],
                                   env=env, stdout=subprocess.DEVNULL, stderr=log)
    return process, log_path


def refused(tmp_path, config):
    """The log's lines of a start the file refuses, and its faults in order."""
    process, log_path = start(tmp_path, config, "--socket", str(tmp_path / "s.sock"))
    assert process.wait(BOUND) == 1
    lines = log_path.read_text().splitlines()
    return lines, [line.split(" dq76180bd: ", 1)[1] for line in lines if f"{config}:" in line]


@pytest.mark.parametrize("text, errors", [
    ('socket = "relative"\ncolour = 3\n[[safe_state]]\ncard = 16\n'
     'port0 = { direction = "sideways", value = 300 }\nstop_channels = [0, 2]\nport1 = 4\n',
     [":1: socket must be an absolute path", ":2: unknown key colour",
      ":4: card must be an integer from 0 to 15", ':5: port0.direction must be "input" or "output"',
      ":5: port0.value must be an integer from 0 to 255",
      ":6: each of stop_channels must be an integer from 0 to 1", ":7: port1 must be a table"]),
    ('queue_limit = 0\n[[safe_state]]\ncard = 0\n[[safe_state]]\ncard = 0\nport0 = { value = 1 }\n',
     [":1: queue_limit must be an integer from 1 to 1048576", ":5: card 0 is declared twice",
      ":6: port0 needs a direction"]),
    ('[[safe_state]]\nport0 = { direction = "output" }\n', [":1: a [[safe_state]] needs card = 0..15"]),
    ('socket = "/tmp/x.sock"\nsocket = "/tmp/y.sock"\n', [":2: "]),
    (None, [": cannot read: No such file or directory"]),
], ids=["keys-and-values", "limits-and-repeats", "no-card", "syntax", "missing"])
def test_a_faulty_file_is_refused_whole_one_line_each(tmp_path, text, errors):
    config = tmp_path / "service.toml"
    if text is not None:
        config.write_text(text)
    lines, faults = refused(tmp_path, config)
    assert len(faults) == len(errors), lines
    for fault, error in zip(faults, errors):
        assert fault.startswith(str(config) + error), lines
    assert f"not started: {config} has {len(errors)} error(s)" in lines[-1]
    assert not (tmp_path / "s.sock").exists()


def test_the_command_line_wins_and_the_safe_state_follows_the_streams(tmp_path):
    from_file = tmp_path / "file.sock"
    from_command_line = tmp_path / "command-line.sock"
    config = tmp_path / "service.toml"
    config.write_text(f'socket = "{from_file}"\nqueue_limit = 8\n'
                      '[[safe_state]]\ncard = 3\nport0 = { direction = "output", value = 0 }\n'
                      '[[safe_state]]\ncard = 0\nport0 = { direction = "output", value = 0x0f }\n'
                      'stop_channels = [1]\n')
    for args, socket in [((), from_file), (("--socket", str(from_command_line)), from_command_line)]:
        process, log_path = start(tmp_path, config, *args)
        try:
            wait_for(lambda: f"serving on {socket}" in log_path.read_text(), "the service to listen")
            env = dict(os.environ, DQ76180B_SERVICE=f"unix:{socket}")
            env.pop("LD_PRELOAD", None)
            watch = subprocess.Popen([TOOL, "irq", "watch", "--sources", "ttl0.0", "--count", "1000",
                                      "--timeout", str(BOUND)], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
            wait_for(lambda: "takes card 0's interrupts" in log_path.read_text() or watch.poll() is not None,
                     "the watch's session")
        finally:
            process.send_signal(signal.SIGTERM)
            assert process.wait(BOUND) == 0
        watch.terminate()  # it waits for the service to come back
        watch.wait(BOUND)
        log = log_path.read_text()
        steps = [line.split("safe state: ", 1)[1] for line in log.splitlines() if "safe state: card" in line]
        assert steps == ["card 3: port 0 value 0x00: failed: no such card",
                         "card 3: port 0 output: failed: no such card",
                         "card 0: port 0 value 0x0f: done", "card 0: port 0 output: done",
                         "card 0: channel 1 stopped: done"], log
        # After the streams, before the library ends.
        assert log.index("stopping on") < log.index("applying the safe state") < log.index("stopped\n")


def test_the_example_of_the_page_is_taken(tmp_path):
    import re
    from pathlib import Path
    page = (Path(__file__).parents[2] / "docs" / "service.md").read_text()
    config = tmp_path / "service.toml"
    config.write_text(re.search(r"^```toml\n(.*?)^```$", page, re.S | re.M).group(1))
    socket = tmp_path / "s.sock"
    process, log_path = start(tmp_path, config, "--socket", str(socket))
    try:
        wait_for(lambda: f"serving on {socket}" in log_path.read_text() or process.poll() is not None,
                 "the service to listen")
    finally:
        process.send_signal(signal.SIGTERM)
        assert process.wait(BOUND) == 0, log_path.read_text()
    assert "safe state applied\n" in log_path.read_text()
