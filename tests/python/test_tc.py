# SPDX-License-Identifier: MIT
"""Timer/counter channels through the object API, checked against the simulated card."""

import pytest

from dq76180b import PWM_CLOCK_HZ, DQ76180BError, Direction, Polarity, Quadrature, Retrigger, TcMode, TiMode, ToMode
from dq76180b.sim import Window

MODE, INPUT_CONTROL, OUTPUT_CONTROL, RETRIGGER, PRESET_LOW, PRESET_HIGH, PULSE_WIDTH, QUADRATURE = (
    2, 4, 6, 8, 10, 12, 18, 20)


def register(sim, channel, offset):
    return sim.card(0).peek(Window.BASE, 2, 32 * channel + offset)


@pytest.mark.parametrize("channel", [0, 1])
def test_timer_setup_writes_the_channel_and_counts_microseconds_once_started(dq76180b_card, dq76180b_sim, channel):
    tc = dq76180b_card.tc[channel]
    tc.timer(preset_us=100_000, to_mode=ToMode.TOGGLE, pulse_width_us=7, retrigger=Retrigger.AUTO_RELOAD)
    assert register(dq76180b_sim, channel, MODE) == TcMode.TIMER
    assert register(dq76180b_sim, channel, PRESET_HIGH) << 16 | register(dq76180b_sim, channel, PRESET_LOW) == 100_000
    assert register(dq76180b_sim, channel, OUTPUT_CONTROL) & 7 == ToMode.TOGGLE
    assert (tc.mode, tc.to_mode, tc.retrigger, tc.preset, tc.pulse_width) == (
        TcMode.TIMER, ToMode.TOGGLE, Retrigger.AUTO_RELOAD, 100_000, 7)
    assert tc.count == 100_000 and not tc.running
    tc.start()
    assert tc.running
    dq76180b_sim.advance(0.000250)
    assert tc.count == dq76180b_sim.card(0).tc_count(channel) == 100_250
    tc.stop()
    dq76180b_sim.advance(0.001)
    assert tc.count == 100_250


def test_counter_counts_edges_of_its_input_line(dq76180b_card, dq76180b_sim):
    tc = dq76180b_card.tc[0]
    dq76180b_sim.card(0).set_loopback(False)
    tc.counter(preset=5)
    tc.start()
    for _ in range(3):  # channel 0 counts on port 0 line 2
        dq76180b_sim.card(0).set_ttl_inputs(0, 0x04)
        dq76180b_sim.card(0).set_ttl_inputs(0, 0x00)
    assert tc.mode is TcMode.COUNTER
    assert tc.count == 8


def test_count_can_be_loaded_without_changing_the_preset(dq76180b_card):
    tc = dq76180b_card.tc[1]
    tc.timer(preset_us=100)
    tc.count = 5
    assert (tc.count, tc.preset) == (5, 100)


@pytest.mark.parametrize(
    "arguments, period, duty",
    [
        ({"frequency_hz": 1000, "duty": 0.25}, 33_000, 8_250),
        ({"frequency_hz": 33_000_000, "duty": 1.0}, 1, 1),
        ({"period_ticks": 65535, "duty_ticks": 32767}, 65535, 32767),
    ],
)
def test_pwm_writes_period_and_duty_in_clock_ticks_and_drives_port_1(
    dq76180b_card, dq76180b_sim, arguments, period, duty
):
    settings = dq76180b_card.tc[1].pwm(**arguments)
    assert (settings.period_ticks, settings.duty_ticks) == (period, duty)
    assert settings.frequency_hz == pytest.approx(PWM_CLOCK_HZ / period)
    assert register(dq76180b_sim, 1, PRESET_HIGH) == period
    assert register(dq76180b_sim, 1, PRESET_LOW) == duty
    assert dq76180b_card.tc[1].mode is TcMode.PWM
    assert dq76180b_card.ttl[1].direction is Direction.OUTPUT


def test_pwm_output_is_active_for_the_duty_part_of_each_period(dq76180b_card, dq76180b_sim):
    dq76180b_card.tc[0].pwm(frequency_hz=1000, duty=0.25)  # 1 ms period, output on port 1 line 0
    dq76180b_card.tc[0].start()
    dq76180b_sim.advance(0.0001)
    assert dq76180b_sim.card(0).ttl_lines(1) & 1 == 1
    dq76180b_sim.advance(0.0003)
    assert dq76180b_sim.card(0).ttl_lines(1) & 1 == 0


