# SPDX-License-Identifier: MIT
"""What `import dq76180b` brings in: none of the heavy modules, until a program uses what needs them."""

import subprocess
import sys

import pytest

# Each would cost an import of the package more than all of it does.
HEAVY = ("asyncio", "numpy", "typing", "re", "logging", "dataclasses", "inspect", "pathlib", "signal")


def modules_after(code):
    """The heavy modules loaded after `code` runs in a fresh interpreter."""
    script = f"import sys\n{code}\nprint(' '.join(m for m in {HEAVY!r} if m in sys.modules))"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60, check=True)
    return set(done.stdout.split())


def test_the_import_loads_none_of_the_heavy_modules():
    assert modules_after("import dq76180b") == set()


@pytest.mark.parametrize(
    "code, wanted",
    [
        ("import dq76180b\ndq76180b.uses_numpy", {"numpy"}),
        ("from dq76180b.analog import Values", {"typing"}),
    ],
)
def test_what_needs_a_heavy_module_imports_it(code, wanted):
    try:
        import numpy  # noqa: F401
    except ImportError:
        wanted = wanted - {"numpy"}
    assert wanted <= modules_after(code)
