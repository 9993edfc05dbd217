# SPDX-License-Identifier: MIT
"""DQ76180B data-acquisition cards from Python, over lib76180B.

::

    import dq76180b
    from dq76180b import Range

    with dq76180b.open() as cards:
        card = cards[0]
        card.ad[5].range = Range.BIPOLAR_10V
        print(card.ad[5].read(), "V")

Every failure of the library raises a :class:`DQ76180BError` (see
:mod:`dq76180b.errors`); values the C functions would cut short raise
:class:`ValueError` before any call. The C functions themselves are in
:mod:`dq76180b.clib`; the card simulator's control API is
:mod:`dq76180b.sim` and its pytest fixtures :mod:`dq76180b.testing`.
Interrupt delivery, its threads and signals: :mod:`dq76180b.irq`.
"""

from __future__ import annotations

from . import clib
from ._arrays import numpy as _numpy
from ._calls import ClosedError, check
from .analog import AnalogChannel, AnalogInputs, Sampling
from .card import MAX_CARDS, Card, Cards, open
from .enums import Debounce, Direction, LockResource, Polarity, Quadrature, Range, Retrigger, Source, TcMode, TiMode, ToMode
from .errors import (
    ConversionTimeoutError,
    DQ76180BError,
    DriverError,
    InvalidArgumentError,
    LockedError,
    NoCardError,
    NotAvailableError,
)
from .irq import AsyncEventStream, Event, EventStream, Interrupts
from .locks import LockHolder, Locks
from .tc import PWM_CLOCK_HZ, PwmSettings, TimerCounter, TimerCounters
from .ttl import TtlLine, TtlPort, TtlPorts

__all__ = [
    "MAX_CARDS",
    "PWM_CLOCK_HZ",
    "AnalogChannel",
    "AnalogInputs",
    "AsyncEventStream",
    "Card",
    "Cards",
    "ClosedError",
    "ConversionTimeoutError",
    "DQ76180BError",
    "Debounce",
    "Direction",
    "DriverError",
    "Event",
    "EventStream",
    "Interrupts",
    "InvalidArgumentError",
    "LockHolder",
    "LockResource",
    "LockedError",
    "Locks",
    "NoCardError",
    "NotAvailableError",
    "Polarity",
    "PwmSettings",
    "Quadrature",
    "Range",
    "Retrigger",
    "Sampling",
    "Source",
    "TcMode",
    "TiMode",
    "TimerCounter",
    "TimerCounters",
    "ToMode",
    "TtlLine",
    "TtlPort",
    "TtlPorts",
    "check",
    "clib",
    "library_version",
    "open",
    "uses_numpy",
]

__version__ = "1.0.0"

uses_numpy: bool
"""True when values come as numpy arrays (numpy installed and not hidden); asking imports numpy."""


def __getattr__(name: str) -> object:
    # numpy is imported only when it is used, or asked about.
    if name == "uses_numpy":
        return _numpy() is not None
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def library_version() -> str:
    """The version of the loaded lib76180B ("major.minor.patch")."""
    return str(clib.library().DQ76180B_version().decode())