@pytest.mark.parametrize("code", list(Quadrature))
def test_quadrature_setup_selects_the_code_and_makes_port_0_an_input(dq76180b_card, dq76180b_sim, code):
    dq76180b_card.ttl[0].direction = Direction.OUTPUT
    dq76180b_card.tc[0].quadrature(code)
    assert register(dq76180b_sim, 0, QUADRATURE) == code
    assert dq76180b_card.tc[0].quadrature_code is code
    assert dq76180b_card.tc[0].mode is TcMode.QUADRATURE
    assert dq76180b_card.ttl[0].direction is Direction.INPUT


@pytest.mark.parametrize("name, bit_", [("gate_polarity", 2), ("input_polarity", 3)])
def test_input_polarities_are_their_bits_of_the_input_control(dq76180b_card, dq76180b_sim, name, bit_):
    tc = dq76180b_card.tc[1]
    setattr(tc, name, Polarity.INVERTED)
    assert register(dq76180b_sim, 1, INPUT_CONTROL) == 1 << bit_
    assert getattr(tc, name) is Polarity.INVERTED
    setattr(tc, name, Polarity.NORMAL)
    assert register(dq76180b_sim, 1, INPUT_CONTROL) == 0


def test_output_polarity_is_bit_3_of_the_output_control(dq76180b_card, dq76180b_sim):
    dq76180b_card.tc[0].output_polarity = Polarity.INVERTED
    assert register(dq76180b_sim, 0, OUTPUT_CONTROL) == 8
    assert dq76180b_card.tc[0].output_polarity is Polarity.INVERTED


def test_setting_ti_and_to_modes_keeps_the_polarities(dq76180b_card, dq76180b_sim):
    tc = dq76180b_card.tc[0]
    tc.gate_polarity = tc.input_polarity = tc.output_polarity = Polarity.INVERTED
    tc.ti_mode = TiMode.EDGE_START
    tc.to_mode = ToMode.LEVEL
    assert register(dq76180b_sim, 0, INPUT_CONTROL) == 0x0E
    assert register(dq76180b_sim, 0, OUTPUT_CONTROL) == 0x0A
    assert (tc.ti_mode, tc.to_mode) == (TiMode.EDGE_START, ToMode.LEVEL)


@pytest.mark.parametrize(
    "action, error",
    [
        (lambda tc: tc.timer(preset_us=1 << 32), ValueError),
        (lambda tc: tc.timer(preset_us=-1), ValueError),
        (lambda tc: tc.timer(preset_us=0, pulse_width_us=65536), ValueError),
        (lambda tc: tc.timer(preset_us=0, to_mode=8), ValueError),
        (lambda tc: tc.counter(ti_mode=3), ValueError),
        (lambda tc: tc.pwm(frequency_hz=500, duty=0.5), ValueError),  # period above 65535 ticks
        (lambda tc: tc.pwm(frequency_hz=1000, duty=1.5), ValueError),
        (lambda tc: tc.pwm(frequency_hz=1000, duty=1.001), ValueError),  # one tick above the period
        (lambda tc: tc.pwm(frequency_hz=1000, duty=-0.001), ValueError),
        (lambda tc: tc.pwm(frequency_hz=1000, duty=float("nan")), ValueError),
        (lambda tc: tc.pwm(period_ticks=0, duty_ticks=0), ValueError),
        (lambda tc: tc.pwm(period_ticks=100, duty_ticks=65536), ValueError),
        (lambda tc: tc.pwm(frequency_hz=1000), TypeError),
        (lambda tc: tc.quadrature(3), ValueError),
        (lambda tc: setattr(tc, "count", 1 << 32), ValueError),
        (lambda tc: setattr(tc, "pulse_width", 1 << 16), ValueError),
        (lambda tc: setattr(tc, "output_polarity", 2), ValueError),
    ],
)
def test_values_the_c_call_would_cut_are_refused_before_any_request(dq76180b_card, dq76180b_sim, action, error):
    before = dq76180b_sim.request_count()
    with pytest.raises(error) as raised:
        action(dq76180b_card.tc[0])
    assert not isinstance(raised.value, DQ76180BError)  # the package's own refusal, not the library's
    assert dq76180b_sim.request_count() == before
