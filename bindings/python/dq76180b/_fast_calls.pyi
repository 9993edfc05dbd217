# SPDX-License-Identifier: MIT
"""The reads a program makes most, without ctypes in between (_fast_calls.c)."""

from typing import Callable

READ_BYTE: int
READ_ITEM: int

class Reader:
    """One read of a library function with its leading arguments bound; a call returns the value."""

    def __init__(
        self, address: int, shape: int, card: int, part: int, item: int, fail: Callable[[int, str, int], object], name: str
    ) -> None: ...
    def __call__(self) -> int: ...
