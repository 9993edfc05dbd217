# SPDX-License-Identifier: MIT
"""Locks in dq76180bd, with real client processes on one simulated card.

The holder is the tool (`dq76180b lock hold`) or the binding; the writer
is another process. Waits are on conditions, bounded in time.
"""
import json
import os
import pwd
import signal
import subprocess

import pytest

import test_processes as base

USER = pwd.getpwuid(os.getuid()).pw_name

# Card 0 as the holder leaves it, before any refused write.
SETUP = [("ttl", "dir", "1", "output"), ("ttl", "set", "1", "0x11"), ("ttl", "debounce", "1", "1ms"),
         ("ad", "range", "3", "+-5V")]

# One call a line: a write to a locked resource, then the reads that show
# it changed nothing. `python` is printed as JSON by the writer.
WRITER = """
import ctypes, json
import dq76180b
from dq76180b import clib
cards = dq76180b.open(quiet=True)
lib = clib.library()
out = ctypes.c_ubyte()
value = ctypes.c_uint()
def read(function, *args, kind=ctypes.c_ubyte):
    out = kind()
    assert function(*args, ctypes.byref(out)) == 0
    return out.value
results = {
    "port_set": lib.DQ76180B_TTL_IO_port_set(0, 1, 0x55),
    "point_set": lib.DQ76180B_TTL_IO_point_set(0, 1, 2, 1),
    "config_set": lib.DQ76180B_TTL_IO_config_set(0, 1, 0),
    "debounce_set": lib.DQ76180B_TTL_IO_debounce_time_set(0, 1, 0),
    "write_byte": lib.DQ76180B_WriteByte(0, 1, 2, 0x55),
    "tc_set": lib.DQ76180B_TC_set(0, 0, 5, 1234),
    "tc_start": lib.DQ76180B_TC_start(0, 0),
    "tc_polarity": lib.DQ76180B_TC_output_polarity_set(0, 0, 1),
    "tc_input_polarity": lib.DQ76180B_TC_input_polarity_set(0, 0, 1, 1),
    "tc_stop": lib.DQ76180B_TC_stop(0, 0),
    "quadrature": lib.DQ76180B_quadrature_set(0, 0, 1),
    "pwm": lib.DQ76180B_PWM_set(0, 0, ctypes.byref(clib.PWM_Setup(0, 100, 50))),
    "timer": lib.DQ76180B_timer_set(0, 0, ctypes.byref(clib.TC_Setup(0, 5, 0, 0, 0))),
    "write_word": lib.DQ76180B_WriteWord(0, 1, 2, 0x55),
    "sampling_stop": lib.DQ76180B_AD_integral_stop(0),
    "ad_range": lib.DQ76180B_AD_config_set(0, 3, 2),
    "sampling": lib.DQ76180B_AD_integral_start(0, 2),
    "free_port": lib.DQ76180B_TTL_IO_port_set(0, 0, 0x0f),
    "free_channel": lib.DQ76180B_TC_set(0, 1, 5, 99),
}
text = lib.DQ76180B_strerror(-411).decode()
state = {
    "port": read(lib.DQ76180B_TTL_IO_port_read, 0, 1),
    "direction": read(lib.DQ76180B_TTL_IO_config_read, 0, 1),
    "debounce": read(lib.DQ76180B_TTL_IO_debounce_time_read, 0, 1),
    "range": read(lib.DQ76180B_AD_config_read, 0, 3),
    "preset": read(lib.DQ76180B_TC_read, 0, 0, 5, kind=ctypes.c_uint),
}
holder = cards[0].locks.holder("ttl", 1)
try:
    cards[0].ttl[1].write(0x66)
    raised = ""
except dq76180b.LockedError as error:
    raised = str(error)
cards.close()
print(json.dumps({"results": results, "text": text, "state": state, "raised": raised,
                  "holder": [holder.program, holder.pid, holder.user] if holder else None}))
"""

WRITES = ["port_set", "point_set", "config_set", "debounce_set", "write_byte", "write_word", "tc_set", "tc_start",
          "tc_stop", "tc_polarity", "tc_input_polarity", "quadrature", "pwm", "timer", "ad_range", "sampling",
          "sampling_stop"]


@pytest.fixture
def service(tmp_path):
    running = base.Service(tmp_path)
    for args in SETUP:
        running.tool(*args)
    preset = running.python("import dq76180b\n"
                            "with dq76180b.open(quiet=True):\n"
                            "    assert dq76180b.clib.library().DQ76180B_TC_set(0, 0, 5, 77) == 0\n")
    assert preset.wait(base.BOUND) == 0
    yield running
    running.stop()


