# SPDX-License-Identifier: MIT
"""Timer/counter: two channels, each a timer, an event counter, a PWM generator or a quadrature counter."""

from __future__ import annotations

import collections
import ctypes
from ctypes import byref, c_ubyte, c_uint

from . import clib
from ._calls import READ_ITEM, CardPart, Parts, bit, check, fail, reader, unsigned
from .enums import Polarity, Quadrature, Retrigger, TcMode, TiMode, ToMode

TYPE_CHECKING = False  # no typing at run time (see _calls.py)
if TYPE_CHECKING:
    from typing import NamedTuple

__all__ = ["PWM_CLOCK_HZ", "PwmSettings", "TimerCounter", "TimerCounters"]

#: The clock whose ticks a PWM period and duty count.
PWM_CLOCK_HZ = 33_000_000

# Item numbers of DQ76180B_TC_set and DQ76180B_TC_read.
_CONTROL, _MODE, _TI_MODE, _TO_MODE, _RETRIGGER, _PRESET, _COUNT, _PULSE_WIDTH, _QUADRATURE = range(9)
# Input selectors of the input polarity functions.
_GATE, _INPUT = 0, 1


if TYPE_CHECKING:

    class _PwmFields(NamedTuple):
        period_ticks: int
        duty_ticks: int

else:
    # Not a dataclass: dataclasses (with inspect) would cost an import of the
    # package more than the rest of it.
    _PwmFields = collections.namedtuple("_PwmFields", ("period_ticks", "duty_ticks"))


class PwmSettings(_PwmFields):
    """What a PWM setup wrote, a named tuple: ``period_ticks`` and ``duty_ticks`` (clock ticks), and the frequency and duty they give."""

    __slots__ = ()

    @property
    def frequency_hz(self) -> float:
        """The output frequency."""
        return PWM_CLOCK_HZ / self.period_ticks

    @property
    def duty(self) -> float:
        """The active part of each period, 0.0..1.0."""
        return min(self.duty_ticks / self.period_ticks, 1.0)


