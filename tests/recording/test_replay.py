# SPDX-License-Identifier: MIT
"""dq76180b-sim --replay: a recorded run fed back as the card's samples."""
import os
import subprocess

import pytest

LAUNCHER = os.environ["DQ76180B_LAUNCHER"]
TOOL = os.environ["DQ76180B_TOOL"]
FORMATS = ["csv"] + (["hdf5"] if os.environ.get("DQ76180B_HDF5") == "1" else [])
BOUND = 30
# A moving signal on one channel, a level on another in a range of its own.
SIGNALS = ["--set", "card0.ad3=sine,3,1,2", "--set", "card0.ad5=dc,4.2"]
STREAM = ["ad", "stream", "--mode", "1", "--channels", "3,5", "--samples", "25", "--interval", "10ms"]


def sim(*args, check=True):
    done = subprocess.run([LAUNCHER, *args], capture_output=True, text=True, timeout=BOUND)
    if check:
        assert done.returncode == 0, done.stderr
    return done


def csv_rows(path):
    lines = [line for line in path.read_text().splitlines() if not line.startswith("#")]
    return [line.split(",")[1:] for line in lines[1:]]


def recorded_rows(path, raw):
    if path.suffix == ".csv":
        return csv_rows(path)
    import h5py
    with h5py.File(path, "r") as f:
        samples = f["samples"][:]
    names = ["ch3_raw", "ch5_raw"] if raw else ["ch3", "ch5"]
    return [[str(int(row[n])) if raw else f"{row[n]:.6f}" for n in names] for row in samples]


def record(tmp_path, file_format, raw):
    path = tmp_path / f"rec.{'h5' if file_format == 'hdf5' else 'csv'}"
    sim(*SIGNALS, TOOL, *STREAM, *(["--raw"] if raw else []), "--format", file_format, "-o", str(path))
    return path


@pytest.mark.parametrize("file_format", FORMATS)
@pytest.mark.parametrize("raw", [True, False], ids=["codes", "volts"])
def test_manual_clock_replays_code_for_code(tmp_path, file_format, raw):
    recording = record(tmp_path, file_format, raw)
    replayed = tmp_path / "replayed.csv"
    # Recorded volts become the codes of the channel's range again. The
    # replay's own signals differ: only the recording shows.
    sim("--set", "clock=manual", "--set", "card0.ad5=dc,0", "--replay", str(recording), TOOL, *STREAM,
        *(["--raw"] if raw else []), "-o", str(replayed))
    expected = recorded_rows(recording, raw)
    assert len(expected) == 25
    assert csv_rows(replayed) == expected


@pytest.mark.parametrize("file_format", FORMATS)
def test_real_clock_replays_the_rows_in_order_faster(tmp_path, file_format):
    recording = record(tmp_path, file_format, True)
    replayed = tmp_path / "replayed.csv"
    sim("--replay", str(recording), "--replay-speed", "1000", TOOL, *STREAM, "--raw", "-o", str(replayed))
    expected = recorded_rows(recording, True)
    rows = csv_rows(replayed)
    # The first row at the first read; at 1000 times the speed the 0.24 s
    # of the recording are over by the second read, 10 ms later.
    assert rows[0] == expected[0]
    assert all(row == expected[-1] for row in rows[1:])


def test_refusals_name_the_file_and_the_reason(tmp_path):
    (tmp_path / "other.csv").write_text("time,value\n0,1\n")
    (tmp_path / "wide.csv").write_text("# dq76180b ad stream\n# card: 0\nmonotonic_s,ch3,ch24\n0,1,2\n")
    (tmp_path / "torn.csv").write_text("# dq76180b ad stream\nmonotonic_s,ch3_raw\n0,17\n0.1,\n")
    (tmp_path / "card3.csv").write_text("# dq76180b ad stream\n# card: 3\nmonotonic_s,ch3\n0,1\n")
    cases = {
        "other.csv": "not a recording of dq76180b ad stream",
        "wide.csv": "column 'ch24': the card has no channel 24 (its channels are 0 to 23)",
        "torn.csv": "line 4: not a row of 2 numbers (codes 0 to 65535)",
        "card3.csv": "recorded on card 3, which the set-up lacks (cards 0)",
        "missing.csv": "No such file or directory",
    }
    if "hdf5" in FORMATS:
        import h5py
        with h5py.File(tmp_path / "v2.h5", "w") as f:
            f.create_dataset("samples", data=[1.0]).attrs["format_version"] = 2
        cases["v2.h5"] = "format version 2, and this simulator replays version 1"
    for name, reason in cases.items():
        done = sim("--replay", str(tmp_path / name), TOOL, "ad", "stream", "--mode", "1", "--samples", "1",
                   "-o", str(tmp_path / "out.csv"), check=False)
        assert done.returncode == 125, name
        assert reason in done.stderr, name
        # Refused before the program ran: nothing written.
        assert not (tmp_path / "out.csv").exists(), name
