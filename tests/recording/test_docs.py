# SPDX-License-Identifier: MIT
"""docs/recording.md's and docs/capture.md's examples, each page's run as
written in one empty directory, one after another. A line must come back as
the page shows it, except the rows that a full file holds, which move with
the HDF5 library's own bookkeeping: there the line must have the page's
words, with other numbers."""
import os
import re
import subprocess
from pathlib import Path

import pytest

DOCS = Path(__file__).resolve().parents[2] / "docs"
LIBRARY_SIZED = re.compile(r"it holds the first \d+ rows|^\d+$")
BOUND = 60


def examples(page):
    steps = []
    for block in re.findall(r"^```text\n(.*?)^```$", (DOCS / page).read_text(), re.S | re.M):
        for line in block.splitlines():
            if line.startswith("$ "):
                steps.append((line[2:], []))
            else:
                steps[-1][1].append(line)
    return steps


def shape(line):
    return re.sub(r"\d+", "N", line)


@pytest.mark.parametrize("page", ["recording.md", "capture.md"])
def test_the_page_runs_as_written(tmp_path, page):
    tool = Path(os.environ["DQ76180B_TOOL"]).parent
    launcher = Path(os.environ["DQ76180B_LAUNCHER"]).parent
    # Debian's python3, which has h5py.
    environment = dict(os.environ, PATH=f"{tool}:{launcher}:/usr/bin:/bin")
    steps = examples(page)
    assert steps
    for command, shown in steps:
        done = subprocess.run(["bash", "-c", command], cwd=tmp_path, env=environment, timeout=BOUND,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        printed = done.stdout.splitlines()
        assert len(printed) == len(shown), f"{command}: printed\n{done.stdout}\nthe page shows\n" + "\n".join(shown)
        for line, want in zip(printed, shown):
            if LIBRARY_SIZED.search(want):
                assert shape(line) == shape(want), f"{command}: printed {line!r} where the page shows {want!r}"
            else:
                assert line == want, f"{command}: printed {line!r} where the page shows {want!r}"
