# SPDX-License-Identifier: MIT
"""The package installed as users install it: by cmake --install, and by pip into a venv."""

import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

BUILD = os.environ.get("DQ76180B_BUILD_DIR")
SOURCE = Path(os.environ.get("DQ76180B_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")

pytestmark = pytest.mark.skipif(not BUILD, reason="needs the build tree (DQ76180B_BUILD_DIR), as ctest gives it")

# Starts the library on the simulator, tells where the package and the
# library came from, reads a port (compiled or through ctypes, it says) and
# takes an interrupt (through the package's hand-off).
PROBE = """
import dq76180b
from dq76180b import Source, sim
with dq76180b.open(quiet=True) as cards:
    print(dq76180b.__file__)
    print(dq76180b.clib.library()._name)
    print(cards.numbers)
    print(dq76180b._calls.Reader is not None, cards[0].ttl[0].read())
    cards[0].irq.sources = {Source.TC0}
    cards[0].irq.enable()
    sim.card(0).fire(Source.TC0)
    print(cards[0].irq.wait(30).sequence)
"""


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=240, **options)
    assert done.returncode == 0, f"{command}: {done.stdout}{done.stderr}"
    return done.stdout


def without(*names):
    return {key: value for key, value in os.environ.items() if key not in names}


def configured_site_dir():
    for line in (Path(BUILD) / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("DQ76180B_PYTHON_SITE_DIR:"):
            return line.split("=", 1)[1]
    raise AssertionError("DQ76180B_PYTHON_SITE_DIR is not in the cache")


def configured_prefix():
    for line in (Path(BUILD) / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("CMAKE_INSTALL_PREFIX:"):
            return line.split("=", 1)[1]
    raise AssertionError("CMAKE_INSTALL_PREFIX is not in the cache")


def test_package_directory_is_one_the_interpreter_searches_for_the_configured_prefix():
    prefix, site_dir = configured_prefix(), configured_site_dir()
    if "deb_system" in sysconfig.get_scheme_names() and prefix in ("/usr", "/usr/local"):
        assert os.path.join(prefix, site_dir) in sys.path
    else:
        assert site_dir == sysconfig.get_path("purelib", "posix_prefix", vars={"base": "", "platbase": ""})[1:]


def test_cmake_install_puts_the_package_there_and_it_finds_its_library_after_a_move(tmp_path):
    prefix = tmp_path / "prefix"
    run([CMAKE, "--install", BUILD, "--prefix", str(prefix)])
    moved = tmp_path / "moved"
    prefix.rename(moved)  # the installed tree is relocatable
    site = moved / configured_site_dir()
    package = site / "dq76180b"
    assert (package / "py.typed").exists() and (package / "__init__.py").exists()
    environment = without("DQ76180B_LIBRARY") | {"PYTHONPATH": str(site)}
    package_file, library, numbers, read, sequence = run([sys.executable, "-c", PROBE], env=environment,
                                                         cwd=tmp_path).splitlines()
    assert Path(package_file).is_relative_to(site)
    assert Path(library).resolve().is_relative_to(moved.resolve())
    built = any((Path(BUILD) / "bindings/python/dq76180b").glob("_fast_calls*.so"))
    assert (numbers, read, sequence) == ("[0]", f"{built} 0", "1")
    assert (package / "_fast_calls.pyi").exists()


def test_pip_installs_it_offline_into_a_venv(tmp_path):
    source = tmp_path / "source"  # pip builds in the tree: keep the checkout clean
    shutil.copytree(SOURCE / "bindings/python", source, ignore=shutil.ignore_patterns("__pycache__", "build"))
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)])
    python = str(venv / "bin/python")
    environment = without("PYTHONPATH", "PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL")
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", str(source)],
        env=environment)
    package_file, _, numbers, read, sequence = run([python, "-c", PROBE], env=environment,
                                                   cwd=tmp_path).splitlines()
    assert Path(package_file).is_relative_to(venv)
    assert (Path(package_file).parent / "py.typed").exists()
    headers = Path(sysconfig.get_paths()["include"], "Python.h").exists()  # pip builds the compiled reads with them
    assert (numbers, read, sequence) == ("[0]", f"{headers} 0", "1")
