# SPDX-License-Identifier: MIT
"""`ad stream --format hdf5` on the simulator, read back with h5py."""
import os
import resource
import signal
import subprocess
import time
from pathlib import Path

import h5py
import pytest

LAUNCHER = os.environ["DQ76180B_LAUNCHER"]
TOOL = os.environ["DQ76180B_TOOL"]
BOUND = 30.0
LSB_10V = 20.0 / 65536
DC = ["--set", "card0.ad0=dc,2.5", "--set", "card0.ad3=dc,-1.25"]


def stream_command(*args):
    return [LAUNCHER, *DC, TOOL, "ad", "stream", "--mode", "1", "--channels", "0,3", *args]


def run(*args, **kwargs):
    return subprocess.run(stream_command(*args), capture_output=True, text=True, timeout=BOUND, **kwargs)


def wait_for(condition, what):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    pytest.fail(f"timed out waiting for {what}")


def check_rows(samples, first_sample=0):
    """Rows numbered on from first_sample, in time order, at the DC levels."""
    assert list(samples["sample"]) == list(range(first_sample, first_sample + len(samples)))
    assert all(later > earlier for earlier, later in zip(samples["monotonic_s"], samples["monotonic_s"][1:]))
    assert all(abs(volts - 2.5) <= LSB_10V for volts in samples["ch0"])
    assert all(abs(volts + 1.25) <= LSB_10V for volts in samples["ch3"])


@pytest.mark.parametrize("raw", [False, True], ids=["volts", "raw"])
def test_one_dataset_with_the_run_in_its_attributes(tmp_path, raw):
    path = tmp_path / "run.h5"
    done = run("--samples", "5", "--interval", "5ms", "--format", "hdf5", "-o", str(path), *(["--raw"] if raw else []))
    assert done.returncode == 0, done.stderr
    with h5py.File(path, "r") as f:
        assert list(f) == ["samples"]
        samples = f["samples"]
        expected = ["sample", "monotonic_s", "realtime_s", "ch0", "ch3"] + (["ch0_raw", "ch3_raw"] if raw else [])
        assert list(samples.dtype.names) == expected
        assert samples.chunks is not None and samples.maxshape == (None,)
        rows = samples[:]
        check_rows(rows)
        if raw:
            # Codes of +-10V: 32768 codes a 10 V.
            assert [round(v * 32768 / 10) for v in rows["ch0"]] == [int(c) for c in rows["ch0_raw"]]
        attrs = dict(samples.attrs)
        assert attrs["format_version"] == 1
        assert attrs["command"] == "ad stream" and attrs["card"] == 0 and attrs["card_kind"] == "simulated"
        assert list(attrs["channels"]) == ["ch0", "ch3"] and list(attrs["ranges"]) == ["+-10V", "+-10V"]
        assert attrs["mode"] == "1" and attrs["interval_s"] == 0.005 and attrs["raw"] == int(raw)
        assert attrs["calibration"] == "none" and attrs["sequence"] == 1
        assert attrs["start_monotonic_s"] == rows["monotonic_s"][0]
        assert attrs["start"].startswith(time.strftime("%Y-", time.gmtime(attrs["start_realtime_s"])))
        assert attrs["version"]


def test_readable_while_written_and_after_kill_9(tmp_path):
    path = tmp_path / "live.h5"
    writer = subprocess.Popen(stream_command("--interval", "2ms", "--format", "hdf5", "-o", str(path)),
                              stderr=subprocess.PIPE)
    try:
        wait_for(lambda: path.exists() and path.stat().st_size > 0, "the file")
        seen = []

        def rows_grow():
            # A reader of a file being written opens it for SWMR, each time
            # seeing the rows flushed so far.
            try:
                with h5py.File(path, "r", libver="latest", swmr=True) as f:
                    if "samples" in f:
                        seen.append(len(f["samples"]))
            except OSError:
                return False  # created, its header not yet written
            return len({rows for rows in seen if rows > 0}) >= 2

        wait_for(rows_grow, "rows flushed while the stream runs")
    finally:
        writer.kill()
        writer.wait(BOUND)
    assert writer.returncode == -signal.SIGKILL
    with h5py.File(path, "r", libver="latest", swmr=True) as f:
        rows = f["samples"][:]
    assert len(rows) >= max(seen)
    check_rows(rows)


