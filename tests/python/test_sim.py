# SPDX-License-Identifier: MIT
"""The simulator's control API from Python."""

import errno
import os
import subprocess
import sys

import pytest

from dq76180b import Direction, Source
from dq76180b.sim import Command, RegisterAccess, Signal, SimulatorError, Waveform, Window


def test_register_log_shows_what_a_call_sent(dq76180b_card, dq76180b_sim):
    dq76180b_card.ttl[1].direction = Direction.OUTPUT
    dq76180b_sim.clear_requests()
    dq76180b_card.ttl[1].write(0x41)
    assert dq76180b_sim.register_accesses() == [RegisterAccess(True, Window.BASE, 1, 2, 0x41, 0)]
    (request,) = dq76180b_sim.requests()
    assert request.command == Command.BYTE_WRITE and request.result == 0
    assert len(request.record_in) == 144 and request.record_in[16] == 0x41
    assert dq76180b_sim.request_count(Command.BYTE_WRITE) >= 1


def test_signals_read_back_as_set(dq76180b_sim):
    card = dq76180b_sim.card(0)
    card.set_signal(4, Signal.sine(2.0, 1.0, 50.0, 0.25))
    assert card.signal(4) == Signal(Waveform.SINE, 2.0, 1.0, 50.0, 0.25)
    card.set_dc(4, -3.5)
    assert card.signal(4) == Signal.dc(-3.5)
    assert card.ad_error(4) == (1.0, 0.0, 0.0)
    card.set_ad_error(4, 1.01, 0.02, 0.001)
    assert card.ad_error(4) == (1.01, 0.02, 0.001)


def test_clock_moves_only_when_advanced(dq76180b_sim):
    assert dq76180b_sim.now_ns() == 0
    dq76180b_sim.advance(0.5, nanoseconds=7)
    assert dq76180b_sim.now_ns() == 500_000_007


@pytest.mark.parametrize(
    "action, code",
    [
        (lambda sim: sim.card(5).set_dc(0, 1.0), errno.ENODEV),
        (lambda sim: sim.card(0).set_dc(24, 1.0), errno.EINVAL),
        (lambda sim: sim.card(0).set_dc(0, float("nan")), errno.EINVAL),
        (lambda sim: sim.card(0).set_ad_error(0, gain=2.5), errno.EINVAL),
        (lambda sim: sim.card(5).set_ad_error(0, offset=0.01), errno.ENODEV),
        (lambda sim: sim.card(0).fire(Source.TC1 + 1), errno.EINVAL),
        (lambda sim: sim.reset([0, 0]), errno.EINVAL),
        (lambda sim: [sim.inject(Command.BYTE_READ) for _ in range(17)], errno.ENOSPC),
    ],
)
def test_refusals_raise_with_the_simulators_errno(dq76180b_sim, action, code):
    with pytest.raises(SimulatorError) as raised:
        action(dq76180b_sim)
    assert raised.value.errno == code


def test_interrupt_counts_follow_the_card(dq76180b_card, dq76180b_sim):
    dq76180b_card.irq.sources = {Source.TC1}
    dq76180b_card.irq.enable()
    assert dq76180b_sim.card(0).interrupts_signalled
    dq76180b_sim.card(0).fire(Source.TC1, 2)
    assert dq76180b_card.irq.wait(20) and dq76180b_card.irq.wait(20)
    counts = dq76180b_sim.card(0).interrupt_counts
    assert (counts.raised, counts.reported) == (2, 2)
    assert dq76180b_sim.descriptor_state().async_notification


def test_script_without_the_simulator_is_told_how_to_run_on_it():
    environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    done = subprocess.run(
        [sys.executable, "-c", "from dq76180b import sim; sim.reset()"],
        capture_output=True, text=True, env=environment, timeout=60,
    )
    assert done.returncode != 0
    assert "SimulatorNotLoaded" in done.stderr and "dq76180b-sim python3" in done.stderr


def test_settings_apply_per_card(dq76180b_sim):
    dq76180b_sim.apply_settings("cards=0,3 card3.ad0=dc,2.5 clock=manual")
    assert dq76180b_sim.card(3).signal(0) == Signal.dc(2.5)
    assert dq76180b_sim.card(0).signal(0) != Signal.dc(2.5)


@pytest.mark.parametrize("settings, word", [("cards=3,x", "cards=3,x"), ("cards=0 count=256", "count=256")])
def test_refused_settings_name_the_word_and_change_nothing(dq76180b_sim, settings, word):
    dq76180b_sim.card(0).set_dc(0, 1.25)
    for call in (dq76180b_sim.check_settings, dq76180b_sim.apply_settings):
        with pytest.raises(ValueError, match=word):
            call(settings)
    assert dq76180b_sim.card(0).signal(0) == Signal.dc(1.25)