class TimerCounter(CardPart):
    """One timer/counter channel of a card (``card.tc[0]``, ``card.tc[1]``).

    Set a channel up with :meth:`timer`, :meth:`counter`, :meth:`pwm` or
    :meth:`quadrature` (setting up does not start it), then :meth:`start`
    it, read :attr:`count`, and :meth:`stop` it. The properties read and
    write single items and the polarity bits.
    """

    __slots__ = ("_tc_read", "_count_read")

    def __init__(self, card_number: int, number: int, lib: "ctypes.CDLL | None" = None) -> None:
        super().__init__(card_number, number, lib)
        self._tc_read = self._lib.DQ76180B_TC_read
        self._count_read = reader(self._tc_read, READ_ITEM, card_number, number, _COUNT)

    # Setups -----------------------------------------------------------------

    def _setup(
        self, function: str, preset: int, ti_mode: object, to_mode: object, pulse_width: int, retrigger: object
    ) -> None:
        setup = clib.TC_Setup(
            ti_mode=TiMode.coerce(ti_mode, "ti_mode"),  # type: ignore[arg-type]
            preset=unsigned(preset, 32, "preset"),
            to_mode=ToMode.coerce(to_mode, "to_mode"),  # type: ignore[arg-type]
            pulse_width=unsigned(pulse_width, 16, "pulse_width"),
            retrigger=Retrigger.coerce(retrigger, "retrigger"),  # type: ignore[arg-type]
        )
        check(getattr(self._lib, function)(self._c, self.number, byref(setup)), function)

    def timer(
        self,
        preset_us: int,
        *,
        ti_mode: TiMode | int = TiMode.NO_GATE,
        to_mode: ToMode | int = ToMode.NONE,
        pulse_width_us: int = 0,
        retrigger: Retrigger | int = Retrigger.ONE_CYCLE,
    ) -> None:
        """Sets the channel up as a timer counting microseconds from ``preset_us``.

        The card counts up from the preset and ends a count when it passes
        0xffffffff: for an end every N us, preset 2**32 - N with
        ``retrigger=Retrigger.AUTO_RELOAD``. The To polarity is kept.
        """
        self._setup("DQ76180B_timer_set", preset_us, ti_mode, to_mode, pulse_width_us, retrigger)

    def counter(
        self,
        preset: int = 0,
        *,
        ti_mode: TiMode | int = TiMode.NO_GATE,
        to_mode: ToMode | int = ToMode.NONE,
        pulse_width_us: int = 0,
        retrigger: Retrigger | int = Retrigger.ONE_CYCLE,
    ) -> None:
        """Sets the channel up as a counter of edges on its Ti input, counting from ``preset``."""
        self._setup("DQ76180B_counter_set", preset, ti_mode, to_mode, pulse_width_us, retrigger)

    def pwm(
        self,
        frequency_hz: float | None = None,
        duty: float | None = None,
        *,
        period_ticks: int | None = None,
        duty_ticks: int | None = None,
        ti_mode: TiMode | int = TiMode.NO_GATE,
    ) -> PwmSettings:
        """Sets the channel up as a PWM generator; it makes TTL port 1 an output.

        Give ``frequency_hz`` and ``duty`` (0.0..1.0, the active part of each
        period), or ``period_ticks`` and ``duty_ticks`` in ticks of the 33 MHz
        PWM clock (period 1..65535, duty 0..65535). Frequencies are rounded to
        whole ticks; the returned :class:`PwmSettings` says what was set.
        """
        if frequency_hz is not None or duty is not None:
            if period_ticks is not None or duty_ticks is not None:
                raise TypeError("pwm: give frequency_hz and duty, or period_ticks and duty_ticks, not both")
            if frequency_hz is None or duty is None:
                raise TypeError("pwm: frequency_hz and duty go together")
            if not PWM_CLOCK_HZ / 65535.5 <= frequency_hz <= PWM_CLOCK_HZ:
                raise ValueError(
                    f"frequency_hz: {frequency_hz} is outside {PWM_CLOCK_HZ / 65535:.3f}..{PWM_CLOCK_HZ} Hz"
                )
            if not 0.0 <= duty <= 1.0:
                raise ValueError(f"duty: {duty} is outside 0.0..1.0")
            period_ticks = round(PWM_CLOCK_HZ / frequency_hz)
            duty_ticks = round(period_ticks * duty)
        elif period_ticks is None or duty_ticks is None:
            raise TypeError("pwm: give frequency_hz and duty, or period_ticks and duty_ticks")
        period = unsigned(period_ticks, 16, "period_ticks")
        if period == 0:
            raise ValueError("period_ticks: 0 produces no output; 1..65535")
        setup = clib.PWM_Setup(
            ti_mode=TiMode.coerce(ti_mode, "ti_mode"), period=period, duty=unsigned(duty_ticks, 16, "duty_ticks")
        )
        check(self._lib.DQ76180B_PWM_set(self._c, self.number, byref(setup)), "DQ76180B_PWM_set")
        return PwmSettings(setup.period, setup.duty)

    def quadrature(self, code: Quadrature | int = Quadrature.X1) -> None:
        """Sets the channel up as a quadrature counter (Ti input phase A, gate phase B).

        It makes TTL port 0 an input.
        """
        value = Quadrature.coerce(code, "code")
        check(self._lib.DQ76180B_quadrature_set(self._c, self.number, value), "DQ76180B_quadrature_set")

    def start(self) -> None:
        """Starts the channel counting."""
        check(self._lib.DQ76180B_TC_start(self._c, self.number), "DQ76180B_TC_start")

    def stop(self) -> None:
        """Stops the channel; its count stays."""
        check(self._lib.DQ76180B_TC_stop(self._c, self.number), "DQ76180B_TC_stop")

    # Items ------------------------------------------------------------------

    def _read(self, item: int) -> int:
        out = c_uint()
        result = self._tc_read(self._c, self.number, item, byref(out))
        if result:
            fail(result, "DQ76180B_TC_read")
        return out.value

    def _write(self, item: int, value: int) -> None:
        check(self._lib.DQ76180B_TC_set(self._c, self.number, item, value), "DQ76180B_TC_set")

    @property
    def count(self) -> int:
        """The current count (32 bits). Setting it loads a count and keeps the preset."""
        return self._count_read()

    @count.setter
    def count(self, value: int) -> None:
        self._write(_COUNT, unsigned(value, 32, "count"))

    @property
    def running(self) -> bool:
        """True while the channel counts (the control item)."""
        return bool(self._read(_CONTROL) & 1)

    @running.setter
    def running(self, value: bool) -> None:
        self._write(_CONTROL, 1 if value else 0)

    @property
    def mode(self) -> TcMode | int:
        """The mode register (an unknown value stays an int)."""
        return TcMode.decode(self._read(_MODE))

    @mode.setter
    def mode(self, value: TcMode | int) -> None:
        self._write(_MODE, unsigned(value, 16, "mode"))

    @property
    def ti_mode(self) -> TiMode | int:
        """The gate mode. Setting it keeps both input polarities."""
        return TiMode.decode(self._read(_TI_MODE))

    @ti_mode.setter
    def ti_mode(self, value: TiMode | int) -> None:
        code = TiMode.coerce(value, "ti_mode")
        # The item is the whole input control register: keep the polarity bits.
        self._write(_TI_MODE, code | self.gate_polarity << 2 | self.input_polarity << 3)

    @property
    def to_mode(self) -> ToMode | int:
        """The output mode. Setting it keeps the output polarity."""
        return ToMode.decode(self._read(_TO_MODE))

    @to_mode.setter
    def to_mode(self, value: ToMode | int) -> None:
        code = ToMode.coerce(value, "to_mode")
        self._write(_TO_MODE, code | self.output_polarity << 3)

    @property
    def retrigger(self) -> Retrigger | int:
        """One cycle or auto reload."""
        return Retrigger.decode(self._read(_RETRIGGER))

    @retrigger.setter
    def retrigger(self, value: Retrigger | int) -> None:
        self._write(_RETRIGGER, Retrigger.coerce(value, "retrigger"))

    @property
    def preset(self) -> int:
        """The preset (32 bits; in PWM mode period << 16 | duty). Setting it does not load the count."""
        return self._read(_PRESET)

    @preset.setter
    def preset(self, value: int) -> None:
        self._write(_PRESET, unsigned(value, 32, "preset"))

    @property
    def pulse_width(self) -> int:
        """The output pulse width in microseconds (16 bits)."""
        return self._read(_PULSE_WIDTH)

    @pulse_width.setter
    def pulse_width(self, value: int) -> None:
        self._write(_PULSE_WIDTH, unsigned(value, 16, "pulse_width"))

    @property
    def quadrature_code(self) -> Quadrature | int:
        """The quadrature code register."""
        return Quadrature.decode(self._read(_QUADRATURE))

    @quadrature_code.setter
    def quadrature_code(self, value: Quadrature | int) -> None:
        self._write(_QUADRATURE, Quadrature.coerce(value, "quadrature_code"))

    # Polarities -------------------------------------------------------------

    def _input_polarity(self, selector: int) -> Polarity:
        out = c_ubyte()
        check(
            self._lib.DQ76180B_TC_input_polarity_read(self._c, self.number, selector, byref(out)),
            "DQ76180B_TC_input_polarity_read",
        )
        return Polarity(out.value)

    def _set_input_polarity(self, selector: int, value: Polarity | int) -> None:
        check(
            self._lib.DQ76180B_TC_input_polarity_set(
                self._c, self.number, selector, bit(Polarity.coerce(value, "polarity"), "polarity")
            ),
            "DQ76180B_TC_input_polarity_set",
        )

    @property
    def gate_polarity(self) -> Polarity:
        """Polarity of the Ti gate (NORMAL: active high)."""
        return self._input_polarity(_GATE)

    @gate_polarity.setter
    def gate_polarity(self, value: Polarity | int) -> None:
        self._set_input_polarity(_GATE, value)

    @property
    def input_polarity(self) -> Polarity:
        """Polarity of the Ti input (NORMAL: counts rising edges)."""
        return self._input_polarity(_INPUT)

    @input_polarity.setter
    def input_polarity(self, value: Polarity | int) -> None:
        self._set_input_polarity(_INPUT, value)

    @property
    def output_polarity(self) -> Polarity:
        """Polarity of the To output (INVERTED: active low)."""
        out = c_ubyte()
        check(
            self._lib.DQ76180B_TC_output_polarity_read(self._c, self.number, byref(out)),
            "DQ76180B_TC_output_polarity_read",
        )
        return Polarity(out.value)

    @output_polarity.setter
    def output_polarity(self, value: Polarity | int) -> None:
        code = Polarity.coerce(value, "polarity")
        check(
            self._lib.DQ76180B_TC_output_polarity_set(self._c, self.number, code), "DQ76180B_TC_output_polarity_set"
        )


class TimerCounters(Parts[TimerCounter]):
    """The two timer/counter channels of a card, indexed 0 and 1."""

    _one, _all = "channel", "timer/counter channels"

    def __new__(cls, card_number: int, lib: "ctypes.CDLL | None" = None) -> "TimerCounters":
        return tuple.__new__(cls, (TimerCounter(card_number, 0, lib), TimerCounter(card_number, 1, lib)))
