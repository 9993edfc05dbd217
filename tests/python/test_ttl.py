# SPDX-License-Identifier: MIT
"""TTL ports through the object API, checked against what the simulated card holds."""

import pytest

from dq76180b import DQ76180BError, Debounce, Direction
from dq76180b.sim import Window

# Byte registers of the base window, per port.
DIRECTION = (4, 6)
DEBOUNCE = (16, 18)


@pytest.mark.parametrize("port", [0, 1])
@pytest.mark.parametrize("direction", list(Direction))
def test_direction_reaches_the_card_and_reads_back(dq76180b_card, dq76180b_sim, port, direction):
    dq76180b_card.ttl[port].direction = direction
    assert dq76180b_sim.card(0).peek(Window.BASE, 1, DIRECTION[port]) == direction
    assert dq76180b_card.ttl[port].direction is direction


@pytest.mark.parametrize("debounce", list(Debounce))
def test_debounce_by_enum(dq76180b_card, dq76180b_sim, debounce):
    dq76180b_card.ttl[1].debounce = debounce
    assert dq76180b_sim.card(0).peek(Window.BASE, 1, DEBOUNCE[1]) == debounce
    assert dq76180b_card.ttl[1].debounce is debounce


def test_written_byte_drives_port_1_and_arrives_on_port_0_through_the_loopback(dq76180b_card, dq76180b_sim):
    dq76180b_card.ttl[1].direction = Direction.OUTPUT
    dq76180b_card.ttl[1].write(0x41)
    assert dq76180b_sim.card(0).ttl_lines(1) == 0x41
    assert dq76180b_card.ttl[0].read() == 0x41


def test_input_port_reads_the_outside_levels(dq76180b_card, dq76180b_sim):
    dq76180b_sim.card(0).set_loopback(False)
    dq76180b_sim.card(0).set_ttl_inputs(0, 0xA5)
    assert dq76180b_card.ttl[0].read() == 0xA5
    assert [dq76180b_card.ttl[0].line(n).value for n in range(8)] == [1, 0, 1, 0, 0, 1, 0, 1]


def test_setting_one_line_keeps_the_others(dq76180b_card, dq76180b_sim):
    port = dq76180b_card.ttl[1]
    port.direction = "output"
    port.write(0x41)
    port.line(3).value = 1
    port.line(0).value = False
    assert dq76180b_sim.card(0).ttl_lines(1) == 0x48
    assert port.line(3).value == 1


@pytest.mark.parametrize(
    "action, error",
    [
        (lambda card: card.ttl[1].write(256), ValueError),
        (lambda card: card.ttl[1].write(-1), ValueError),
        (lambda card: card.ttl[1].write(1.0), TypeError),
        (lambda card: card.ttl[1].line(8), ValueError),
        (lambda card: setattr(card.ttl[1].line(2), "value", 2), ValueError),
        (lambda card: setattr(card.ttl[0], "direction", 2), ValueError),
        (lambda card: setattr(card.ttl[0], "debounce", 4), ValueError),
        (lambda card: setattr(card.ttl[0], "debounce", "2ms"), ValueError),
        (lambda card: card.ttl[2], IndexError),
    ],
)
def test_values_the_c_call_would_cut_are_refused_before_any_request(dq76180b_card, dq76180b_sim, action, error):
    before = dq76180b_sim.request_count()
    with pytest.raises(error) as raised:
        action(dq76180b_card)
    assert not isinstance(raised.value, DQ76180BError)  # the package's own refusal, not the library's
    assert dq76180b_sim.request_count() == before