@pytest.mark.parametrize("rotate, args", [
    ("60KB", ["--interval", "0", "--samples", "4000"]),  # 40-byte rows: 1500 a file
    ("30ms", ["--interval", "5ms", "--samples", "20"]),
], ids=["size", "time"])
def test_rotation_gives_whole_files_that_continue_each_other(tmp_path, rotate, args):
    done = run(*args, "--format", "hdf5", "-o", str(tmp_path / "rec.h5"), "--rotate", rotate)
    assert done.returncode == 0, done.stderr
    files = sorted(tmp_path.iterdir())
    assert len(files) >= 2 and [p.name for p in files] == [f"rec-{n:04d}.h5" for n in range(1, len(files) + 1)]
    first = 0
    for number, file in enumerate(files, 1):
        # Whole: opened as any finished file, without SWMR.
        with h5py.File(file, "r") as f:
            rows = f["samples"][:]
            assert f["samples"].attrs["sequence"] == number
            assert f["samples"].attrs["start_monotonic_s"] == rows["monotonic_s"][0]
        assert len(rows) > 0
        check_rows(rows, first)
        if rotate.endswith("KB"):
            assert len(rows) * rows.dtype.itemsize <= 60000
        first += len(rows)
    assert first == int(args[-1])


def test_file_size_limit_ends_the_file_whole_with_the_reason(tmp_path):
    path = tmp_path / "full.h5"

    def limit():
        # EFBIG from the limit in place of SIGXFSZ: the error a full disk gives.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1_000_000, 1_000_000))

    done = run("--interval", "0", "--samples", "100000", "--format", "hdf5", "-o", str(path), preexec_fn=limit)
    assert done.returncode == 1, done.stderr
    assert "cannot write " + str(path) + ": the file size limit (1000000 bytes) is reached" in done.stderr
    held = int(done.stderr.split("it holds the first ")[1].split()[0])
    with h5py.File(path, "r") as f:
        rows = f["samples"][:]
    assert 0 < len(rows) == held < 100000
    check_rows(rows)


@pytest.mark.parametrize("args, message", [
    (["--format", "hdf5"], "--format hdf5: give the file with -o FILE (an HDF5 file cannot go to a pipe)"),
    (["--format", "csv", "--rotate", "1h", "-o", "x.csv"], "--rotate: only with --format hdf5"),
    (["--format", "hdf5", "--rotate", "1parsec", "-o", "x.h5"], "--rotate: '1parsec' is not a time"),
    (["--format", "hdf5", "--rotate", "1KB", "-o", "x.h5"], "--rotate:"),
], ids=["pipe", "rotate-csv", "rotate-word", "rotate-tiny"])
def test_refusals_leave_no_file(tmp_path, args, message):
    done = run("--samples", "2", *args, cwd=tmp_path)
    assert done.returncode == 2
    assert message in done.stderr
    assert list(tmp_path.iterdir()) == []


def test_a_directory_that_is_not_there_is_named(tmp_path):
    done = run("--samples", "2", "--format", "hdf5", "-o", str(tmp_path / "none" / "x.h5"))
    assert done.returncode == 1
    assert f"cannot create {tmp_path / 'none' / 'x.h5'}: No such file or directory" in done.stderr


def test_captures_carry_their_number_and_trigger_row(tmp_path):
    path = tmp_path / "captures.h5"
    done = subprocess.run([LAUNCHER, "--set", "card0.ad0=sine,5,0,5", TOOL, "ad", "capture", "--channels", "0",
                           "--trigger", "level:0:0", "--pre", "20", "--post", "5", "--captures", "2",
                           "--format", "hdf5", "-o", str(path)], capture_output=True, text=True, timeout=BOUND)
    assert done.returncode == 0, done.stderr
    with h5py.File(path, "r") as f:
        rows = f["samples"][:]
        assert list(rows.dtype.names) == ["sample", "monotonic_s", "realtime_s", "ch0", "capture", "trigger"]
        assert f["samples"].attrs["command"] == "ad capture"
    assert list(rows["capture"]) == [1] * 26 + [2] * 26
    for capture in (1, 2):
        one = rows[rows["capture"] == capture]
        assert list(one["sample"]) == list(range(26))
        assert [int(t) for t in one["trigger"]] == [0] * 20 + [1] + [0] * 5
        assert one["ch0"][19] < 0 <= one["ch0"][20]
