# SPDX-License-Identifier: MIT
"""The suite runs on the simulator, with the package's own fixtures."""

pytest_plugins = ["dq76180b.testing"]
