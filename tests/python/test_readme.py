# SPDX-License-Identifier: MIT
"""The Python page of the docs does what it says: its example prints its output, its test passes."""

import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

PAGE = Path(__file__).resolve().parents[2] / "docs" / "python.md"


def section_blocks():
    """The fenced blocks of the Python page: (language, text) in order."""
    return re.findall(r"^```(\w+)\n(.*?)^```$", PAGE.read_text(), flags=re.S | re.M)


def on_path(tmp_path):
    """An environment in which `dq76180b-sim` is the built launcher and `python3` this interpreter."""
    commands = tmp_path / "bin"
    commands.mkdir()
    (commands / "python3").symlink_to(sys.executable)
    (commands / "dq76180b-sim").symlink_to(os.environ["DQ76180B_LAUNCHER"])
    environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}  # the launcher's job
    environment["PATH"] = f"{commands}:{environment['PATH']}"
    return environment


@pytest.mark.skipif("DQ76180B_LAUNCHER" not in os.environ, reason="needs the built launcher, as ctest gives it")
def test_example_prints_what_the_readme_shows_when_run_as_it_says(tmp_path):
    blocks = section_blocks()
    languages = [language for language, _ in blocks]
    example = blocks[languages.index("python")][1]
    command = shlex.split(blocks[languages.index("sh")][1])
    output = blocks[languages.index("text")][1]
    assert command[0] == "dq76180b-sim" and command[-2:] == ["python3", "example.py"]
    (tmp_path / "example.py").write_text(example)
    done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, env=on_path(tmp_path), timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == output


def test_pytest_example_passes(tmp_path):
    for language, text in section_blocks():
        if language == "python" and text.startswith("# "):
            name = text.splitlines()[0][2:]
            (tmp_path / name).write_text(text)
    assert (tmp_path / "conftest.py").exists() and (tmp_path / "test_timer.py").exists()
    command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider"]
    environment = dict(os.environ)
    if "DQ76180B_LAUNCHER" in os.environ:  # on the simulator as the page says
        command = ["dq76180b-sim", "python3", *command[1:]]
        environment = on_path(tmp_path)
    done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, env=environment, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "1 passed" in done.stdout


@pytest.mark.skipif(not os.environ.get("DQ76180B_BUILD_DIR"), reason="needs the built tool, as ctest gives it")
def test_pandas_line_reads_the_csv_the_tool_writes(tmp_path, monkeypatch):
    pandas = pytest.importorskip("pandas")
    tool = Path(os.environ["DQ76180B_BUILD_DIR"], "tools", "dq76180b")
    environment = dict(os.environ, DQ76180B_SIM="ad0=dc,2.5 ad3=dc,-1.25")  # LD_PRELOAD: the simulator
    command = [str(tool), "ad", "stream", "--mode", "1", "--channels", "0,3", "--range", "+-10V",
               "--interval", "0.01", "--samples", "3", "-o", "stream.csv"]
    done = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, env=environment, timeout=60)
    assert done.returncode == 0, done.stderr
    (line,) = [text for language, text in section_blocks() if language == "python" and "read_csv" in text]
    monkeypatch.chdir(tmp_path)
    found = {"pandas": pandas}
    exec(line, found)
    rows = found["rows"]
    assert list(rows.columns) == ["monotonic_s", "ch0", "ch3"]
    assert len(rows) == 3
    assert rows["ch0"].tolist() == pytest.approx([2.5] * 3, abs=1e-3)
    assert rows["ch3"].tolist() == pytest.approx([-1.25] * 3, abs=1e-3)
