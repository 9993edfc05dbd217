# SPDX-License-Identifier: MIT
"""The package's compiled parts, for pip: the interrupt hand-off (plain C, loaded with ctypes) and the
fast reads (a module that needs Python's headers: without them the package reads through ctypes)."""

from setuptools import Extension, setup

setup(
    ext_modules=[
        Extension("dq76180b._irq_handoff", ["dq76180b/_irq_handoff.c"]),
        Extension("dq76180b._fast_calls", ["dq76180b/_fast_calls.c"], optional=True),
    ]
)
