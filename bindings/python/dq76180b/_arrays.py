# SPDX-License-Identifier: MIT
"""numpy when it is there (and not hidden), plain tuples otherwise.

numpy is imported on first use, by the first sampling: it alone would cost
an ``import dq76180b`` several times what the rest of the package does.
"""

from __future__ import annotations

import os
from types import ModuleType

__all__ = ["NO_NUMPY_ENV", "numpy"]

#: Set to a non-empty value to make the package behave as if numpy were not
#: installed (tuples in place of arrays), for tests of both forms.
NO_NUMPY_ENV = "DQ76180B_NO_NUMPY"

_UNKNOWN = object()
_numpy: object = _UNKNOWN


def numpy() -> ModuleType | None:
    """numpy, imported on the first call; None when it is not installed or hidden."""
    global _numpy
    if _numpy is _UNKNOWN:
        found: ModuleType | None = None
        if not os.environ.get(NO_NUMPY_ENV):
            try:
                import numpy as found
            except ImportError:
                pass
        _numpy = found
    return _numpy  # type: ignore[return-value]
