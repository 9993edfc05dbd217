# SPDX-License-Identifier: MIT
"""numpy when it is there (and not hidden), plain tuples otherwise."""

from __future__ import annotations

import os
from types import ModuleType

__all__ = ["NO_NUMPY_ENV", "numpy"]

#: Set to a non-empty value to make the package behave as if numpy were not
#: installed (tuples in place of arrays), for tests of both forms.
NO_NUMPY_ENV = "DQ76180B_NO_NUMPY"

numpy: ModuleType | None
if os.environ.get(NO_NUMPY_ENV):
    numpy = None
else:
    try:
        import numpy
    except ImportError:
        numpy = None
