# SPDX-License-Identifier: MIT
"""Calibration tables, over libdq76180b-calibration (``DQ76180B_calibration.h``).

lib76180B gives the card's codes scaled by the nominal range. A card's
calibration table (one TOML file per card, found in the user's
``$XDG_CONFIG_HOME/dq76180b/calibration/cardN.toml``, default ``~/.config``,
then in ``/etc/dq76180b/calibration/``) corrects them per channel and range,
and may give a channel an engineering unit. :class:`~dq76180b.AnalogChannel`
and :class:`~dq76180b.Sampling` apply the card's table by default; this
module is what they use::

    table = card.calibration            # None: no table, or one refused
    if table is not None:
        print(table.path, table.entry(3, Range.BIPOLAR_10V))

A table that exists and is refused (malformed, or made for another card)
applies nowhere: readings stay uncalibrated, :attr:`Card.calibration_problem`
says why ("FILE:LINE: reason") and a :class:`CalibrationWarning` says it once.

The shared object is loaded when a table is first looked for, not on import:
``DQ76180B_CALIBRATION_LIBRARY`` names it, else the one beside the loaded
lib76180B, else the system's ``libdq76180b-calibration.so.1``.
"""

from __future__ import annotations

import ctypes
import os
import threading
import time
from ctypes import POINTER, Structure, byref, c_char, c_char_p, c_double, c_int, c_longlong, c_size_t, c_ubyte
from ctypes import c_uint, c_ushort, c_void_p
from typing import NamedTuple

from . import clib

__all__ = [
    "LIBRARY_ENV",
    "SONAME",
    "CalibrationDueWarning",
    "CalibrationError",
    "CalibrationWarning",
    "Entry",
    "Table",
    "find",
    "library",
    "load_file",
]

SONAME = "libdq76180b-calibration.so.1"
LIBRARY_ENV = "DQ76180B_CALIBRATION_LIBRARY"
_WHY_SIZE = 1024


class CalibrationError(ValueError):
    """A table refused whole: the message is "FILE:LINE: reason"."""


class CalibrationWarning(UserWarning):
    """A card's table exists but is refused: its readings stay uncalibrated."""


class CalibrationDueWarning(CalibrationWarning):
    """A reading used an entry past its due date."""


class _CEntry(Structure):
    _fields_ = [
        ("coefficients", c_double * 4),
        ("order", c_int),
        ("date", c_char * 11),
        ("due", c_char * 11),
        ("reference", c_char * 64),
        ("by", c_char * 64),
    ]


class Entry(NamedTuple):
    """The calibration of one channel in one range."""

    coefficients: tuple[float, ...]  #: c0..c(order): volts = c0 + c1 v + ... with v the nominal volts
    date: str  #: when it was made, YYYY-MM-DD
    due: str  #: when it is due again, YYYY-MM-DD
    reference: str  #: the reference it was made against
    by: str  #: who made it


_u8 = c_ubyte
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "DQ76180B_cal_find": (c_int, [_u8, c_uint, POINTER(c_void_p), c_char_p, c_size_t]),
    "DQ76180B_cal_load_file": (c_int, [c_char_p, _u8, c_uint, POINTER(c_void_p), c_char_p, c_size_t]),
    "DQ76180B_cal_free": (None, [c_void_p]),
    "DQ76180B_cal_path": (c_char_p, [c_void_p]),
    "DQ76180B_cal_applies": (c_int, [c_void_p, _u8, _u8]),
    "DQ76180B_cal_code_to_volts": (c_double, [c_void_p, _u8, _u8, c_ushort]),
    "DQ76180B_cal_volts_to_code": (c_int, [c_void_p, _u8, _u8, c_double, POINTER(c_ushort)]),
    "DQ76180B_cal_entry": (c_int, [c_void_p, _u8, _u8, POINTER(_CEntry)]),
    "DQ76180B_cal_is_due": (c_int, [c_void_p, _u8, _u8, c_longlong]),
    "DQ76180B_cal_to_unit": (c_int, [c_void_p, _u8, c_double, POINTER(c_double), POINTER(c_char_p)]),
}

_lock = threading.Lock()
_library: ctypes.CDLL | None = None


def _candidates() -> list[str]:
    from_env = os.environ.get(LIBRARY_ENV)
    if from_env:
        return [from_env]
    # Installed side by side with lib76180B, in one libdir: the one loaded,
    # if any (cards through the service need none).
    loaded = clib._library
    beside = None if loaded is None else os.path.join(os.path.dirname(os.path.realpath(loaded._name)), SONAME)
    return [beside, SONAME] if beside is not None and os.path.exists(beside) else [SONAME]


def library() -> ctypes.CDLL:
    """Loads libdq76180b-calibration (once per process) with its prototypes declared.

    Raises :class:`OSError` when it cannot be loaded.
    """
    global _library
    with _lock:
        if _library is not None:
            return _library
        errors = []
        for candidate in _candidates():
            try:
                lib = ctypes.CDLL(candidate)
            except OSError as error:
                errors.append(f"{candidate}: {error}")
                continue
            for name, (restype, argtypes) in _PROTOTYPES.items():
                function = getattr(lib, name)
                function.restype = restype
                function.argtypes = argtypes
            _library = lib
            return lib
        raise OSError(
            "cannot load libdq76180b-calibration (" + "; ".join(errors) + "); install it, or name the file in "
            + LIBRARY_ENV
        )


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


