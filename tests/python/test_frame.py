# SPDX-License-Identifier: MIT
"""Starting and closing the library: the cards found, the library's lines, failures to start."""

import os
import tomllib
from pathlib import Path

import pytest

import dq76180b
from dq76180b import ClosedError, DriverError, NoCardError, Source


@pytest.mark.dq76180b_cards(0, 3, 7)
def test_cards_are_listed_and_found_by_their_number(dq76180b_cards, dq76180b_sim):
    assert dq76180b_cards.numbers == [0, 3, 7]
    assert [card.number for card in dq76180b_cards] == [0, 3, 7]
    assert len(dq76180b_cards) == 3 and 3 in dq76180b_cards and 1 not in dq76180b_cards
    assert dq76180b_cards[3].number == 3
    assert dq76180b_cards[3].base_address == dq76180b_sim.default_base_address(1)


@pytest.mark.parametrize("number", [1, 15, 16])
def test_a_card_that_is_not_there_raises_no_card(dq76180b_cards, number):
    with pytest.raises(NoCardError) as raised:
        dq76180b_cards[number]
    assert raised.value.name == "ERR_CARD_ID"


@pytest.mark.parametrize(
    "family, beyond, message",
    [
        ("ad", 24, "channel 24: a card has 24 analog input channels, numbered 0..23"),
        ("ttl", 2, "port 2: a card has 2 TTL ports, numbered 0..1"),
        ("tc", -3, "channel -3: a card has 2 timer/counter channels, numbered 0..1"),
    ],
)
def test_a_part_beyond_the_cards_says_how_many_there_are(dq76180b_card, family, beyond, message):
    parts = getattr(dq76180b_card, family)
    with pytest.raises(IndexError) as raised:
        parts[beyond]
    assert str(raised.value) == message
    assert parts[-1].number == len(parts) - 1


@pytest.mark.dq76180b_cards(0, 3)
def test_library_lines_are_printed_in_order_with_python_output(dq76180b_sim, capfd):
    print("before")
    with dq76180b.open() as cards:
        cards[3].irq.enable()
        print("between")
    print("after")
    out = capfd.readouterr().out.splitlines()
    assert out[0] == "before"
    assert out[1:5] == ["---------DQ76180B_DLL:--------", "#DQ76180B CardID:0", "#DQ76180B Base_address:e000",
                        "#DQ76180B TC_address:e100"]
    assert out[9:] == ["between", "Close SUCCESS", "after"]


def test_quiet_drops_the_library_lines(dq76180b_sim, capfd):
    with dq76180b.open(quiet=True) as cards:
        cards[0].irq.sources = {Source.TC0}
        cards[0].irq.enable()
        print("inside")
    assert capfd.readouterr().out == "inside\n"


def test_one_start_at_a_time(dq76180b_cards):
    with pytest.raises(RuntimeError):
        dq76180b.open(quiet=True)


def test_cards_start_again_after_a_close(dq76180b_sim):
    for _ in range(3):
        with dq76180b.open(quiet=True) as cards:
            cards[0].ttl[1].write(0x5A)
        assert cards.closed


def test_a_card_used_after_the_close_says_so(dq76180b_sim):
    with dq76180b.open(quiet=True) as cards:
        card = cards[0]
    with pytest.raises(ClosedError):
        card.ttl[0].read()


def test_missing_device_node_raises_a_driver_error(dq76180b_sim):
    dq76180b_sim.reset([0], device_node=False)
    with pytest.raises(DriverError) as raised:
        dq76180b.open(quiet=True)
    assert raised.value.name == "ERR_OPEN_DEVICE"
    dq76180b_sim.reset([0])
    with dq76180b.open(quiet=True) as cards:
        assert cards.numbers == [0]


def test_driver_with_no_card_raises_no_card_and_leaves_nothing_open(dq76180b_sim):
    dq76180b_sim.reset([])
    with pytest.raises(NoCardError) as raised:
        dq76180b.open(quiet=True)
    assert raised.value.name == "ERR_NO_CARD"
    assert dq76180b_sim.descriptor_state().open_descriptors == 0
    dq76180b_sim.reset([0])
    with dq76180b.open(quiet=True) as cards:
        assert cards.numbers == [0]


def test_versions_are_the_library_and_the_package(dq76180b_sim):
    assert dq76180b.library_version() == dq76180b.__version__
    pyproject = Path(os.environ["DQ76180B_SOURCE_DIR"], "bindings/python/pyproject.toml")
    assert tomllib.loads(pyproject.read_text())["project"]["version"] == dq76180b.__version__
