# SPDX-License-Identifier: MIT
"""Analog input through the object API: ranges, single reads and continuous sampling."""

import math

import pytest

import dq76180b
from dq76180b import DQ76180BError, NotAvailableError, Range, analog
from dq76180b._arrays import NO_NUMPY_ENV, numpy as installed_numpy
from dq76180b.sim import Window

CONFIGURATION = 128  # word register of channel 0, 2 bytes per channel
# Range bits 3-2 and the enable bit of the configuration register, per range.
RANGE_BITS = {
    Range.UNIPOLAR_5V: 0x8008,
    Range.BIPOLAR_5V: 0x8000,
    Range.UNIPOLAR_10V: 0x800C,
    Range.BIPOLAR_10V: 0x8004,
    Range.OFF: 0x0000,
}
SAMPLE_PERIOD = 100e-6  # the driver samples every channel this often
numpy = installed_numpy()


def settle(sim):
    """Lets the simulated converters finish a conversion of the present signals."""
    sim.advance(20e-6)


class SimulatedTime:
    """The package's clock and sleep on the simulator's manual clock: waits take no real time."""

    def __init__(self, sim):
        self.sim = sim

    def monotonic(self):
        return self.sim.now()

    def sleep(self, seconds):
        self.sim.advance(nanoseconds=max(1, math.ceil(seconds * 1e9)))


@pytest.fixture
def simulated_time(dq76180b_sim, monkeypatch):
    monkeypatch.setattr(analog, "time", SimulatedTime(dq76180b_sim))


@pytest.mark.parametrize("channel", [0, 5, 23])
@pytest.mark.parametrize("wanted", list(Range))
def test_range_reaches_the_configuration_register_and_reads_back(dq76180b_card, dq76180b_sim, channel, wanted):
    dq76180b_card.ad[channel].range = wanted
    word = dq76180b_sim.card(0).peek(Window.BASE, 2, CONFIGURATION + 2 * channel)
    assert word & 0x800C == RANGE_BITS[wanted]
    assert dq76180b_card.ad[channel].range is wanted


@pytest.mark.parametrize(
    "name, wanted",
    [("+-10V", Range.BIPOLAR_10V), ("0..5v", Range.UNIPOLAR_5V), ("off", Range.OFF), (" +-5V ", Range.BIPOLAR_5V)],
)
def test_range_accepts_its_readable_name(dq76180b_card, name, wanted):
    dq76180b_card.ad[3].range = name
    assert dq76180b_card.ad[3].range is wanted


@pytest.mark.parametrize(
    "wanted, volts, code",
    [
        (Range.UNIPOLAR_5V, 2.5, 0x8000),
        (Range.BIPOLAR_5V, -2.5, 0xC000),
        (Range.UNIPOLAR_10V, 7.5, 0xC000),
        (Range.BIPOLAR_10V, 5.0, 0x4000),
        (Range.BIPOLAR_10V, -10.0, 0x8000),
    ],
)
def test_single_read_gives_volts_and_the_raw_code(dq76180b_card, dq76180b_sim, wanted, volts, code):
    dq76180b_card.ad[9].range = wanted
    dq76180b_sim.card(0).set_dc(9, volts)
    settle(dq76180b_sim)
    assert dq76180b_card.ad[9].read() == pytest.approx(volts, abs=wanted.volts_per_code)
    settle(dq76180b_sim)
    assert dq76180b_card.ad[9].read_raw() == code


def test_stopped_channel_is_not_available(dq76180b_card):
    dq76180b_card.ad[2].range = Range.OFF
    with pytest.raises(NotAvailableError) as raised:
        dq76180b_card.ad[2].read()
    assert raised.value.name == "ERR_NOT_AVAILABLE"


def test_conversion_that_never_comes_times_out(dq76180b_card, dq76180b_sim):
    dq76180b_sim.card(0).hold_data_ready(1)  # channels 8-15
    with pytest.raises(TimeoutError) as raised:
        dq76180b_card.ad[8].read()
    assert isinstance(raised.value, dq76180b.ConversionTimeoutError)
    assert raised.value.code == -305


LEVELS = {0: 2.5, 1: -2.5, 7: 9.0, 12: -7.25, 23: 0.5}
RANGES = {1: Range.BIPOLAR_5V, 7: Range.UNIPOLAR_10V, 12: Range.BIPOLAR_10V, 23: Range.UNIPOLAR_5V}


def prepare_levels(card, sim):
    for channel in range(24):
        sim.card(0).set_dc(channel, LEVELS.get(channel, 0.0))
    for channel, wanted in RANGES.items():
        card.ad[channel].range = wanted
    card.ad[4].range = Range.OFF


def check_values(values, wanted_type):
    assert isinstance(values, wanted_type)
    assert len(values) == 24
    for channel in range(24):
        if channel == 4:
            assert math.isnan(values[channel])
            continue
        wanted = RANGES.get(channel, Range.BIPOLAR_10V)
        assert values[channel] == pytest.approx(LEVELS.get(channel, 0.0), abs=wanted.volts_per_code)


def array_type():
    return numpy.ndarray if numpy is not None else tuple


def test_values_are_arrays_exactly_when_numpy_is_there_and_not_hidden():
    import os

    hidden = bool(os.environ.get(NO_NUMPY_ENV))
    assert dq76180b.uses_numpy is (not hidden and numpy is not None)


