# SPDX-License-Identifier: MIT
"""A user's Python program on the unpacked (or installed: root /) packages:
the binding must load the library below root, of the expected version, and
read a DC level that the simulator was set to."""
import importlib.metadata
import os
import sys

import dq76180b
from dq76180b import Range

expected_version, root = sys.argv[1:]
loaded = os.path.realpath(dq76180b.clib.library()._name)
distribution = importlib.metadata.version("dq76180b")
if (
    not loaded.startswith(os.path.join(os.path.realpath(root), ""))
    or dq76180b.__version__ != expected_version
    or distribution != expected_version
):
    sys.exit(f"binding {dq76180b.__version__} (distribution {distribution}) from {dq76180b.__file__} loaded {loaded}")
with dq76180b.open() as cards:
    card = cards[3]
    card.ad[5].range = Range.BIPOLAR_10V
    print(f"card {card.number} channel 5: {card.ad[5].read():.2f} V")
