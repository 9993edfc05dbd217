# SPDX-License-Identifier: MIT
"""Analog input: 24 channels with a range each, single reads and continuous sampling."""

from __future__ import annotations

import time
import ctypes
from ctypes import byref, c_float, c_ubyte, c_ushort

from ._arrays import numpy as _numpy
from ._calls import CardPart, Parts, check, fail, unsigned
from .enums import Range, signed

TYPE_CHECKING = False  # no typing at run time (see _calls.py)
if TYPE_CHECKING:
    from typing import Any, Iterator, Sequence, Union

    from .calibration import Entry, Table

__all__ = [
    "CHANNELS",
    "MAX_SAMPLING_MODE",
    "AnalogChannel",
    "AnalogInputs",
    "Sampling",
    "Values",
    "first_block_seconds",
]

CHANNELS = 24
MAX_SAMPLING_MODE = 10

# The driver converts every channel every 100 us and reports 0 until the
# first block of a mode (m x 50 conversions, one in mode 0) is complete.
_CONVERSION_CYCLE_SECONDS = 100e-6
_CONVERSIONS_PER_MODE_STEP = 50


def first_block_seconds(mode: int) -> float:
    """How long after the start of sampling in ``mode`` the driver has its first result (mode 0: 200 us)."""
    conversions = mode * _CONVERSIONS_PER_MODE_STEP if mode else 1
    # One cycle more for the cycle that was running when sampling started.
    return (conversions + 1) * _CONVERSION_CYCLE_SECONDS

if TYPE_CHECKING:
    #: 24 values, one per channel: a numpy array when numpy is installed, a tuple otherwise.
    Values = Union[Sequence[float], Sequence[int], Any]


def __getattr__(name: str) -> object:
    # The alias is for type hints; made when a program asks for it, typing with it.
    if name == "Values":
        from typing import Any, Sequence, Union

        return Union[Sequence[float], Sequence[int], Any]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


_Codes = c_ushort * CHANNELS


class _Shared:
    """What a card's channels share with their inputs: the sampling that runs, to follow range changes,
    and the card's calibration table, looked up at the first calibrated reading."""

    __slots__ = ("sampling", "card_number", "base_address", "_table", "_looked_up", "problem")

    def __init__(self, card_number: int, base_address: int) -> None:
        self.sampling: Sampling | None = None
        self.card_number = card_number
        self.base_address = base_address
        self._table: Table | None = None
        self._looked_up = False
        #: Why the card's readings are not calibrated though a table may exist, or None.
        self.problem: str | None = None

    def table(self) -> "Table | None":
        if self._looked_up:
            return self._table
        self._looked_up = True
        # Imported here: a program that never reads a value never loads it.
        from . import calibration

        try:
            self._table = calibration.find(self.card_number, self.base_address)
        except calibration.CalibrationError as error:
            self.problem = str(error)
            import warnings

            warnings.warn(
                calibration.CalibrationWarning(f"{error}; the readings of card {self.card_number} stay uncalibrated"),
                stacklevel=4,
            )
        except OSError as error:
            # No calibration library, so no table can apply.
            self.problem = str(error)
        return self._table

    def reset_table(self) -> None:
        self._table = None
        self._looked_up = False
        self.problem = None