# The driver reports 0 until its first block is complete: the first read
# waits for it, (m x 50 + 1) cycles, and no longer.
@pytest.mark.parametrize("mode, first_block", [(0, 200e-6), (1, 5.1e-3), (5, 25.1e-3), (10, 50.1e-3)])
def test_sampling_gives_the_dc_levels_of_all_channels_in_volts_from_the_first_read(
    dq76180b_card, dq76180b_sim, simulated_time, mode, first_block
):
    prepare_levels(dq76180b_card, dq76180b_sim)
    with dq76180b_card.ad.sampling(mode=mode) as sampling:
        assert dq76180b_sim.card(0).sampling_mode == mode
        started = dq76180b_sim.now()
        check_values(sampling.read(), array_type())
        assert dq76180b_sim.now() - started == pytest.approx(first_block, abs=1e-6)
        raw = sampling.read_raw()
        assert isinstance(raw, array_type())
        assert raw[0] == 0x2000  # 2.5 V in +-10 V
    assert dq76180b_sim.card(0).sampling_mode is None
    assert not sampling.running


def test_every_yields_values_on_schedule_until_the_count(dq76180b_card, dq76180b_sim):
    prepare_levels(dq76180b_card, dq76180b_sim)
    dq76180b_sim.set_real_time_clock(True)
    with dq76180b_card.ad.sampling(mode=1) as sampling:
        seen = list(sampling.every(0.02, count=3))
    assert len(seen) == 3
    check_values(seen[-1], array_type())


def test_every_after_a_slow_body_reads_at_once_then_keeps_its_interval(dq76180b_card, dq76180b_sim, simulated_time):
    times = []
    with dq76180b_card.ad.sampling(mode=0) as sampling:
        for _ in sampling.every(0.010, count=5):
            times.append(dq76180b_sim.now())
            if len(times) == 2:
                dq76180b_sim.advance(0.035)  # the body takes three and a half intervals
    gaps = [later - earlier for earlier, later in zip(times, times[1:])]
    assert gaps == pytest.approx([0.010, 0.035, 0.010, 0.010], abs=1e-6)


# Codes in volts exactly as the card means them: 65536 steps per span, the
# bipolar ranges' codes two's complement (0x8000 the lowest voltage).
CODES = [
    (Range.BIPOLAR_10V, 0x8000, -10.0),
    (Range.BIPOLAR_10V, 0x7FFF, 10.0 - 20.0 / 65536),
    (Range.BIPOLAR_10V, 0x4000, 5.0),
    (Range.BIPOLAR_5V, 0xFFFF, -10.0 / 65536),
    (Range.BIPOLAR_5V, 0x8000, -5.0),
    (Range.UNIPOLAR_5V, 0x8000, 2.5),
    (Range.UNIPOLAR_10V, 0xFFFF, 10.0 - 10.0 / 65536),
    (Range.UNIPOLAR_10V, 0x0000, 0.0),
]


@pytest.mark.parametrize("wanted, code, volts", CODES)
def test_sampled_codes_are_exact_volts_of_their_range(dq76180b_card, dq76180b_sim, simulated_time, wanted, code, volts):
    dq76180b_card.ad[6].range = wanted
    dq76180b_sim.card(0).force_sampling_results([code if channel == 6 else 0 for channel in range(24)])
    with dq76180b_card.ad.sampling(mode=0) as sampling:
        assert sampling.read_raw()[6] == code
        assert sampling.read()[6] == volts
    assert wanted.volts(code) == volts


def test_new_sampling_stops_the_one_that_ran(dq76180b_card, dq76180b_sim):
    first = dq76180b_card.ad.sampling(mode=1)
    with dq76180b_card.ad.sampling(mode=5) as second:
        assert not first.running and second.running
        first.stop()  # already stopped: it must not stop the second
        assert dq76180b_sim.card(0).sampling_mode == 5
    assert dq76180b_sim.card(0).sampling_mode is None


def test_range_set_while_sampling_converts_later_values_by_it(dq76180b_card, dq76180b_sim):
    prepare_levels(dq76180b_card, dq76180b_sim)
    with dq76180b_card.ad.sampling(mode=0) as sampling:
        dq76180b_card.ad[0].range = Range.UNIPOLAR_5V
        dq76180b_sim.advance(SAMPLE_PERIOD * 2)
        assert sampling.read()[0] == pytest.approx(2.5, abs=Range.UNIPOLAR_5V.volts_per_code)


@pytest.mark.parametrize("mode", [11, -1, 255])
def test_sampling_mode_out_of_range_is_refused_before_any_request(dq76180b_card, dq76180b_sim, mode):
    before = dq76180b_sim.request_count()
    with pytest.raises(ValueError) as raised:
        dq76180b_card.ad.sampling(mode=mode)
    assert not isinstance(raised.value, DQ76180BError)  # the package's own refusal, not the library's
    assert dq76180b_sim.request_count() == before
    assert dq76180b_sim.card(0).sampling_mode is None


def test_range_code_that_is_no_range_is_refused_before_any_request(dq76180b_card, dq76180b_sim):
    before = dq76180b_sim.request_count()
    with pytest.raises(ValueError) as raised:
        dq76180b_card.ad[0].range = 4
    assert not isinstance(raised.value, DQ76180BError)
    assert dq76180b_sim.request_count() == before

