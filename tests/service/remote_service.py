# SPDX-License-Identifier: MIT
"""dq76180bd with its network listener, for the remote tests: the test CA
and certificates made with openssl at test time, tokens made at random."""
import hashlib
import os
import re
import secrets
import subprocess
from pathlib import Path

import test_processes as base

HERE = Path(__file__).resolve().parent


def make_certificates(directory: Path) -> Path:
    directory.mkdir(parents=True, exist_ok=True)
    subprocess.run(["bash", str(HERE / "remote_certificates.sh"), str(directory)], check=True,
                   capture_output=True, timeout=120)
    return directory


class Tokens:
    def __init__(self):
        self.control = secrets.token_hex(32)
        self.read = secrets.token_hex(32)

    def config(self) -> str:
        entries = [("operator", self.control, "control"), ("dashboard", self.read, "read")]
        return "".join(f'\n[[token]]\nname = "{name}"\nsha256 = "{hashlib.sha256(token.encode()).hexdigest()}"\n'
                       f'role = "{role}"\n' for name, token, role in entries)


class RemoteService(base.Service):
    """The service on the simulator, its [remote] section as given."""

    def __init__(self, directory: Path, remote: str, tokens: Tokens, wrap=()):
        self.config = directory / "service.toml"
        self.config.write_text(f"[remote]\n{remote}\n{tokens.config()}")
        self.tokens = tokens
        self.wrap = list(wrap)
        super().__init__(directory)

    def start(self):
        env = dict(os.environ, DQ76180B_SIM="cards=0")
        env.pop("JOURNAL_STREAM", None)
        with open(self.log_path, "a") as log:
            self.process = subprocess.Popen(
                [*self.wrap, base.LAUNCHER, base.DAEMON, "--socket", str(self.socket), "--config", str(self.config)],
                env=env, stdout=subprocess.DEVNULL, stderr=log)
        base.wait_for(lambda: "serving on" in self.log() or self.process.poll() is not None, "the service to listen")
        assert self.process.poll() is None, self.log()
        self.port = int(re.search(r"listening on \S+:(\d+)", self.log()).group(1))

    def remote_env(self, token=None, host="127.0.0.1", scheme="dq76180b", **settings):
        env = dict(os.environ)
        for name in ("LD_PRELOAD", "DQ76180B_TOKEN", "DQ76180B_TOKEN_FILE"):
            env.pop(name, None)
        env.update(settings, DQ76180B_SERVICE=f"{scheme}://{host}:{self.port}")
        if token is not None:
            env["DQ76180B_TOKEN"] = token
        return env

    def remote_tool(self, *args, env, wrap=()):
        return subprocess.run([*wrap, base.TOOL, *args], env=env, capture_output=True, text=True, timeout=base.BOUND)