class AnalogChannel(CardPart):
    """One analog input channel (``card.ad[5]``), numbered 0..23."""

    __slots__ = ("_shared", "_value_read", "_data_read")

    def __init__(self, card_number: int, number: int, shared: "_Shared", lib: "ctypes.CDLL | None" = None) -> None:
        super().__init__(card_number, number, lib)
        self._shared = shared
        self._value_read = self._lib.DQ76180B_AD_value_read
        self._data_read = self._lib.DQ76180B_AD_data_read_no_calibration

    @property
    def range(self) -> Range:
        """The channel's input range; ``Range.OFF`` stops the channel.

        Accepts a :class:`~dq76180b.Range`, its code or its readable name ("+-10V").
        """
        out = c_ubyte()
        check(self._lib.DQ76180B_AD_config_read(self._c, self.number, byref(out)), "DQ76180B_AD_config_read")
        return Range(out.value)

    @range.setter
    def range(self, value: Range | int | str) -> None:
        code = Range.coerce(value, "range")
        check(self._lib.DQ76180B_AD_config_set(self._c, self.number, code), "DQ76180B_AD_config_set")
        sampling = self._shared.sampling
        if sampling is not None:
            sampling._set_range(self.number, code)

    def read(self, calibrated: bool = True) -> float:
        """One conversion, in volts: calibrated by the card's table where it has an entry for the
        channel's range (and warning once when that entry is past due), nominal otherwise or with
        ``calibrated=False``.

        Raises :class:`~dq76180b.NotAvailableError` for a stopped channel and
        :class:`~dq76180b.ConversionTimeoutError` when no conversion comes.
        """
        table = self._shared.table() if calibrated else None
        if table is not None:
            code = self._range_code()
            if table.applies(self.number, code):
                table._warn_if_due(self.number, code)
                return table.volts(self.number, code, self.read_raw())
        out = c_float()
        result = self._value_read(self._c, self.number, byref(out))
        if result:
            fail(result, "DQ76180B_AD_value_read")
        return out.value

    def _range_code(self) -> int:
        out = c_ubyte()
        check(self._lib.DQ76180B_AD_config_read(self._c, self.number, byref(out)), "DQ76180B_AD_config_read")
        return out.value

    @property
    def calibration(self) -> "Entry | None":
        """The card's calibration of this channel in its present range, or None (uncalibrated)."""
        table = self._shared.table()
        return None if table is None else table.entry(self.number, self._range_code())

    @property
    def unit(self) -> str | None:
        """The name of the channel's engineering unit, as the card's table configures it, or None."""
        table = self._shared.table()
        scaled = None if table is None else table.unit(self.number, 0.0)
        return None if scaled is None else scaled[1]

    def read_value(self, calibrated: bool = True) -> tuple[float, str]:
        """One conversion in the channel's engineering unit, with the unit's name; ``(volts, "V")``
        where the table gives it none."""
        volts = self.read(calibrated)
        table = self._shared.table()
        scaled = None if table is None else table.unit(self.number, volts)
        return (volts, "V") if scaled is None else scaled

    def read_raw(self) -> int:
        """One conversion as the card's 16-bit code (two's complement in the bipolar ranges)."""
        out = c_ushort()
        result = self._data_read(self._c, self.number, byref(out))
        if result:
            fail(result, "DQ76180B_AD_data_read_no_calibration")
        return out.value


class AnalogInputs(Parts[AnalogChannel]):
    """The 24 analog input channels of a card, indexed 0..23, and continuous sampling."""

    _one, _all = "channel", "analog input channels"

    #: The number of the card the channels belong to.
    card_number: int
    _shared: "_Shared"

    def __new__(cls, card_number: int, lib: "ctypes.CDLL | None" = None, base_address: int = 0) -> "AnalogInputs":
        shared = _Shared(card_number, base_address)
        self = tuple.__new__(cls, [AnalogChannel(card_number, n, shared, lib) for n in range(CHANNELS)])
        self.card_number = card_number
        self._shared = shared
        return self

    @property
    def calibration(self) -> "Table | None":
        """The card's calibration table, or None: it has none, or it is refused
        (:attr:`calibration_problem` says why)."""
        return self._shared.table()

    @property
    def calibration_problem(self) -> str | None:
        """Why the card's readings stay uncalibrated though a table was looked for ("FILE:LINE: reason")."""
        self._shared.table()
        return self._shared.problem

    def reload_calibration(self) -> "Table | None":
        """Looks the card's table up again (after a new one was written) and returns it."""
        self._shared.reset_table()
        return self._shared.table()

    @property
    def _sampling(self) -> "Sampling | None":
        return self._shared.sampling

    @_sampling.setter
    def _sampling(self, sampling: "Sampling | None") -> None:
        self._shared.sampling = sampling

    def sampling(self, mode: int = 0) -> "Sampling":
        """Starts continuous sampling of all 24 channels and returns it.

        In mode 0 every read gives each channel's latest conversion; in mode
        m (1..10) the mean of the latest block of m x 50 conversions. The
        driver has nothing to report before its first block, so the first
        read waits for it, until :func:`first_block_seconds` after the start
        ((m x 50 + 1) x 100 us, 200 us in mode 0). Starting sampling stops
        the card's sampling that ran. Use it as a context manager to stop it
        at the end::

            with card.ad.sampling(mode=5) as s:
                for values in s.every(0.1):
                    ...

        Raises :class:`ValueError` for a mode outside 0..10.
        """
        return Sampling(self, mode)


