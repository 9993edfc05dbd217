# SPDX-License-Identifier: MIT
"""TTL digital I/O: two 8-bit ports, each with a direction and a debounce time."""

from __future__ import annotations

import ctypes
from ctypes import byref, c_ubyte

from ._calls import READ_BYTE, CardPart, Parts, bit, check, fail, index, reader, unsigned
from .enums import Debounce, Direction

__all__ = ["TtlLine", "TtlPort", "TtlPorts"]


class TtlPort(CardPart):
    """One TTL port of a card (``card.ttl[0]`` or ``card.ttl[1]``); bit n of its byte is line n."""

    __slots__ = ("_port_read", "_port_set")

    def __init__(self, card_number: int, number: int, lib: "ctypes.CDLL | None" = None) -> None:
        super().__init__(card_number, number, lib)
        self._port_read = reader(self._lib.DQ76180B_TTL_IO_port_read, READ_BYTE, card_number, number)
        self._port_set = self._lib.DQ76180B_TTL_IO_port_set

    def read(self) -> int:
        """The levels on the port's eight lines, as a byte."""
        return self._port_read()

    def write(self, data: int) -> None:
        """Drives the port's lines with ``data`` (0..255); an input port only keeps it.

        Raises :class:`ValueError` for a value outside 0..255.
        """
        if data.__class__ is not int or not 0 <= data <= 255:
            data = unsigned(data, 8, "data")
        result = self._port_set(self._c, self.number, data)
        if result:
            fail(result, "DQ76180B_TTL_IO_port_set")

    @property
    def direction(self) -> Direction | int:
        """INPUT or OUTPUT for all eight lines (a code the card holds beyond those stays an int)."""
        out = c_ubyte()
        check(self._lib.DQ76180B_TTL_IO_config_read(self._c, self.number, byref(out)), "DQ76180B_TTL_IO_config_read")
        return Direction.decode(out.value)

    @direction.setter
    def direction(self, direction: Direction | int | str) -> None:
        code = Direction.coerce(direction, "direction")
        check(self._lib.DQ76180B_TTL_IO_config_set(self._c, self.number, code), "DQ76180B_TTL_IO_config_set")

    @property
    def debounce(self) -> Debounce | int:
        """The debounce time of the port's inputs."""
        out = c_ubyte()
        check(
            self._lib.DQ76180B_TTL_IO_debounce_time_read(self._c, self.number, byref(out)),
            "DQ76180B_TTL_IO_debounce_time_read",
        )
        return Debounce.decode(out.value)

    @debounce.setter
    def debounce(self, debounce: Debounce | int | str) -> None:
        code = Debounce.coerce(debounce, "debounce")
        check(
            self._lib.DQ76180B_TTL_IO_debounce_time_set(self._c, self.number, code),
            "DQ76180B_TTL_IO_debounce_time_set",
        )

    def line(self, line: int) -> "TtlLine":
        """Line ``line`` (0..7) of the port."""
        return TtlLine(self, index(line, 8, "line"))


class TtlLine:
    """One line of a TTL port: ``card.ttl[1].line(3).value = 1``."""

    __slots__ = ("port", "number")

    def __init__(self, port: TtlPort, number: int) -> None:
        #: The port the line belongs to.
        self.port = port
        #: The line number, 0..7.
        self.number = number

    def __repr__(self) -> str:
        return f"<TtlLine {self.number} of port {self.port.number} of card {self.port.card_number}>"

    @property
    def value(self) -> int:
        """The line's level, 0 or 1. Setting it changes only this line of the port."""
        port = self.port
        out = c_ubyte()
        check(
            port._lib.DQ76180B_TTL_IO_point_read(port._c, port.number, self.number, byref(out)),
            "DQ76180B_TTL_IO_point_read",
        )
        return out.value

    @value.setter
    def value(self, level: int | bool) -> None:
        port = self.port
        state = bit(level, "value")
        check(
            port._lib.DQ76180B_TTL_IO_point_set(port._c, port.number, self.number, state), "DQ76180B_TTL_IO_point_set"
        )


class TtlPorts(Parts[TtlPort]):
    """The two TTL ports of a card, indexed 0 and 1."""

    __slots__ = ()
    _one, _all = "port", "TTL ports"

    def __new__(cls, card_number: int, lib: "ctypes.CDLL | None" = None) -> "TtlPorts":
        return tuple.__new__(cls, (TtlPort(card_number, 0, lib), TtlPort(card_number, 1, lib)))
