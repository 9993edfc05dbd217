# SPDX-License-Identifier: MIT
"""The card's codes as enums. Each member's ``str()`` is its readable name.

The names are the ones the ``dq76180b`` tool reads and writes (common/card_codes.h
holds them for every front end); the names 1.0 of this package wrote are still
read (see ``_OLD_LABELS``).
"""

from __future__ import annotations

import enum

TYPE_CHECKING = False  # no typing at run time (see _calls.py)
if TYPE_CHECKING:
    from typing import TypeVar

__all__ = [
    "Debounce",
    "Direction",
    "LockResource",
    "Polarity",
    "Quadrature",
    "Range",
    "Retrigger",
    "Source",
    "TcMode",
    "TiMode",
    "ToMode",
]

if TYPE_CHECKING:
    _E = TypeVar("_E", bound="_Named")


class _Named(enum.IntEnum):
    """An IntEnum whose str() is a readable name and that parses it back."""

    _label: str

    def __new__(cls, value: int, label: str = "") -> "_Named":
        member = int.__new__(cls, value)
        member._value_ = value
        member._label = label
        return member

    def __str__(self) -> str:
        return self._label

    def __format__(self, format_spec: str) -> str:
        return format(self._label, format_spec)

    @classmethod
    def parse(cls: type[_E], text: str) -> _E:
        """The member whose readable name (or enum name) is ``text``, case-insensitive.

        Raises :class:`ValueError` naming the accepted names.
        """
        wanted = text.strip().lower()
        for member in cls:
            if wanted in (member._label.lower(), member.name.lower()):
                return member
        old = _OLD_LABELS.get(cls, {}).get(wanted)
        if old is not None:
            return cls(old)
        accepted = ", ".join(member._label for member in cls)
        raise ValueError(f"{cls.__name__}: {text!r} is none of {accepted}")

    @classmethod
    def coerce(cls: type[_E], value: "_E | int | str", what: str) -> _E:
        """A member from a member, its code or its name; :class:`ValueError` for anything else."""
        if isinstance(value, cls):
            return value
        if isinstance(value, str):
            return cls.parse(value)
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"{what}: expected a {cls.__name__}, its code or its name, not {type(value).__name__}")
        try:
            return cls(value)
        except ValueError:
            accepted = ", ".join(f"{member._label} ({int(member)})" for member in cls)
            raise ValueError(f"{what}: {value} is no {cls.__name__} code; accepted: {accepted}") from None

    @classmethod
    def decode(cls: type[_E], value: int) -> "_E | int":
        """The member for a code read from the card, or the plain code when it is none."""
        try:
            return cls(value)
        except ValueError:
            return value


class Range(_Named):
    """Input range of an analog channel (``OFF``: the channel is stopped)."""

    UNIPOLAR_5V = 0, "0..5V"
    BIPOLAR_5V = 1, "+-5V"
    UNIPOLAR_10V = 2, "0..10V"
    BIPOLAR_10V = 3, "+-10V"
    OFF = 255, "off"

    @property
    def bipolar(self) -> bool:
        """True for the ranges whose codes are two's complement."""
        return self in (Range.BIPOLAR_5V, Range.BIPOLAR_10V)

    @property
    def volts_per_code(self) -> float:
        """Volts of one step of the 16-bit code (0.0 for ``OFF``)."""
        return _SPAN[self] / 65536.0

    @property
    def limits(self) -> tuple[float, float]:
        """Lowest and highest voltage of the range, in volts (NaN, NaN for ``OFF``)."""
        return _LIMITS[self]

    def volts(self, code: int) -> float:
        """The voltage of a raw 16-bit code in this range (NaN for ``OFF``)."""
        if self is Range.OFF:
            return float("nan")
        return self.volts_per_code * signed(code, self.bipolar)


def signed(code: int, bipolar: bool) -> int:
    """A 16-bit code as the number it stands for: two's complement in a bipolar range."""
    return code - 0x10000 if bipolar and code >= 0x8000 else code


_SPAN = {Range.UNIPOLAR_5V: 5.0, Range.BIPOLAR_5V: 10.0, Range.UNIPOLAR_10V: 10.0, Range.BIPOLAR_10V: 20.0, Range.OFF: 0.0}
_LIMITS = {
    Range.UNIPOLAR_5V: (0.0, 5.0),
    Range.BIPOLAR_5V: (-5.0, 5.0),
    Range.UNIPOLAR_10V: (0.0, 10.0),
    Range.BIPOLAR_10V: (-10.0, 10.0),
    Range.OFF: (float("nan"), float("nan")),
}


