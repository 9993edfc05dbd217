# SPDX-License-Identifier: MIT
"""The simulator's controls through dq76180bd: `dq76180b sim ...` and the
Python `dq76180b.sim` drive the one simulated card that every other client
of the service sees.

Every wait is on a condition, bounded in time; nothing relies on a fixed sleep.
"""
import os
import subprocess
import sys
from concurrent import futures

import grpc
import pytest

from test_processes import BOUND, TOOL, events_of, service, takes, wait_for  # noqa: F401 (the fixture)


def sim_python(service, code):
    """A Python client that uses dq76180b.sim and the library, in service mode."""
    return subprocess.run([sys.executable, "-c", code], env=service.client_env(), capture_output=True, text=True,
                          timeout=BOUND)


def test_the_service_says_it_offers_the_controls_on_the_simulator(service):
    assert service.count("on the simulator: its controls are served too") == 1


def test_an_interrupt_fired_by_one_process_reaches_a_watcher_in_another(service):
    watcher = service.watch(2)
    wait_for(lambda: takes(service) == 1, "the watcher to enable")
    service.tool("sim", "fire", "ttl0.0")
    fired = sim_python(service, "from dq76180b import sim, Source\nsim.card(0).fire(Source.TTL0_LINE0)\n")
    assert fired.returncode == 0, fired.stderr
    events = events_of(watcher)
    assert len(events) == 2 and all(line.split("  ")[-1].startswith("ttl0.0") for line in events), events


def test_levels_set_from_one_process_are_read_by_another(service):
    service.tool("sim", "ad", "5", "dc,2.5")
    assert service.tool("ad", "read", "5").stdout.split()[2] == "2.500000"
    set_by_python = sim_python(service, "from dq76180b import sim\nsim.card(0).set_dc(9, -1.25)\n"
                                        "sim.card(0).set_ttl_inputs(0, 0x3c)\n")
    assert set_by_python.returncode == 0, set_by_python.stderr
    assert service.tool("ad", "read", "9").stdout.split()[2] == "-1.250000"
    # Settings power the card up afresh; port 0 then reads the outside
    # levels, the loopback cable being out.
    service.tool("sim", "set", "ttl=open")
    assert service.tool("ad", "read", "9").stdout.split()[2] == "0.000000"
    assert service.tool("ttl", "get", "0").stdout.startswith("port 0: 0x00")
    service.tool("sim", "ttl", "0", "0xa5")
    assert service.tool("ttl", "get", "0").stdout.startswith("port 0: 0xa5")
    read_by_python = sim_python(service, "import dq76180b\nwith dq76180b.open(quiet=True) as cards:\n"
                                         "    print(cards[0].ttl[0].read())\n")
    assert read_by_python.returncode == 0, read_by_python.stderr
    assert read_by_python.stdout.strip() == str(0xa5)


def test_an_input_error_set_by_python_while_a_client_watches_shifts_every_reading(service):
    watcher = service.watch(1)
    wait_for(lambda: takes(service) == 1, "the watcher to enable")
    service.tool("sim", "ad", "5", "dc,2.5")
    erred = sim_python(service, "import errno\nfrom dq76180b import sim\nsim.card(0).set_ad_error(5, 1.01, 0.02)\n"
                                "try:\n    sim.card(0).set_ad_error(5, 3.0)\nexcept sim.SimulatorError as e:\n"
                                "    assert e.errno == errno.EINVAL, e\nelse:\n    raise SystemExit('gain 3 taken')\n")
    assert erred.returncode == 0, erred.stderr
    volts = float(service.tool("ad", "read", "5").stdout.split()[2])
    assert abs(volts - (2.5 * 1.01 + 0.02)) <= 20 / 65536, volts
    service.tool("sim", "ad-error", "5", "0.99,-0.01")
    volts = float(service.tool("ad", "read", "5").stdout.split()[2])
    assert abs(volts - (2.5 * 0.99 - 0.01)) <= 20 / 65536, volts
    service.tool("sim", "fire", "0")
    assert len(events_of(watcher)) == 1


@pytest.mark.parametrize("args, message", [
    (["ad", "5", "dc,2.5", "-c", "4"], "card 4 channel 5: No such device"),
    (["ad", "24", "dc,1"], "CHANNEL"),
    (["ad", "5", "sine,1,0"], "is no signal"),
    (["ad", "5", "dc,nan"], "is no decimal number"),
    (["fire", "tc2"], "is no interrupt source"),
    (["ttl", "0", "256"], "LEVELS"),
    (["ad-error", "5", "3"], "card 0 channel 5: Invalid argument"),
    (["ad-error", "5", "1,0,0,0"], "is no error"),
    (["ad-error", "5", "1,x"], "ERROR's offset"),
    (["set", "cards=0,0"], "cards=0,0"),
])
def test_refusals_name_the_value_and_change_nothing(service, args, message):
    refused = service.tool("sim", *args, check=False)
    assert refused.returncode != 0 and message in refused.stderr, refused.stderr
    assert service.tool("list").stdout.startswith("card 0:")


def test_settings_wait_for_no_client_and_python_gets_the_refusals(service):
    watcher = service.watch(1)
    wait_for(lambda: takes(service) == 1, "the watcher to enable")
    busy = service.tool("sim", "set", "cards=0,3", check=False)
    assert busy.returncode == 1 and "not while clients are connected" in busy.stderr, busy.stderr
    service.tool("sim", "fire", "0")
    assert len(events_of(watcher)) == 1
    service.tool("sim", "set", "cards=0,3")
    assert service.tool("list").stdout.splitlines()[1].startswith("card 3:")
    refusals = sim_python(service, "import errno\nfrom dq76180b import sim\n"
                                   "try:\n    sim.card(9).fire(0)\nexcept sim.SimulatorError as e:\n"
                                   "    assert e.errno == errno.ENODEV, e\n"
                                   "try:\n    sim.apply_settings('cards=x')\nexcept ValueError as e:\n"
                                   "    print(e)\n"
                                   "try:\n    sim.card(0).poke(sim.Window.BASE, 1, 0, 0)\nexcept sim.SimulatorError as e:\n"
                                   "    assert e.errno == errno.ENOSYS, e\n")
    assert refusals.returncode == 0, refusals.stderr
    assert refusals.stdout.startswith("cards=x"), refusals.stdout


def test_a_service_without_the_simulator_says_so(tmp_path):
    # A gRPC server that offers no Simulator, as dq76180bd on a card.
    path = tmp_path / "card.sock"
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=1))
    server.add_insecure_port(f"unix:{path}")
    server.start()
    try:
        env = dict(os.environ, DQ76180B_SERVICE=f"unix:{path}")
        tool = subprocess.run([TOOL, "sim", "fire", "0"], env=env, capture_output=True, text=True, timeout=BOUND)
        assert tool.returncode == 1 and "does not run on the simulator" in tool.stderr, tool.stderr
        python = subprocess.run([sys.executable, "-c", "from dq76180b import sim\ntry:\n    sim.card(0).fire(0)\n"
                                 "except sim.SimulatorNotLoaded as e:\n    print(e)\n"],
                                env=env, capture_output=True, text=True, timeout=BOUND)
        assert "runs on a card, not on the simulator" in python.stdout, python.stderr
    finally:
        server.stop(None)
