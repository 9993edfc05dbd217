# SPDX-License-Identifier: MIT
"""What every family shares: the session state, result checks, value checks."""

from __future__ import annotations

import ctypes
import functools
import operator

from . import clib
from .errors import error_for

# The package imports no typing at run time: typing (with re) alone would
# cost an import of dq76180b a third of all it may cost. Type checkers take
# this for typing.TYPE_CHECKING, true.
TYPE_CHECKING = False
if TYPE_CHECKING:
    import logging
    from typing import Any, Callable, ClassVar, Generic, NoReturn, SupportsIndex, TypeVar, overload

try:
    from ._fast_calls import READ_BYTE, READ_ITEM, Reader
except ImportError:  # built only where Python's headers were: ctypes makes the same calls
    Reader = None  # type: ignore[assignment, misc]
    READ_BYTE, READ_ITEM = 0, 1

__all__ = [
    "READ_BYTE",
    "READ_ITEM",
    "CardPart",
    "ClosedError",
    "Parts",
    "Reader",
    "bit",
    "check",
    "closed_error",
    "fail",
    "index",
    "log",
    "reader",
    "session",
    "unsigned",
]


def log() -> "logging.Logger":
    """The package's logger, ``dq76180b``: logging is imported with the first message, not with the package."""
    import logging

    return logging.getLogger("dq76180b")


class ClosedError(RuntimeError):
    """A card was used after its cards were closed (or before they were opened)."""


class _Session:
    """The process's one start of the library: lib76180B holds its cards in static state."""

    __slots__ = ("open", "cards")

    def __init__(self) -> None:
        self.open = False
        self.cards: object = None


session = _Session()


class CardPart:
    """A numbered part of a card (a port, a channel): the card's number, its own and the library it calls."""

    __slots__ = ("number", "_c", "_lib")

    def __init__(self, card_number: int, number: int, lib: "ctypes.CDLL | None" = None) -> None:
        #: The part's number on the card (port, channel).
        self.number = number
        self._c = card_number
        self._lib = clib.library() if lib is None else lib

    @property
    def card_number(self) -> int:
        """The number of the card this part belongs to."""
        return self._c

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self.number} of card {self._c}>"


if TYPE_CHECKING:
    _Part = TypeVar("_Part", bound=CardPart)

    class _PartTuple(tuple[_Part, ...], Generic[_Part]):
        """A tuple of one kind of part."""

else:
    # A tuple subclass is subscriptable already (``Parts[TtlPort]``).
    _Part = CardPart
    _PartTuple = tuple


# Looked up once: the lookup on every index costs as much as the rest of it.
_tuple_item = tuple.__getitem__


class Parts(_PartTuple[_Part]):
    """A card's parts of one kind, indexed as a tuple; an index beyond them says how many there are."""

    __slots__ = ()

    #: What the error of a wrong index calls one part and all of them ("channel", "analog input channels").
    _one: ClassVar[str]
    _all: ClassVar[str]

    if TYPE_CHECKING:

        @overload
        def __getitem__(self, key: SupportsIndex) -> _Part: ...

        @overload
        def __getitem__(self, key: slice) -> tuple[_Part, ...]: ...

    def __getitem__(self, key: SupportsIndex | slice) -> _Part | tuple[_Part, ...]:
        try:
            return _tuple_item(self, key)
        except IndexError:
            raise IndexError(
                f"{self._one} {key}: a card has {len(self)} {self._all}, numbered 0..{len(self) - 1}"
            ) from None


def closed_error(function: str) -> ClosedError:
    """What a call of ``function`` raises once its cards are closed."""
    return ClosedError(f"{function}: the cards are closed; start them again with dq76180b.open()")


def fail(code: int, function: str, errno: int | None = None) -> NoReturn:
    """Raises the exception for a nonzero result of ``function``.

    ``errno``: what the call left in errno; without it, called right after
    the failing call, the errno ctypes kept for this thread.
    """
    if errno is None:
        errno = ctypes.get_errno()
    if not session.open:
        raise closed_error(function)
    text = clib.library().DQ76180B_strerror(code)
    raise error_for(code, function, text.decode() if text else "unknown result", errno if code == -1 else None)


#: Makes readers of ctypes alone, as where the compiled reader is not built (for tests of both).
_ctypes_only = False


def reader(function: "Any", shape: int, card: int, part: int, item: int = 0) -> "Callable[[], int]":
    """One read of a library function with its leading arguments bound: ``read()`` returns the value.

    ``shape``: READ_BYTE for ``f(card, part, unsigned char *)``, READ_ITEM
    for ``f(card, part, item, unsigned *)``. A failed call raises as
    :func:`fail` does. The compiled reader calls the function directly;
    ctypes costs more per call than the call itself on the simulator.
    """
    name = str(function.__name__)
    # Only a function of the loaded library has an address to call (argtypes
    # declared); the remote cards' stand-ins are Python.
    if Reader is not None and not _ctypes_only and hasattr(function, "argtypes"):
        address = ctypes.cast(function, ctypes.c_void_p).value or 0
        return Reader(address, shape, card, part, item, fail, name)
    call = functools.partial(function, card, part) if shape == READ_BYTE else functools.partial(function, card, part, item)
    out_type = ctypes.c_ubyte if shape == READ_BYTE else ctypes.c_uint
    byref = ctypes.byref

    def read() -> int:
        out = out_type()
        result = call(byref(out))
        if result:
            fail(result, name)
        return out.value

    return read


def check(code: int, function: str) -> None:
    """Raises the package's exception for a result ``code`` of the C function ``function`` unless it is 0.

    For callers of :mod:`dq76180b.clib`: ``check(lib.DQ76180B_TC_start(0, 1), "DQ76180B_TC_start")``.
    Call it right after the C call, on the same thread, so that a failed
    driver request's errno is still the one it left.
    """
    if code:
        fail(code, function)


def unsigned(value: object, bits: int, what: str) -> int:
    """``value`` as an int of ``bits`` bits; ValueError when C would cut it, TypeError when it is no int."""
    number = operator.index(value)  # type: ignore[arg-type]
    if not 0 <= number < 1 << bits:
        raise ValueError(f"{what}: {number} is outside 0..{(1 << bits) - 1}")
    return number


def bit(value: object, what: str) -> int:
    """``value`` as 0 or 1 (a bool, or the int 0 or 1)."""
    if isinstance(value, bool):
        return int(value)
    return unsigned(value, 1, what)


def index(value: object, count: int, what: str) -> int:
    """``value`` as an index below ``count``; ValueError otherwise."""
    number = operator.index(value)  # type: ignore[arg-type]
    if not 0 <= number < count:
        raise ValueError(f"{what}: {number} is outside 0..{count - 1}")
    return number
