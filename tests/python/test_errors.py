# SPDX-License-Identifier: MIT
"""Every result code of the library raises the exception of its kind."""

import ctypes
import errno

import pytest

import dq76180b
from dq76180b import (
    ConversionTimeoutError,
    DQ76180BError,
    DriverError,
    InvalidArgumentError,
    NoCardError,
    NotAvailableError,
    clib,
)
from dq76180b.sim import Command

BYTE = ctypes.c_ubyte()
VOLTS = ctypes.c_float()


def hold_group_0(sim):
    sim.card(0).hold_data_ready(0)


def fail_byte_writes(sim):
    sim.inject(Command.BYTE_WRITE, error=errno.EIO)


# (C function, its arguments, what to do on the simulator first, code, name, class, also a)
CASES = [
    ("DQ76180B_TTL_IO_port_set", (5, 0, 0), None, -300, "ERR_CARD_ID", NoCardError, LookupError),
    ("DQ76180B_AD_config_set", (0, 0, 4), None, -301, "ERR_PARAMETER", InvalidArgumentError, ValueError),
    ("DQ76180B_AD_config_set", (0, 24, 0), None, -302, "ERR_AD_CHANNEL", InvalidArgumentError, ValueError),
    ("DQ76180B_AD_value_read", (0, 3, ctypes.byref(VOLTS)), hold_group_0, -305, "ERR_AD_TIMEOUT",
     ConversionTimeoutError, TimeoutError),
    ("DQ76180B_TTL_IO_port_set", (0, 2, 0), None, -400, "ERR_TTL_PORT", InvalidArgumentError, ValueError),
    ("DQ76180B_TC_start", (0, 2), None, -406, "ERR_TC_CHANNEL", InvalidArgumentError, ValueError),
    ("DQ76180B_TTL_IO_config_set", (0, 0, 2), None, -409, "ERR_VALUE", InvalidArgumentError, ValueError),
    ("DQ76180B_TC_set", (0, 0, 9, 0), None, -410, "ERR_NOT_AVAILABLE", NotAvailableError, DQ76180BError),
    ("DQ76180B_TTL_IO_port_set", (0, 1, 0), fail_byte_writes, -1, "REQUEST_FAILED", DriverError, OSError),
]


@pytest.mark.parametrize("function, arguments, prepare, code, name, kind, also", CASES)
def test_result_code_raises_its_exception(dq76180b_card, dq76180b_sim, function, arguments, prepare, code, name,
                                          kind, also):
    if prepare:
        prepare(dq76180b_sim)
    lib = clib.library()
    with pytest.raises(kind) as raised:
        dq76180b.check(getattr(lib, function)(*arguments), function)
    error = raised.value
    assert isinstance(error, also) and isinstance(error, DQ76180BError)
    assert (error.code, error.name, error.function) == (code, name, function)
    assert error.message.startswith(lib.DQ76180B_strerror(code).decode())
    assert function in str(error) and name in str(error)


def test_failed_request_carries_the_errno_it_left(dq76180b_card, dq76180b_sim):
    dq76180b_sim.inject(Command.BYTE_READ, error=errno.ENXIO)
    with pytest.raises(DriverError) as raised:
        dq76180b_card.ttl[0].read()
    assert raised.value.errno == errno.ENXIO
    assert raised.value.function == "DQ76180B_TTL_IO_port_read"
    assert "ENXIO" in str(raised.value)


def test_unknown_result_still_raises_the_base_exception(dq76180b_card):
    with pytest.raises(DQ76180BError) as raised:
        dq76180b.check(-999, "DQ76180B_somewhere")
    assert type(raised.value) is DQ76180BError
    assert raised.value.code == -999 and "unknown result" in str(raised.value)


def test_zero_raises_nothing(dq76180b_card):
    dq76180b.check(0, "DQ76180B_TC_start")
