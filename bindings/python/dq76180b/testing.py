# SPDX-License-Identifier: MIT
"""pytest fixtures for test suites that run on the card simulator.

Load the plugin from a ``conftest.py``::

    pytest_plugins = ["dq76180b.testing"]

and run pytest on the simulator: ``dq76180b-sim python3 -m pytest``. Each
test that asks for a fixture gets freshly powered-up simulated cards on the
manual clock and the library started on them (quietly), and the cards are
closed after the test::

    def test_loopback(dq76180b_card):
        dq76180b_card.ttl[1].direction = Direction.OUTPUT
        dq76180b_card.ttl[1].write(0x41)
        assert dq76180b_card.ttl[0].read() == 0x41

Fixtures:

- ``dq76180b_sim``: the :mod:`dq76180b.sim` module, after a reset with the
  cards of the test (the library not started);
- ``dq76180b_cards``: the opened :class:`~dq76180b.Cards`;
- ``dq76180b_card``: the first of them.

The cards are card 0 alone unless the test says otherwise with the marker
``@pytest.mark.dq76180b_cards(0, 3)``.
"""

from __future__ import annotations

from typing import Iterator

import pytest

import dq76180b
from dq76180b import sim as _sim

__all__ = ["dq76180b_card", "dq76180b_cards", "dq76180b_sim"]

_MARKER = "dq76180b_cards"


def pytest_configure(config: pytest.Config) -> None:
    """Registers the marker that chooses a test's simulated cards."""
    config.addinivalue_line("markers", f"{_MARKER}(*numbers): the simulated card numbers of the test (default 0)")


def _numbers(request: pytest.FixtureRequest) -> list[int]:
    marker = request.node.get_closest_marker(_MARKER)
    return list(marker.args) if marker is not None and marker.args else [0]


@pytest.fixture
def dq76180b_sim(request: pytest.FixtureRequest) -> Iterator[object]:
    """The simulator, powered up afresh with the test's cards; its failure rules are cleared after."""
    try:
        _sim.attach()
    except _sim.SimulatorNotLoaded as error:
        pytest.fail(str(error), pytrace=False)
    _sim.reset(_numbers(request))
    yield _sim
    _sim.clear_failures()


@pytest.fixture
def dq76180b_cards(dq76180b_sim: object) -> Iterator[dq76180b.Cards]:
    """The library started (quietly) on the test's simulated cards; closed after the test."""
    cards = dq76180b.open(quiet=True)
    try:
        yield cards
    finally:
        _sim.clear_failures()  # a rule left by the test must not fail the close
        cards.close()


@pytest.fixture
def dq76180b_card(dq76180b_cards: dq76180b.Cards) -> dq76180b.Card:
    """The first simulated card, with the library started on it."""
    return next(iter(dq76180b_cards))
