# SPDX-License-Identifier: MIT
"""The package's one compiled part, for pip: the interrupt hand-off (plain C, loaded with ctypes)."""

from setuptools import Extension, setup

setup(ext_modules=[Extension("dq76180b._irq_handoff", ["dq76180b/_irq_handoff.c"])])
