# SPDX-License-Identifier: MIT
"""docs/calibration.md's walk through on the simulator, run as written in one
bash: each shell block's output must be the text block after it, but for
what differs from run to run (dates, times, the home directory, the login
name, the moving channel 4). The socket gets a path of the test's own.
Usage: calibration_docs.py PAGE BIN_DIR...
"""
import getpass
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

page, *bins = sys.argv[1:]
text = Path(page).read_text()
section = text[text.index("## On the simulator"):text.index("## In your program")]
blocks = re.findall(r"```(sh|text)\n(.*?)```", section, re.S)
pairs = []
for (kind, body), (next_kind, expected) in zip(blocks, blocks[1:] + [("", "")]):
    if kind == "sh":
        assert next_kind == "text", f"no output shown after:\n{body}"
        pairs.append((body, expected))

BOUND = 20  # seconds the service may take to listen on a busy machine
with tempfile.TemporaryDirectory() as scratch:
    home = Path(scratch, "home")
    home.mkdir()
    socket = Path(scratch, "cal.sock")
    script = ["set -u"]
    for n, (body, _) in enumerate(pairs):
        script.append(f"echo '@@{n}'")
        script.append(body.replace("/tmp/cal.sock", str(socket)))
        if n == 0:  # what a person waits for without noticing
            script.append(f"service=$!; for i in $(seq {BOUND * 20}); do [ -S {socket} ] && break; sleep 0.05; done")
    script.append("kill $service; wait $service")
    env = dict(os.environ, HOME=str(home), PATH=os.pathsep.join(bins + [os.environ["PATH"]]))
    # In a sanitizer build the launcher preloads the simulator ahead of the runtime.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    for name in ("XDG_CONFIG_HOME", "DQ76180B_SERVICE", "DQ76180B_SIM", "LD_PRELOAD"):
        env.pop(name, None)
    run = subprocess.run(["bash", "-c", "\n".join(script)], env=env, capture_output=True, text=True,
                         timeout=BOUND * 6)

def normal(output, actual):
    if actual:
        output = output.replace(str(home), "/home/jdoe")
        output = re.sub(rf"  {re.escape(getpass.getuser())}$", "  jdoe", output, flags=re.M)
    output = re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z", "TIME", output)
    output = re.sub(r"\d{4}-\d\d-\d\d", "DATE", output)
    # A CSV row: its time and the moving channel 4 vary.
    return re.sub(r"^[\d.]+,([-\d.]+),[-\d.]+$", r"T,\1,CH4", output, flags=re.M)

got = run.stdout.split("@@")
failed = False
for n, (body, expected) in enumerate(pairs):
    shown = got[n + 1].split("\n", 1)[1] if n + 1 < len(got) else ""
    if normal(shown, True) != normal(expected, False):
        failed = True
        print(f"block {n}:\n{body}\nprinted:\n{shown}\nthe page shows:\n{expected}")
if failed or run.returncode != 0:
    print(f"exit {run.returncode}\nstandard error:\n{run.stderr}")
    sys.exit(1)
print(f"{len(pairs)} blocks of {Path(page).name} print what the page shows")