class Sampling:
    """Continuous sampling of a card's 24 channels, run by the driver (see :meth:`AnalogInputs.sampling`).

    Values come in volts, converted by each channel's range as it was when
    sampling started or was last set through this package; a stopped
    channel's value is NaN. With numpy installed they are a ``float64``
    array of 24 (``uint16`` for :meth:`read_raw`), otherwise a tuple.
    """

    def __init__(self, inputs: AnalogInputs, mode: int) -> None:
        mode = unsigned(mode, 8, "mode")
        if mode > MAX_SAMPLING_MODE:
            raise ValueError(f"mode: {mode} is outside 0..{MAX_SAMPLING_MODE}")
        #: The sampling mode, 0..10.
        self.mode = mode
        self._inputs = inputs
        self._c = inputs.card_number
        self._lib = inputs[0]._lib
        self._read_all = self._lib.DQ76180B_AD_integral_all_read
        self._codes = _Codes()
        self._ranges = [channel.range for channel in inputs]
        self._convert()
        if inputs._sampling is not None:
            inputs._sampling.stop()
        check(self._lib.DQ76180B_AD_integral_start(self._c, mode), "DQ76180B_AD_integral_start")
        # Until then the driver reports zeros, which would read as 0 V.
        self._first_block = time.monotonic() + first_block_seconds(mode)
        inputs._sampling = self
        #: True from the start until :meth:`stop`.
        self.running = True

    def __repr__(self) -> str:
        state = "running" if self.running else "stopped"
        return f"<Sampling of card {self._c} in mode {self.mode}, {state}>"

    def __enter__(self) -> "Sampling":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.stop()

    def stop(self) -> None:
        """Stops sampling (again: nothing)."""
        if not self.running:
            return
        self.running = False
        if self._inputs._sampling is self:
            self._inputs._sampling = None
        check(self._lib.DQ76180B_AD_integral_stop(self._c), "DQ76180B_AD_integral_stop")

    def _set_range(self, channel: int, code: Range) -> None:
        self._ranges[channel] = code
        self._convert()

    def _convert(self) -> None:
        # Per channel: volts per code, and whether codes are two's complement.
        scales = [float("nan") if r is Range.OFF else r.volts_per_code for r in self._ranges]
        bipolar = [r.bipolar for r in self._ranges]
        self._scales = scales
        self._bipolar = bipolar
        # The channels the card's table corrects in their ranges.
        self._table = table = self._inputs._shared.table()
        self._corrected = [] if table is None else [
            (channel, int(r)) for channel, r in enumerate(self._ranges) if r is not Range.OFF and table.applies(channel, int(r))
        ]
        numpy = _numpy()
        if numpy is not None:
            self._np_scales = numpy.array(scales)
            self._np_bipolar = numpy.array(bipolar)

    def _fetch(self) -> None:
        if self._first_block:
            while (left := self._first_block - time.monotonic()) > 0:
                time.sleep(left)
            self._first_block = 0.0
        result = self._read_all(self._c, self._codes)
        if result:
            fail(result, "DQ76180B_AD_integral_all_read")

    def read_raw(self) -> Values:
        """The 24 latest results as 16-bit codes (means in modes 1..10)."""
        self._fetch()
        numpy = _numpy()
        if numpy is not None:
            return numpy.array(self._codes, dtype=numpy.uint16)
        return tuple(self._codes)

    def read(self, calibrated: bool = True) -> Values:
        """The 24 latest results in volts, calibrated as :meth:`AnalogChannel.read` is
        (``calibrated=False``: nominal)."""
        self._fetch()
        numpy = _numpy()
        values: Any
        if numpy is not None:
            codes = numpy.array(self._codes, dtype=numpy.uint16)
            values = numpy.where(self._np_bipolar, codes.view(numpy.int16), codes) * self._np_scales
        else:
            values = [
                scale * signed(code, bipolar) for code, scale, bipolar in zip(self._codes, self._scales, self._bipolar)
            ]
        table = self._table
        if calibrated and table is not None:
            for channel, code in self._corrected:
                table._warn_if_due(channel, code)
                values[channel] = table.volts(channel, code, self._codes[channel])
        return values if numpy is not None else tuple(values)

    def every(self, interval: float, count: int | None = None) -> Iterator[Values]:
        """Yields :meth:`read` every ``interval`` seconds, ``count`` times (None: until stopped).

        The schedule is kept on the monotonic clock, so a slow loop body does
        not make later reads drift; a body slower than ``interval`` gets the
        next read at once. The first read comes one interval after the call,
        or after the driver's first block when that is later.
        """
        if not interval > 0:
            raise ValueError(f"interval: {interval} is not a positive number of seconds")
        deadline = max(time.monotonic(), self._first_block)
        taken = 0
        while self.running and (count is None or taken < count):
            deadline += interval
            pause = deadline - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            else:
                deadline -= pause  # behind schedule: start afresh from now
            if not self.running:
                return
            yield self.read()
            taken += 1
