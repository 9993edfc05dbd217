# SPDX-License-Identifier: MIT
"""The C functions of lib76180B, loaded with ctypes, for callers who want them as they are.

Everything in :mod:`dq76180b` is built on this module. The object API
checks values, converts units and turns results into exceptions; the
functions here do none of that: they take the C arguments and return the C
result codes, exactly as ``DQ76180B.h`` declares them::

    from dq76180b import clib
    lib = clib.library()
    value = ctypes.c_ubyte()
    result = lib.DQ76180B_TTL_IO_port_read(0, 0, ctypes.byref(value))

Which shared object is loaded, in this order: the path given to
:func:`load`, the environment variable ``DQ76180B_LIBRARY``, the library of
the installed tree this package was installed with, and the system's
``lib76180B.so.1`` (found by the dynamic loader like any library).
"""

from __future__ import annotations

import ctypes
import os
import threading
from ctypes import POINTER, c_char_p, c_float, c_int, c_ubyte, c_uint, c_ulong, c_ushort

__all__ = [
    "CALLBACK",
    "LIBRARY_ENV",
    "PWM_Setup",
    "SONAME",
    "TC_Setup",
    "library",
    "load",
]

SONAME = "lib76180B.so.1"
LIBRARY_ENV = "DQ76180B_LIBRARY"


class TC_Setup(ctypes.Structure):
    """The setup record of ``DQ76180B_timer_set`` and ``DQ76180B_counter_set``."""

    _fields_ = [
        ("ti_mode", c_ubyte),
        ("preset", c_uint),
        ("to_mode", c_ubyte),
        ("pulse_width", c_ushort),
        ("retrigger", c_ubyte),
    ]


class PWM_Setup(ctypes.Structure):
    """The setup record of ``DQ76180B_PWM_set``."""

    _fields_ = [("ti_mode", c_ubyte), ("period", c_ushort), ("duty", c_ushort)]


class Lock_Holder(ctypes.Structure):
    """``DQ76180B_Lock_Holder``: who holds a lock, as the kernel named its connection."""

    _fields_ = [("pid", c_uint), ("uid", c_uint), ("program", ctypes.c_char * 16), ("user", ctypes.c_char * 33)]


#: The interrupt callback type: ``void (*)(unsigned char card)``.
CALLBACK = ctypes.CFUNCTYPE(None, c_ubyte)

_u8 = c_ubyte
_u16 = c_ushort
_pu8 = POINTER(c_ubyte)
_pu16 = POINTER(c_ushort)

# name: (result type, argument types), as the public header declares them.
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "DQ76180B_initial": (c_int, []),
    "DQ76180B_close": (c_int, []),
    "DQ76180B_info": (c_int, [_u8, _pu16]),
    "DQ76180B_initial_calibration": (c_int, [_u8]),
    "DQ76180B_AD_config_set": (c_int, [_u8, _u8, _u8]),
    "DQ76180B_AD_config_read": (c_int, [_u8, _u8, _pu8]),
    "DQ76180B_AD_value_read": (c_int, [_u8, _u8, POINTER(c_float)]),
    "DQ76180B_AD_value_read_no_calibration": (c_int, [_u8, _u8, POINTER(c_float)]),
    "DQ76180B_AD_data_read_no_calibration": (c_int, [_u8, _u8, _pu16]),
    "DQ76180B_AD_integral_start": (c_int, [_u8, _u8]),
    "DQ76180B_AD_integral_stop": (c_int, [_u8]),
    "DQ76180B_AD_integral_all_read": (c_int, [_u8, _pu16]),
    "DQ76180B_TTL_IO_config_set": (c_int, [_u8, _u8, _u8]),
    "DQ76180B_TTL_IO_config_read": (c_int, [_u8, _u8, _pu8]),
    "DQ76180B_TTL_IO_port_set": (c_int, [_u8, _u8, _u8]),
    "DQ76180B_TTL_IO_port_read": (c_int, [_u8, _u8, _pu8]),
    "DQ76180B_TTL_IO_point_set": (c_int, [_u8, _u8, _u8, _u8]),
    "DQ76180B_TTL_IO_point_read": (c_int, [_u8, _u8, _u8, _pu8]),
    "DQ76180B_TTL_IO_debounce_time_set": (c_int, [_u8, _u8, _u8]),
    "DQ76180B_TTL_IO_debounce_time_read": (c_int, [_u8, _u8, _pu8]),
    "DQ76180B_timer_set": (c_int, [_u8, _u8, POINTER(TC_Setup)]),
    "DQ76180B_counter_set": (c_int, [_u8, _u8, POINTER(TC_Setup)]),
    "DQ76180B_PWM_set": (c_int, [_u8, _u8, POINTER(PWM_Setup)]),
    "DQ76180B_quadrature_set": (c_int, [_u8, _u8, _u8]),
    "DQ76180B_TC_start": (c_int, [_u8, _u8]),
    "DQ76180B_TC_stop": (c_int, [_u8, _u8]),
    "DQ76180B_TC_set": (c_int, [_u8, _u8, _u8, c_uint]),
    "DQ76180B_TC_read": (c_int, [_u8, _u8, _u8, POINTER(c_uint)]),
    "DQ76180B_TC_input_polarity_set": (c_int, [_u8, _u8, _u8, _u8]),
    "DQ76180B_TC_input_polarity_read": (c_int, [_u8, _u8, _u8, _pu8]),
    "DQ76180B_TC_output_polarity_set": (c_int, [_u8, _u8, _u8]),
    "DQ76180B_TC_output_polarity_read": (c_int, [_u8, _u8, _pu8]),
    "DQ76180B_IRQ_mask_set": (c_int, [_u8, _u16]),
    "DQ76180B_IRQ_mask_read": (c_int, [_u8, _pu16]),
    "DQ76180B_IRQ_IO_polarity_set": (c_int, [_u8, _u8]),
    "DQ76180B_IRQ_IO_polarity_read": (c_int, [_u8, _pu8]),
    "DQ76180B_IRQ_status_read": (c_int, [_u8, _pu16]),
    "DQ76180B_IRQ_enable": (c_int, [_u8]),
    "DQ76180B_IRQ_disable": (c_int, [_u8]),
    "DQ76180B_IRQ_process_link": (c_int, [_u8, CALLBACK]),
    "DQ76180B_lock": (c_int, [_u8, _u8, _u8]),
    "DQ76180B_unlock": (c_int, [_u8, _u8, _u8]),
    "DQ76180B_lock_holder": (c_int, [_u8, _u8, _u8, POINTER(Lock_Holder)]),
    "DQ76180B_strerror": (c_char_p, [c_int]),
    "DQ76180B_version": (c_char_p, []),
}

