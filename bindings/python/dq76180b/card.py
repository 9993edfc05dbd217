# SPDX-License-Identifier: MIT
"""Starting the library, the cards it found, and one card with its four families."""

from __future__ import annotations

import atexit
import os
import sys
import threading
import ctypes
from ctypes import byref, c_ushort

from . import clib, irq
from ._calls import check, log, session
from .analog import AnalogInputs
from .errors import NoCardError
from .irq import Interrupts
from .locks import Locks
from .tc import TimerCounters
from .ttl import TtlPorts

TYPE_CHECKING = False  # no typing at run time (see _calls.py)
if TYPE_CHECKING:
    from typing import Callable, Iterator

__all__ = ["MAX_CARDS", "Card", "Cards", "open"]

MAX_CARDS = 16

# Held while the package itself calls the library for every card (start,
# close, the close at exit): the library wants the calls for one card from
# one thread at a time.
_open_lock = threading.RLock()
_atexit_registered = False


class Card:
    """One card: ``card.ad`` (analog inputs), ``card.ttl`` (TTL ports), ``card.tc`` (timer/counters), ``card.irq``."""

    def __init__(self, number: int, base_address: int, lib: "ctypes.CDLL | None" = None) -> None:
        #: The card number (what the library calls the card), 0..15.
        self.number = number
        #: The low 16 bits of the card's base address, as the driver reported it.
        self.base_address = base_address
        #: The 24 analog input channels.
        self.ad = AnalogInputs(number, lib, base_address)
        #: The two TTL ports.
        self.ttl = TtlPorts(number, lib)
        #: The two timer/counter channels.
        self.tc = TimerCounters(number, lib)
        #: The card's interrupts.
        self.irq = Interrupts(self, lib)
        #: Locks on the card's resources against other programs' writes.
        self.locks = Locks(number, lib)

    def __repr__(self) -> str:
        return f"<Card {self.number} at 0x{self.base_address:x}>"


class Cards:
    """The cards the library found, from :func:`open`: ``cards[3]`` is card number 3.

    Iterating gives the :class:`Card` objects in order of their numbers.
    Use it as a context manager, or call :meth:`close`, to close the
    library; cards left open are closed at interpreter exit.
    """

    def __init__(self, cards: list[Card], quiet: bool) -> None:
        self._cards = {card.number: card for card in cards}
        self._quiet = quiet
        self._closed = False

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<Cards {list(self._cards)} {state}>"

    def __enter__(self) -> "Cards":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __getitem__(self, number: int) -> Card:
        try:
            return self._cards[number]
        except KeyError:
            raise NoCardError(-300, "dq76180b.Cards", f"no card number {number}; the cards are {self.numbers}") from None

    def __iter__(self) -> Iterator[Card]:
        return iter(self._cards.values())

    def __len__(self) -> int:
        return len(self._cards)

    def __contains__(self, number: object) -> bool:
        return number in self._cards

    @property
    def numbers(self) -> list[int]:
        """The card numbers, in ascending order."""
        return list(self._cards)

    @property
    def closed(self) -> bool:
        """True after :meth:`close`."""
        return self._closed

    def close(self) -> None:
        """Disables every card's interrupts and closes the library (again: nothing).

        Ends every event stream. Callbacks that still run are waited for
        first, a bounded time (not when called from a callback), so that
        none runs while the library closes.
        """
        if self._closed:
            return
        _release_callbacks()
        lib = clib.library()
        with _open_lock:
            if self._closed:
                return
            if self._quiet:
                # The close prints a line for each card it disables: quiet,
                # disable them first, so that it has nothing to print and
                # standard output need not be taken from other threads.
                for card in self._cards.values():
                    lib.DQ76180B_IRQ_disable(card.number)
            sys.stdout.flush()
            result = lib.DQ76180B_close()
            if result:
                check(result, "DQ76180B_close")
            self._closed = True
            session.open = False
            session.cards = None
            for card in self._cards.values():
                card.irq.shut_down()


def _with_output(quiet: bool, function: Callable[[], int]) -> int:
    """Calls a function that prints the library's lines, in order with Python's own output.

    The library writes its start-up lines to the process's standard output;
    ``quiet`` sends that descriptor to /dev/null for the call, and with it
    whatever other threads write there meanwhile.
    """
    sys.stdout.flush()
    if not quiet:
        return int(function())
    saved = os.dup(1)
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(null, 1)
        finally:
            os.close(null)
        return int(function())  # the library flushes its output before it returns
    finally:
        os.dup2(saved, 1)
        os.close(saved)


def open(*, quiet: bool = False, library: str | os.PathLike[str] | None = None) -> Cards:
    """Starts the library and returns its cards; use as ``with dq76180b.open() as cards:``.

    The library prints four lines per card found (and a line per card with
    interrupts enabled at close) on standard output, as it does for every
    program; ``quiet=True`` drops them (standard output goes to /dev/null
    while the library starts, for every thread of the process). ``library`` names the shared object
    to load (see :mod:`dq76180b.clib`). One start at a time per process:
    :class:`RuntimeError` while the cards are open.

    Raises :class:`~dq76180b.DriverError` when the device cannot be opened
    and :class:`~dq76180b.NoCardError` when the driver reports no card.
    """
    global _atexit_registered
    lib = clib.load(library)
    with _open_lock:
        if session.open:
            raise RuntimeError("the cards are open already; close them before opening again")
        result = _with_output(quiet, lib.DQ76180B_initial)
        session.open = True  # also after -101: the device is open then and needs its close
        if result:
            try:
                check(result, "DQ76180B_initial")
            except BaseException:
                if result != -103:
                    lib.DQ76180B_close()  # no card had interrupts: it prints nothing
                session.open = False
                raise
        found = []
        for number in range(MAX_CARDS):
            address = c_ushort()
            if lib.DQ76180B_info(number, byref(address)) == 0:
                found.append(Card(number, address.value))
        cards = Cards(found, quiet)
        session.cards = cards
        if not _atexit_registered:
            atexit.register(_close_at_exit)
            _atexit_registered = True
        return cards


def _release_callbacks() -> None:
    """Lets the cards' delivery threads go, waiting a bounded time for callbacks that still run."""
    if not irq.close_all(irq.EXIT_GRACE_SECONDS):
        log().warning("an interrupt callback still runs %.1f s after the cards were closed", irq.EXIT_GRACE_SECONDS)


def _close_at_exit() -> None:
    """Closes cards left open, after their callbacks, before the interpreter goes."""
    _release_callbacks()
    with _open_lock:  # a close on another thread finishes first
        cards = session.cards
        # A forked child's cards are its parent's: closing them would switch
        # off the parent's interrupts on the card.
        if isinstance(cards, Cards) and not cards.closed and cards is not _parents_cards:
            try:
                cards.close()
            except Exception as error:  # nobody to tell but the log at exit
                log().warning("closing the cards at exit failed: %s", error)


def _after_fork_in_child() -> None:
    global _open_lock, _parents_cards
    _open_lock = threading.RLock()  # a thread that held it is not in the child
    _parents_cards = session.cards


_parents_cards: object = None
os.register_at_fork(after_in_child=_after_fork_in_child)
