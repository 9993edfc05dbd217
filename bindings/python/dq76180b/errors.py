# SPDX-License-Identifier: MIT
"""The exceptions of the binding: one hierarchy for every result code of lib76180B."""

from __future__ import annotations

import errno as _errno
import os

TYPE_CHECKING = False  # no typing at run time (see _calls.py)
if TYPE_CHECKING:
    from typing import Any

__all__ = [
    "ConversionTimeoutError",
    "DQ76180BError",
    "DriverError",
    "InvalidArgumentError",
    "LockedError",
    "NoCardError",
    "NotAvailableError",
    "ERROR_NAMES",
    "error_for",
]

#: The library's result codes and their names in ``DQ76180B.h``. The driver's
#: own result (-1, a failed request) has no name there; it is called
#: ``REQUEST_FAILED`` here.
ERROR_NAMES: dict[int, str] = {
    -1: "REQUEST_FAILED",
    -101: "ERR_NO_CARD",
    -103: "ERR_OPEN_DEVICE",
    -300: "ERR_CARD_ID",
    -301: "ERR_PARAMETER",
    -302: "ERR_AD_CHANNEL",
    -305: "ERR_AD_TIMEOUT",
    -400: "ERR_TTL_PORT",
    -406: "ERR_TC_CHANNEL",
    -409: "ERR_VALUE",
    -410: "ERR_NOT_AVAILABLE",
    -411: "ERR_LOCKED",
}


class DQ76180BError(Exception):
    """A call of lib76180B failed.

    Attributes: ``code`` (the library's result, a negative int), ``name``
    (its name, such as ``"ERR_CARD_ID"``), ``function`` (the C function that
    returned it) and ``message`` (the library's text for the code, with the
    system's error text for a failed driver request).
    """

    def __init__(self, code: int, function: str, message: str) -> None:
        self.code = code
        self.name = ERROR_NAMES.get(code, f"result {code}")
        self.function = function
        self.message = message
        super().__init__(code, function, message)

    def __str__(self) -> str:
        return f"{self.function}: {self.message} ({self.name}, {self.code})"


class NoCardError(DQ76180BError, LookupError):
    """No card with that number, or the driver reports no card at all."""


class InvalidArgumentError(DQ76180BError, ValueError):
    """The library refused an argument (a channel, port, mode, code or value)."""


class ConversionTimeoutError(DQ76180BError, TimeoutError):
    """An analog conversion did not become ready in time."""


class NotAvailableError(DQ76180BError):
    """The thing asked for is not available now: an analog channel that is stopped."""


class LockedError(DQ76180BError, PermissionError):
    """Through the card service: another program holds the resource's lock; the message names it."""


class DriverError(DQ76180BError, OSError):
    """The device node cannot be opened, or a request to the driver failed.

    ``errno`` and ``strerror``, as for any :class:`OSError`, hold the
    system's error of a failed request (None when not known).
    """

    def __init__(self, code: int, function: str, message: str, errno: int | None = None) -> None:
        DQ76180BError.__init__(self, code, function, message)
        # OSError reads its own meaning into the arguments; set its fields
        # plainly, None where unknown as OSError allows (the stubs of mypy
        # 1.0 type both without None, later ones with).
        self.args = (code, function, message)
        fields: Any = (errno, os.strerror(errno) if errno else None)
        self.errno, self.strerror = fields
        self.filename = None

    __str__ = DQ76180BError.__str__


_CLASSES: dict[int, type[DQ76180BError]] = {
    -1: DriverError,
    -101: NoCardError,
    -103: DriverError,
    -300: NoCardError,
    -301: InvalidArgumentError,
    -302: InvalidArgumentError,
    -305: ConversionTimeoutError,
    -400: InvalidArgumentError,
    -406: InvalidArgumentError,
    -409: InvalidArgumentError,
    -410: NotAvailableError,
    -411: LockedError,
}


def error_for(code: int, function: str, text: str, errno: int | None = None) -> DQ76180BError:
    """The exception for a result ``code`` of ``function``; ``text`` is the library's text for it."""
    cls = _CLASSES.get(code, DQ76180BError)
    if cls is DriverError:
        message = text
        if code == -1 and errno:
            message = f"{text}: {os.strerror(errno)} ({_errno.errorcode.get(errno, errno)})"
        return DriverError(code, function, message, errno if code == -1 else None)
    return cls(code, function, text)