# The register primitives have C++ linkage: their symbols carry the
# parameter types. They are reachable under their plain names here.
_MANGLED: dict[str, tuple[str, object, list[object]]] = {
    "DQ76180B_WriteByte": ("_Z18DQ76180B_WriteBytehhmh", c_int, [_u8, _u8, c_ulong, _u8]),
    "DQ76180B_WriteWord": ("_Z18DQ76180B_WriteWordhhmt", c_int, [_u8, _u8, c_ulong, _u16]),
    "DQ76180B_ReadByte": ("_Z17DQ76180B_ReadBytehhmPh", c_int, [_u8, _u8, c_ulong, _pu8]),
    "DQ76180B_ReadWord": ("_Z17DQ76180B_ReadWordhhmPt", c_int, [_u8, _u8, c_ulong, _pu16]),
}

_lock = threading.Lock()
_library: ctypes.CDLL | None = None


def _installed_library() -> str | None:
    """The library of the tree this package was installed into, if any."""
    import importlib  # here: only a load needs it

    try:
        written = importlib.import_module("._install", __package__)  # by the install step
    except ImportError:
        return None
    candidate = os.path.join(os.path.dirname(os.path.realpath(__file__)), str(written.LIBRARY_FROM_PACKAGE))
    return candidate if os.path.exists(candidate) else None


def _candidates(path: str | os.PathLike[str] | None) -> list[str]:
    if path is not None:
        return [os.fspath(path)]
    from_env = os.environ.get(LIBRARY_ENV)
    if from_env:
        return [from_env]
    installed = _installed_library()
    return [installed, SONAME] if installed else [SONAME]


def _declare(lib: ctypes.CDLL) -> None:
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    for name, (symbol, restype, argtypes) in _MANGLED.items():
        function = getattr(lib, symbol)
        function.restype = restype
        function.argtypes = argtypes
        setattr(lib, name, function)


def load(path: str | os.PathLike[str] | None = None) -> ctypes.CDLL:
    """Loads lib76180B (once per process) and returns it with every prototype declared.

    ``path`` names the shared object to load; without it the order described
    in this module's documentation applies. Calling it again returns the
    library already loaded; a different ``path`` then raises
    :class:`RuntimeError`, since a process holds one library and its state.
    Raises :class:`OSError` when no candidate can be loaded.
    """
    global _library
    with _lock:
        if _library is not None:
            if path is not None and os.path.realpath(path) != os.path.realpath(_library._name):
                raise RuntimeError(f"lib76180B is already loaded from {_library._name}, not {os.fspath(path)}")
            return _library
        errors = []
        for candidate in _candidates(path):
            try:
                # use_errno: the errno of a failed driver request is part of its error.
                lib = ctypes.CDLL(candidate, use_errno=True)
            except OSError as error:
                errors.append(f"{candidate}: {error}")
                continue
            _declare(lib)
            _library = lib
            return lib
        raise OSError(
            "cannot load lib76180B (" + "; ".join(errors) + "); install it, or name the file in " + LIBRARY_ENV
        )


def library() -> ctypes.CDLL:
    """The loaded lib76180B, loading it on first use (see :func:`load`)."""
    return _library if _library is not None else load()
