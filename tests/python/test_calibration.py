# SPDX-License-Identifier: MIT
"""Calibrated readings: the card's table applied by default, on a simulated card with a gain and
offset error, and tables that are refused, past due or give a unit."""

import statistics
import warnings

import pytest

import dq76180b
from dq76180b import Range, analog
from dq76180b.calibration import CalibrationDueWarning, CalibrationWarning

CHANNEL = 3
GAIN, OFFSET = 1.01, 0.020  # the simulated front end's error
RANGES = [Range.UNIPOLAR_5V, Range.BIPOLAR_5V, Range.UNIPOLAR_10V, Range.BIPOLAR_10V]


def table_text(entries, card=0, base=0xE000, date="2027-01-03", due="2099-01-01", extra=""):
    """A card's table: entries of (range, [c0, c1])."""
    text = f"format = 1\ncard = {card}\nbase_address = 0x{base:x}\n"
    for range_, coefficients in entries:
        text += (f'[[entry]]\nchannel = {CHANNEL}\nrange = "{range_._label}"\ncoefficients = {list(coefficients)}\n'
                 f'date = {date}\ndue = {due}\nreference = "calibrator SN 1234"\nby = "test"\n')
    return text + extra


@pytest.fixture
def table_file(tmp_path, monkeypatch):
    """Where card 0's table is looked for, the user's directory being tmp_path."""
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    path = tmp_path / "dq76180b" / "calibration" / "card0.toml"
    path.parent.mkdir(parents=True)
    return path


def set_level(sim, volts):
    """The level on the channel, and a conversion of it made (none of the level before is left)."""
    sim.card(0).set_dc(CHANNEL, volts)
    sim.advance(20e-6)


def mean_volts(channel, conversions=64):
    return statistics.fmean(channel.read(calibrated=False) for _ in range(conversions))


def test_two_points_bring_every_range_within_one_step_of_the_true_level(dq76180b_sim, table_file):
    simulated = dq76180b_sim.card(0)
    entries = []
    with dq76180b.open(quiet=True) as cards:
        channel = cards[0].ad[CHANNEL]
        assert channel.calibration is None and cards[0].ad.calibration_problem is None
        # The two-point calibration: references at 10 % and 90 % of each range, the
        # means of 64 conversions, dithered by one step of noise.
        for range_ in RANGES:
            channel.range = range_
            low, high = range_.limits
            step = range_.volts_per_code
            simulated.set_ad_error(CHANNEL, GAIN, OFFSET, noise=step)
            references = [low + 0.1 * (high - low), low + 0.9 * (high - low)]
            measured = []
            for reference in references:
                set_level(dq76180b_sim, reference)
                measured.append(mean_volts(channel))
            gain = (references[1] - references[0]) / (measured[1] - measured[0])
            entries.append((range_, [references[0] - gain * measured[0], gain]))
    table_file.write_text(table_text(entries))

    with dq76180b.open(quiet=True) as cards:
        channel = cards[0].ad[CHANNEL]
        for range_ in RANGES:
            channel.range = range_
            simulated.set_ad_error(CHANNEL, GAIN, OFFSET)
            low, high = range_.limits
            step = range_.volts_per_code
            assert channel.calibration.date == "2027-01-03"
            # Across the range, as far as the erring front end keeps inside it.
            top = (high - OFFSET) / GAIN - 2 * step
            bottom = max(low, (low - OFFSET) / GAIN + 2 * step)
            for i in range(11):
                level = bottom + i * (top - bottom) / 10
                set_level(dq76180b_sim, level)
                assert abs(channel.read() - level) <= step, (range_, level)
                raw = channel.read(calibrated=False)
                assert raw == pytest.approx(range_.volts(channel.read_raw()))
                assert abs(raw - (OFFSET + GAIN * level)) <= step / 2, "the uncalibrated reading shows the error"
            set_level(dq76180b_sim, (top + bottom) / 2)
            with cards[0].ad.sampling(0) as sampling:
                dq76180b_sim.advance(analog.first_block_seconds(0))
                assert abs(sampling.read()[CHANNEL] - (top + bottom) / 2) <= step
                assert abs(sampling.read(calibrated=False)[CHANNEL] - (OFFSET + GAIN * (top + bottom) / 2)) <= step
        assert cards[0].ad.calibration.path == str(table_file)


def test_an_entry_past_due_still_applies_and_warns_once(dq76180b_sim, dq76180b_card, table_file):
    table_file.write_text(table_text([(Range.BIPOLAR_10V, [0.5, 1.0])], date="2026-01-02", due="2027-01-02"))
    dq76180b_sim.card(0).set_dc(CHANNEL, 1.0)
    channel = dq76180b_card.ad[CHANNEL]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        volts = [channel.read() for _ in range(3)]
    assert volts == [pytest.approx(1.5, abs=1e-3)] * 3
    due = [w for w in caught if issubclass(w.category, CalibrationDueWarning)]
    assert len(due) == 1 and "due for calibration on 2027-01-02" in str(due[0].message), caught
    assert channel.calibration.due == "2027-01-02"
    channel.range = Range.UNIPOLAR_10V
    assert channel.calibration is None and channel.read() == channel.read(calibrated=False), "no entry: nominal"


@pytest.mark.parametrize("text, reason", [
    (table_text([(Range.BIPOLAR_10V, [0.5, 1.0])], card=3), "card0.toml:2:"),
    (table_text([(Range.BIPOLAR_10V, [0.5, 1.0])], base=0xE200), "card0.toml:3:"),
    (table_text([(Range.BIPOLAR_10V, [0.5, 1.0])])[:-25], "card0.toml:"),
    (table_text([(Range.BIPOLAR_10V, ["x", 1.0])]), "card0.toml:7:"),
])
def test_a_refused_table_leaves_readings_uncalibrated_and_says_why(dq76180b_sim, dq76180b_card, table_file,
                                                                   text, reason):
    table_file.write_text(text)
    dq76180b_sim.card(0).set_dc(CHANNEL, 1.0)
    with pytest.warns(CalibrationWarning, match="readings of card 0 stay uncalibrated"):
        volts = dq76180b_card.ad[CHANNEL].read()
    assert volts == pytest.approx(1.0, abs=1e-3)
    assert dq76180b_card.ad.calibration is None
    assert reason in dq76180b_card.ad.calibration_problem


def test_a_unit_scales_the_calibrated_volts(dq76180b_sim, dq76180b_card, table_file):
    unit = f'[[unit]]\nchannel = {CHANNEL}\nname = "bar"\npoints = [[0.4, 0.0], [2.0, 10.0]]\n'
    table_file.write_text(table_text([(Range.BIPOLAR_10V, [0.1, 1.0])], extra=unit))
    dq76180b_sim.card(0).set_dc(CHANNEL, 1.1)  # 1.2 V calibrated
    channel = dq76180b_card.ad[CHANNEL]
    assert channel.unit == "bar" and dq76180b_card.ad[CHANNEL + 1].unit is None
    value, name = channel.read_value()
    assert name == "bar" and value == pytest.approx(5.0, abs=1e-3)
    assert dq76180b_card.ad[CHANNEL + 1].read_value()[1] == "V"
