# SPDX-License-Identifier: MIT
"""The README's quick start, run as it stands on the built tree: each command
exits 0 and together they print the README's output.

The commands name installed programs: `dq76180b-sim`, `dq76180b` and
`python3` come from a folder put first on PATH, the example program from the
build tree (the `cp ... && cc ...` line builds it against the packages, which
a build tree has not installed). Channels the commands leave at the
simulator's power-up signals move with time: their lines must have the
README's shape, not its numbers.
Usage: readme_quick_start.py README BUILD_DIR SOURCE_DIR LAUNCHER
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

readme, build, source, launcher = map(Path, sys.argv[1:5])
text = readme.read_text()
section = text[text.index("\n## Quick start") :]
section = section[: section.index("\n## ", 1)]
commands = re.search(r"^```sh\n(.*?)^```$", section, re.S | re.M).group(1)
expected = re.search(r"^```text\n(.*?)^```$", section, re.S | re.M).group(1)

# One command a line, but a quoted argument may run over several lines.
lines, pending = [], ""
for line in commands.splitlines():
    pending = f"{pending}\n{line}" if pending else line
    try:
        shlex.split(pending)
    except ValueError:
        continue
    lines.append(pending)
    pending = ""
assert not pending, f"unterminated quote in the quick start: {pending!r}"

with tempfile.TemporaryDirectory() as scratch:
    bin_dir = Path(scratch) / "bin"
    bin_dir.mkdir()
    (bin_dir / "dq76180b-sim").symlink_to(launcher)
    (bin_dir / "dq76180b").symlink_to(build / "tools" / "dq76180b")
    (bin_dir / "python3").symlink_to(sys.executable)
    (Path(scratch) / "read_analog").symlink_to(build / "examples" / "read_analog")
    environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    environment["PATH"] = f"{bin_dir}:{environment['PATH']}"
    environment["PYTHONPATH"] = str(build / "bindings" / "python")  # the modules beside the built hand-off
    environment["DQ76180B_LIBRARY"] = str(build / "library" / "lib76180B.so.1")
    output = ""
    for line in lines:
        if line.startswith("cp /usr/share/doc/lib76180b-dev/examples/"):
            assert "read_analog.c" in line and (source / "examples" / "read_analog.c").exists(), line
            continue
        done = subprocess.run(shlex.split(line), cwd=scratch, env=environment, capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, f"{line}\nexit {done.returncode}\n{done.stderr}"
        output += done.stdout

moving = re.compile(r"^channel (\d+): [+-]\d+\.\d{3} V$")
set_channels = set(re.findall(r"--set ad(\d+)=", commands))
got, want = output.splitlines(), expected.splitlines()
assert len(got) == len(want), f"{len(got)} lines printed, the README shows {len(want)}:\n{output}"
for printed, shown in zip(got, want):
    if printed == shown:
        continue
    a, b = moving.match(printed), moving.match(shown)
    assert a and b and a.group(1) == b.group(1) and a.group(1) not in set_channels, \
        f"printed {printed!r} where the README shows {shown!r}"
print(f"the README's quick start: {len(lines)} commands, {len(got)} lines as shown")