class Direction(_Named):
    """Direction of all eight lines of a TTL port."""

    INPUT = 0, "input"
    OUTPUT = 1, "output"


class LockResource(_Named):
    """What a lock keeps other programs from writing (see :class:`dq76180b.locks.Locks`)."""

    TTL_PORT = 0, "ttl"
    TC_CHANNEL = 1, "tc"
    AD_CHANNEL = 2, "ad"
    SAMPLING = 3, "sampling"


class Debounce(_Named):
    """Debounce time of a TTL port's inputs."""

    NONE = 0, "none"
    MS_10 = 1, "10ms"
    MS_5 = 2, "5ms"
    MS_1 = 3, "1ms"


class TcMode(_Named):
    """Mode register of a timer/counter channel."""

    TIMER = 0, "timer"
    COUNTER = 1, "counter"
    COUNT_DOWN = 3, "count-down"
    PWM = 4, "pwm"
    QUADRATURE = 8, "quadrature"


class TiMode(_Named):
    """How a timer/counter channel's gate works."""

    NO_GATE = 0, "none"
    GATED = 1, "gated"
    EDGE_START = 2, "edge-start"


class ToMode(_Named):
    """What a timer/counter channel's output does at the end of a count."""

    NONE = 0, "none"
    PULSE = 1, "pulse"
    LEVEL = 2, "level"
    TOGGLE = 4, "toggle"


class Retrigger(_Named):
    """What a timer/counter channel does after the end of a count."""

    ONE_CYCLE = 0, "once"
    AUTO_RELOAD = 1, "reload"


class Quadrature(_Named):
    """Counting of a quadrature channel: per cycle, on both edges of phase A, on every edge."""

    X1 = 0, "x1"
    X2 = 1, "x2"
    X4 = 2, "x4"


class Polarity(_Named):
    """A polarity bit: the card's normal sense, or inverted.

    For the TTL interrupt sources NORMAL fires on rising edges, for a gate
    NORMAL is active high, for a counter's input NORMAL counts rising edges,
    and an INVERTED output is active low.
    """

    NORMAL = 0, "normal"
    INVERTED = 1, "inverted"


class Source(_Named):
    """An interrupt source; its value is its bit in the card's source word."""

    TTL0_LINE0 = 0, "ttl0.0"
    TTL0_LINE1 = 1, "ttl0.1"
    TTL0_LINE2 = 2, "ttl0.2"
    TTL0_LINE3 = 3, "ttl0.3"
    TTL0_LINE4 = 4, "ttl0.4"
    TTL0_LINE5 = 5, "ttl0.5"
    TTL0_LINE6 = 6, "ttl0.6"
    TTL0_LINE7 = 7, "ttl0.7"
    TC0 = 8, "tc0"
    TC1 = 9, "tc1"

    @property
    def bit(self) -> int:
        """The source's mask bit (1 shifted by its value)."""
        return 1 << self

    @classmethod
    def ttl0_line(cls, line: int) -> "Source":
        """The source of line ``line`` (0..7) of TTL port 0."""
        if not 0 <= line <= 7:
            raise ValueError(f"line: {line} is not 0..7")
        return cls(line)

    @classmethod
    def from_word(cls, word: int) -> frozenset["Source"]:
        """The sources whose bits are set in a 16-bit source word (bits 10-15 name none)."""
        return frozenset(source for source in cls if word >> source & 1)

    @classmethod
    def to_word(cls, sources: "object") -> int:
        """The source word of an iterable of sources (members or bit numbers 0..9)."""
        word = 0
        for source in sources:  # type: ignore[attr-defined]
            word |= 1 << cls.coerce(source, "source")
        return word


# The names 1.0 wrote, lower case, by enum: still read, never written.
_OLD_LABELS: dict[type[_Named], dict[str, int]] = {
    TcMode: {"count down": TcMode.COUNT_DOWN},
    TiMode: {"no gate": TiMode.NO_GATE, "edge start": TiMode.EDGE_START},
    Retrigger: {"one cycle": Retrigger.ONE_CYCLE, "auto reload": Retrigger.AUTO_RELOAD},
    Source: {f"ttl0 line {line}": line for line in range(8)},
}
