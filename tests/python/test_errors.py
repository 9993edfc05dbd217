# SPDX-License-Identifier: MIT
"""Every result code of the library raises the exception of its kind, through ctypes and the compiled reads."""

import ctypes
import errno

import pytest

import dq76180b
from dq76180b import (
    ConversionTimeoutError,
    Direction,
    DQ76180BError,
    DriverError,
    InvalidArgumentError,
    NoCardError,
    NotAvailableError,
    TimerCounter,
    TtlPort,
    _calls,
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


@pytest.fixture(params=["compiled", "ctypes"])
def reads_through(request, monkeypatch):
    """The compiled reads, and ctypes' as where they are not built."""
    if request.param == "compiled" and _calls.Reader is None:
        pytest.skip("the compiled reads are not built here (no Python headers)")
    monkeypatch.setattr(_calls, "_ctypes_only", request.param == "ctypes")


def loop_back_a5(card):
    card.ttl[1].direction = Direction.OUTPUT
    card.ttl[1].write(0xA5)


def load_count(card):
    card.tc[1].count = 0xDEADBEEF


# (what the card holds first, the read on a card number, what it gives, its C function)
READS = [
    (loop_back_a5, lambda number: TtlPort(number, 0).read(), 0xA5, "DQ76180B_TTL_IO_port_read"),
    (load_count, lambda number: TimerCounter(number, 1).count, 0xDEADBEEF, "DQ76180B_TC_read"),
]


@pytest.mark.parametrize("prepare, read, value, function", READS, ids=["TTL port", "TC count"])
def test_reads_give_the_value_and_raise_with_the_errno_left(dq76180b_card, dq76180b_sim, reads_through, prepare, read,
                                                            value, function):
    prepare(dq76180b_card)
    assert read(0) == value
    with pytest.raises(NoCardError) as raised:
        read(5)
    assert (raised.value.code, raised.value.function) == (-300, function)
    dq76180b_sim.inject(error=errno.ENXIO)
    with pytest.raises(DriverError) as raised:
        read(0)
    assert (raised.value.code, raised.value.errno, raised.value.function) == (-1, errno.ENXIO, function)