class Table:
    """One card's loaded table. Range arguments are range codes 0..3 or :class:`~dq76180b.Range` values."""

    __slots__ = ("_lib", "_handle", "_warned", "card", "base_address", "path", "__weakref__")

    def __init__(self, lib: ctypes.CDLL, handle: int, card: int, base_address: int) -> None:
        self._lib = lib
        self._handle = c_void_p(handle)
        self._warned: set[tuple[int, int]] = set()
        #: The card number and base address the table is made for.
        self.card = card
        self.base_address = base_address
        #: The file it was loaded from.
        self.path: str = _text(lib.DQ76180B_cal_path(self._handle))

    def __repr__(self) -> str:
        return f"<calibration Table of card {self.card} from {self.path}>"

    def __del__(self) -> None:
        handle, self._handle = getattr(self, "_handle", None), c_void_p()
        if handle:
            self._lib.DQ76180B_cal_free(handle)

    def applies(self, channel: int, range: int) -> bool:
        """Whether the table corrects ``channel`` in ``range``."""
        return bool(self._lib.DQ76180B_cal_applies(self._handle, channel, int(range)))

    def entry(self, channel: int, range: int) -> Entry | None:
        """The entry of ``channel`` in ``range``, or None."""
        raw = _CEntry()
        if self._lib.DQ76180B_cal_entry(self._handle, channel, int(range), byref(raw)) != 0:
            return None
        return Entry(
            tuple(raw.coefficients[: raw.order + 1]), _text(raw.date), _text(raw.due), _text(raw.reference),
            _text(raw.by),
        )

    def is_due(self, channel: int, range: int, now: float | None = None) -> bool | None:
        """True when the entry is past due at ``now`` (seconds since the epoch; None: now), None without one."""
        result = self._lib.DQ76180B_cal_is_due(self._handle, channel, int(range), int(time.time() if now is None else now))
        return None if result < 0 else bool(result)

    def volts(self, channel: int, range: int, code: int) -> float:
        """The calibrated volts of a code (nominal where the table does not apply)."""
        return float(self._lib.DQ76180B_cal_code_to_volts(self._handle, channel, int(range), code))

    def code(self, channel: int, range: int, volts: float) -> int | None:
        """The code whose calibrated value is nearest ``volts``; None outside the range's codes."""
        out = c_ushort()
        if self._lib.DQ76180B_cal_volts_to_code(self._handle, channel, int(range), volts, byref(out)) != 0:
            return None
        return out.value

    def unit(self, channel: int, volts: float) -> tuple[float, str] | None:
        """``volts`` of ``channel`` in its engineering unit, with the unit's name; None without one."""
        value, name = c_double(), c_char_p()
        if not self._lib.DQ76180B_cal_to_unit(self._handle, channel, volts, byref(value), byref(name)):
            return None
        return value.value, _text(name.value or b"")

    def _warn_if_due(self, channel: int, range: int) -> None:
        # Once per entry and table: a loop of readings says it once.
        key = (channel, int(range))
        if key in self._warned:
            return
        self._warned.add(key)
        if self.is_due(channel, range):
            import warnings

            entry = self.entry(channel, range)
            due = entry.due if entry is not None else "?"
            warnings.warn(
                CalibrationDueWarning(
                    f"{self.path}: card {self.card} channel {channel} range {int(range)} was due for calibration "
                    f"on {due}"
                ),
                stacklevel=4,
            )


def _loaded(lib: ctypes.CDLL, result: int, handle: c_void_p, why: ctypes.Array[c_char], card: int,
            base_address: int) -> Table | None:
    if result == 0 and handle.value:
        return Table(lib, handle.value, card, base_address)
    if result == 1:
        return None
    raise CalibrationError(_text(why.value))


def find(card: int, base_address: int) -> Table | None:
    """The card's table (the user's first, then the system's); None when there is none.

    Raises :class:`CalibrationError` when the first table found is refused.
    """
    lib = library()
    handle, why = c_void_p(), ctypes.create_string_buffer(_WHY_SIZE)
    result = lib.DQ76180B_cal_find(card, base_address, byref(handle), why, _WHY_SIZE)
    return _loaded(lib, result, handle, why, card, base_address)


def load_file(path: str | os.PathLike[str], card: int, base_address: int) -> Table:
    """The table at ``path`` for the card. Raises :class:`CalibrationError` when it is refused or missing."""
    lib = library()
    handle, why = c_void_p(), ctypes.create_string_buffer(_WHY_SIZE)
    result = lib.DQ76180B_cal_load_file(os.fsencode(path), card, base_address, byref(handle), why, _WHY_SIZE)
    table = _loaded(lib, result, handle, why, card, base_address)
    if table is None:
        raise CalibrationError(f"{os.fspath(path)}: no such table")
    return table