def hold(service, *resources):
    holder = subprocess.Popen([base.TOOL, "lock", "hold", *resources, "--timeout", str(base.BOUND * 3)],
                              env=service.client_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert "holding" in holder.stdout.readline()
    return holder


def write_all(service):
    writer = service.python(WRITER, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = writer.communicate(timeout=base.BOUND * 3)
    assert writer.returncode == 0, err
    return json.loads(out)


def test_writes_to_locked_resources_are_refused_naming_the_holder_and_change_nothing(service):
    holder = hold(service, "ttl1", "tc0", "ad3", "sampling")
    seen = write_all(service)
    holder.send_signal(signal.SIGINT)
    assert holder.wait(base.BOUND) == 0
    named = f"dq76180b, pid {holder.pid}, user {USER}"
    assert {write: seen["results"][write] for write in WRITES} == {write: -411 for write in WRITES}
    assert (seen["results"]["free_port"], seen["results"]["free_channel"]) == (0, 0)
    assert named in seen["text"]
    assert named in seen["raised"] and "ERR_LOCKED" in seen["raised"]
    assert seen["holder"] == ["dq76180b", holder.pid, USER]
    # 1ms is debounce code 3, +-5V range code 1.
    assert seen["state"] == {"port": 0x11, "direction": 1, "debounce": 3, "range": 1, "preset": 77}


def test_a_killed_holder_frees_its_locks_and_outputs_stay(service):
    holder = hold(service, "ttl1")
    assert f"ttl1: dq76180b, pid {holder.pid}, user {USER}" in service.tool("lock", "show").stdout
    refused = service.tool("ttl", "set", "1", "0x22", check=False)
    assert refused.returncode == 1 and f"pid {holder.pid}, user {USER}" in refused.stderr
    holder.kill()
    holder.wait(base.BOUND)
    base.wait_for(lambda: service.count(f"pid {holder.pid}) ended") == 1, "the killed holder's session to end")
    assert "no resource is locked" in service.tool("lock", "show").stdout
    assert "0x11" in service.tool("ttl", "get", "1").stdout
    service.tool("ttl", "set", "1", "0x22")
    assert "0x22" in service.tool("ttl", "get", "1").stdout


BINDING_HOLDER = """
import sys
import dq76180b
with dq76180b.open(quiet=True) as cards:
    locks = cards[0].locks
    with locks.holding(("ttl", 1), (dq76180b.LockResource.TC_CHANNEL, 0)):
        assert locks.holder("ttl", 1).pid == {pid}
        print("holding", flush=True)
        sys.stdin.readline()
    assert locks.holder("ttl", 1) is None
    locks.lock("ad", 3)
    try:
        locks.lock("ad", 24)
    except dq76180b.InvalidArgumentError:
        pass
    else:
        raise AssertionError("ad24 was locked")
    print("ad3", flush=True)
    sys.stdin.readline()
"""


def test_binding_holds_and_unlocks_and_another_program_cannot_unlock_it(service):
    holder = service.python(BINDING_HOLDER.replace("{pid}", "__import__('os').getpid()"), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert holder.stdout.readline() == "holding\n"
    shown = service.tool("lock", "show", "--json").stdout
    assert [(entry["resource"], entry["pid"], entry["user"]) for entry in json.loads(shown)] == [
        ("ttl1", holder.pid, USER), ("tc0", holder.pid, USER)]
    assert service.tool("ttl", "set", "1", "0x22", check=False).returncode == 1
    other = service.python("import dq76180b\n"
                           "with dq76180b.open(quiet=True) as cards:\n"
                           "    try:\n"
                           "        cards[0].locks.unlock('ttl', 1)\n"
                           "    except dq76180b.LockedError:\n"
                           "        print('refused')\n", stdout=subprocess.PIPE)
    assert other.communicate(timeout=base.BOUND)[0] == "refused\n"
    holder.stdin.write("\n")
    holder.stdin.flush()
    assert holder.stdout.readline() == "ad3\n"
    service.tool("ttl", "set", "1", "0x22")  # unlocked by the block's end
    assert service.tool("ad", "range", "3", "0..10V", check=False).returncode == 1
    holder.stdin.write("\n")
    holder.stdin.close()
    assert holder.wait(base.BOUND) == 0, holder.stderr.read()
    service.tool("ad", "range", "3", "0..10V")  # the lock ended with the session


def test_without_the_service_locks_are_the_programs_own(tmp_path):
    code = ("import os, dq76180b\n"
            "with dq76180b.open(quiet=True) as cards:\n"
            "    locks = cards[0].locks\n"
            "    assert locks.holder('sampling') is None\n"
            "    locks.lock('sampling')\n"
            "    held = locks.holder('sampling')\n"
            "    assert (held.pid, held.uid) == (os.getpid(), os.getuid()), held\n"
            "    assert dq76180b.clib.library().DQ76180B_AD_integral_start(0, 2) == 0\n"
            "    locks.unlock('sampling')\n"
            "    assert locks.holder('sampling') is None\n")
    env = dict(os.environ, DQ76180B_SIM="cards=0", DQ76180B_SERVICE="none")
    done = subprocess.run([base.LAUNCHER, base.sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=base.BOUND)
    assert done.returncode == 0, done.stderr
