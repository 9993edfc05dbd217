# SPDX-License-Identifier: MIT
"""The card simulator's control API, for scripts and test suites that run without a card.

The simulator (``libdq76180b_sim.so``) stands in for the kernel driver
inside the process. It has to be in the process before lib76180B binds
``open`` and ``ioctl``, so it is preloaded, not loaded from here: run the
script with the launcher, ``dq76180b-sim python3 script.py`` (or
``dq76180b-sim python3 -m pytest``), or preload it yourself with
``LD_PRELOAD=/path/to/libdq76180b_sim.so``. This module attaches to the
simulator already loaded and raises :class:`SimulatorNotLoaded` when there
is none.

Cards are named by card number::

    from dq76180b import sim
    sim.reset(cards=[0, 3])          # two cards, the manual clock at 0
    sim.card(0).set_dc(5, 2.5)       # 2.5 V on channel 5 of card 0
    sim.card(3).fire(Source.TC0)     # an event of card 3's channel 0
    sim.advance(0.010)               # 10 ms of simulated time

Every refusal of the simulator raises :class:`SimulatorError` (an
:class:`OSError` with the simulator's errno: ENODEV for an unknown card,
EINVAL for a value out of range, ENOSPC for a full table).

When the library runs in service mode (``DQ76180B_SERVICE=unix:PATH``, or
unset while the default socket exists), the card is the one of
``dq76180b-sim dq76180bd``, shared by every client of that service: then
:meth:`SimCard.fire`, :meth:`SimCard.set_signal`, :meth:`SimCard.set_dc`,
:meth:`SimCard.set_ad_error`, :meth:`SimCard.set_ttl_inputs` and
:func:`apply_settings` go to the
service (with Debian's python3-grpcio and python3-protobuf); the service
offers no other control. A service on a real card offers none of them:
:class:`SimulatorNotLoaded`.
"""

from __future__ import annotations

import ctypes
import enum
import errno as _errno
import importlib
import os
import stat
import threading
from ctypes import POINTER, Structure, byref, c_char_p, c_double, c_int, c_size_t, c_uint, c_uint8, c_uint16, c_uint32
from ctypes import c_uint64, c_ulong
from typing import Any, Iterable, NamedTuple, Sequence

from .enums import Source

__all__ = [
    "SIMULATOR_NAMES",
    "Command",
    "DescriptorState",
    "InterruptCounts",
    "RegisterAccess",
    "Request",
    "SimCard",
    "Signal",
    "SimulatorError",
    "SimulatorNotLoaded",
    "Waveform",
    "Window",
    "advance",
    "apply_settings",
    "attach",
    "card",
    "check_settings",
    "clear_failures",
    "clear_requests",
    "default_base_address",
    "descriptor_state",
    "inject",
    "now",
    "now_ns",
    "register_accesses",
    "request_count",
    "requests",
    "reset",
    "set_logging",
    "set_real_time_clock",
    "version",
]

#: The names under which the simulator may be loaded (versioned first).
SIMULATOR_NAMES = ("libdq76180b_sim.so.1", "libdq76180b_sim.so")

AD_CHANNELS = 24
RECORD_BYTES = 144


class SimulatorNotLoaded(RuntimeError):
    """The simulator is not loaded in this process."""


class SimulatorError(OSError):
    """The simulator refused a control call; ``errno`` says why."""


class Waveform(enum.IntEnum):
    """The shape of a simulated analog signal."""

    DC = 0
    SINE = 1
    RAMP = 2


class Window(enum.IntEnum):
    """A card's register windows."""

    BASE = 0
    TC = 1


class Command(enum.IntEnum):
    """Driver request commands, as the request log and failure rules name them."""

    BYTE_READ = 0x80046A0B
    BYTE_WRITE = 0x40046A0C
    WORD_READ = 0x80046A0D
    WORD_WRITE = 0x40046A0E
    CARD_COUNT = 0x80046A14
    ENUMERATE = 0x80046A15
    IRQ_ENABLE = 0x40046A29
    IRQ_RELEASE = 0x40046A2A
    IRQ_QUERY = 0x40046A2B
    IRQ_ACKNOWLEDGE = 0x40046A2C
    IRQ_STATUS = 0x40046A2D
    SAMPLING = 0x40046A2E
    SAMPLING_RESULTS = 0x40046A2F


class Signal(NamedTuple):
    """A signal source on an analog input (volts, hertz, phase as a fraction of a period)."""

    waveform: Waveform
    amplitude: float = 0.0
    offset: float = 0.0
    frequency: float = 0.0
    phase: float = 0.0

    @classmethod
    def dc(cls, volts: float) -> "Signal":
        """A constant level."""
        return cls(Waveform.DC, 0.0, volts)

    @classmethod
    def sine(cls, amplitude: float, offset: float, frequency: float, phase: float = 0.0) -> "Signal":
        """offset + amplitude * sin(2 pi (frequency * t + phase))."""
        return cls(Waveform.SINE, amplitude, offset, frequency, phase)

    @classmethod
    def ramp(cls, amplitude: float, offset: float, frequency: float, phase: float = 0.0) -> "Signal":
        """A sawtooth from offset - amplitude to offset + amplitude."""
        return cls(Waveform.RAMP, amplitude, offset, frequency, phase)


class InterruptCounts(NamedTuple):
    """What a simulated card did with its interrupts since power-up."""

    raised: int
    reported: int
    acknowledged: int
    dropped: int


class DescriptorState(NamedTuple):
    """The simulated device descriptor."""

    open_descriptors: int
    owner_pid: int
    async_notification: bool


class Request(NamedTuple):
    """One driver request of the log: the record as handed over and as handed back."""

    command: int
    result: int
    error: int
    record_in: bytes
    record_out: bytes


class RegisterAccess(NamedTuple):
    """One register request of the log, decoded."""

    write: bool
    window: Window
    width: int
    offset: int
    value: int
    result: int


# The C structures of dq76180b_sim.h.
class _Card(Structure):
    _fields_ = [("index", c_int), ("number", c_uint32), ("base_address", c_uint32), ("tc_address", c_uint32)]


class _Setup(Structure):
    _fields_ = [
        ("cards", POINTER(_Card)),
        ("card_count", c_size_t),
        ("reported_count", c_int),
        ("device_node", c_int),
        ("real_time_clock", c_int),
    ]


class _Signal(Structure):
    _fields_ = [
        ("waveform", c_int),
        ("amplitude", c_double),
        ("offset", c_double),
        ("frequency", c_double),
        ("phase", c_double),
    ]


class _Counts(Structure):
    _fields_ = [("raised", c_uint64), ("reported", c_uint64), ("acknowledged", c_uint64), ("dropped", c_uint64)]


class _Request(Structure):
    _fields_ = [
        ("command", c_ulong),
        ("result", c_int),
        ("error", c_int),
        ("record_in", c_uint8 * RECORD_BYTES),
        ("record_out", c_uint8 * RECORD_BYTES),
    ]


class _Access(Structure):
    _fields_ = [
        ("write", c_int),
        ("window", c_int),
        ("width", c_int),
        ("offset", c_uint16),
        ("value", c_uint16),
        ("result", c_int),
    ]


class _Failure(Structure):
    _fields_ = [
        ("command", c_ulong),
        ("offset", c_int),
        ("skip", c_int),
        ("times", c_int),
        ("error", c_int),
        ("reply_value", c_int),
    ]


class _Descriptor(Structure):
    _fields_ = [("open_descriptors", c_int), ("owner_pid", c_int), ("async_notification", c_int)]


_u32 = c_uint32
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "dq76180b_sim_version": (c_char_p, []),
    "dq76180b_sim_reset": (c_int, [POINTER(_Setup)]),
    "dq76180b_sim_reset_cards": (c_int, [POINTER(c_uint32), c_size_t]),
    "dq76180b_sim_default_base_address": (c_uint32, [c_int]),
    "dq76180b_sim_default_tc_address": (c_uint32, [c_int]),
    "dq76180b_sim_check_settings": (c_int, [c_char_p, c_char_p, c_size_t]),
    "dq76180b_sim_apply_settings": (c_int, [c_char_p, c_char_p, c_size_t]),
    "dq76180b_sim_set_real_time_clock": (c_int, [c_int]),
    "dq76180b_sim_advance": (c_int, [c_uint64]),
    "dq76180b_sim_now": (c_uint64, []),
    "dq76180b_sim_set_signal": (c_int, [_u32, c_uint, POINTER(_Signal)]),
    "dq76180b_sim_set_dc": (c_int, [_u32, c_uint, c_double]),
    "dq76180b_sim_get_signal": (c_int, [_u32, c_uint, POINTER(_Signal)]),
    "dq76180b_sim_set_ad_error": (c_int, [_u32, c_uint, c_double, c_double, c_double]),
    "dq76180b_sim_get_ad_error": (c_int, [_u32, c_uint, POINTER(c_double), POINTER(c_double), POINTER(c_double)]),
    "dq76180b_sim_hold_data_ready": (c_int, [_u32, c_uint, c_int]),
    "dq76180b_sim_sampling_mode": (c_int, [_u32, POINTER(c_int)]),
    "dq76180b_sim_force_sampling_results": (c_int, [_u32, POINTER(c_uint32)]),
    "dq76180b_sim_set_ttl_inputs": (c_int, [_u32, c_uint, c_uint8]),
    "dq76180b_sim_ttl_lines": (c_int, [_u32, c_uint, POINTER(c_uint8)]),
    "dq76180b_sim_set_ttl_loopback": (c_int, [_u32, c_int]),
    "dq76180b_sim_tc_count": (c_int, [_u32, c_uint, POINTER(c_uint32)]),
    "dq76180b_sim_tc_events": (c_int, [_u32, c_uint, POINTER(c_uint64)]),
    "dq76180b_sim_fire_interrupt": (c_int, [_u32, c_uint]),
    "dq76180b_sim_set_query_reply": (c_int, [_u32, c_uint16]),
    "dq76180b_sim_get_interrupt_counts": (c_int, [_u32, POINTER(_Counts)]),
    "dq76180b_sim_interrupts_signalled": (c_int, [_u32, POINTER(c_int)]),
    "dq76180b_sim_poke": (c_int, [_u32, c_int, c_int, c_uint16, c_uint16]),
    "dq76180b_sim_peek": (c_int, [_u32, c_int, c_int, c_uint16, POINTER(c_uint16)]),
    "dq76180b_sim_requests": (c_size_t, [POINTER(_Request), c_size_t]),
    "dq76180b_sim_register_accesses": (c_size_t, [POINTER(_Access), c_size_t]),
    "dq76180b_sim_clear_requests": (None, []),
    "dq76180b_sim_set_logging": (None, [c_int]),
    "dq76180b_sim_request_count": (c_uint64, [c_ulong]),
    "dq76180b_sim_failure_init": (None, [POINTER(_Failure)]),
    "dq76180b_sim_inject": (c_int, [POINTER(_Failure)]),
    "dq76180b_sim_clear_failures": (None, []),
    "dq76180b_sim_get_descriptor_state": (c_int, [POINTER(_Descriptor)]),
}

_lock = threading.Lock()
_sim: ctypes.CDLL | None = None


def _loaded_path() -> str | None:
    """The path of a simulator mapped into this process, from the process's own map."""
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                path = line.rstrip("\n").split(None, 5)[-1]
                if os.path.basename(path).startswith("libdq76180b_sim.so"):
                    return path
    except OSError:
        pass
    return None


def attach() -> ctypes.CDLL:
    """The simulator loaded in this process, with its prototypes declared.

    Raises :class:`SimulatorNotLoaded` when the process runs without it.
    """
    global _sim
    with _lock:
        if _sim is not None:
            return _sim
        mode = os.RTLD_NOLOAD | ctypes.RTLD_GLOBAL
        candidates = list(SIMULATOR_NAMES)
        path = _loaded_path()
        if path:
            candidates.insert(0, path)
        for candidate in candidates:
            try:
                lib = ctypes.CDLL(candidate, mode=mode, use_errno=True)
            except OSError:
                continue
            for name, (restype, argtypes) in _PROTOTYPES.items():
                function = getattr(lib, name, None)
                if function is not None:
                    function.restype = restype
                    function.argtypes = argtypes
            _sim = lib
            return lib
        raise SimulatorNotLoaded(
            "the card simulator is not loaded in this process: run the script on it with "
            "`dq76180b-sim python3 SCRIPT` (or preload it: LD_PRELOAD=/path/to/libdq76180b_sim.so)"
        )


# ---- Through the card service -------------------------------------------------

_DEFAULT_SOCKET = "/run/dq76180b/dq76180bd.sock"
_SERVICE_DEADLINE_S = 10.0  # as long as the library waits for a service that does not answer


def _service_target() -> str | None:
    """The service the library would start on, by its own rule; None: the node."""
    setting = os.environ.get("DQ76180B_SERVICE", "")
    if setting == "":
        try:
            return f"unix:{_DEFAULT_SOCKET}" if stat.S_ISSOCK(os.stat(_DEFAULT_SOCKET).st_mode) else None
        except OSError:
            return None
    if setting == "none":
        return None
    if setting.startswith("unix:") and len(setting) > 5:
        return setting
    raise SimulatorError(_errno.EINVAL, f"DQ76180B_SERVICE={setting!r}: neither unix:PATH nor none")


class _Service:
    """The Simulator service of one dq76180bd (proto/dq76180b_sim.proto)."""

    def __init__(self, target: str) -> None:
        # Loaded here: a program that never controls the service's simulator
        # never needs gRPC. The messages are the build's, made by protoc.
        self.grpc: Any = importlib.import_module("grpc")
        self.pb: Any = importlib.import_module(".dq76180b_sim_pb2", __package__)
        self.target = target
        self.channel = self.grpc.insecure_channel(target)

    def call(self, method: str, request: Any) -> None:
        send = self.channel.unary_unary(
            f"/dq76180b.v1.Simulator/{method}",
            request_serializer=type(request).SerializeToString,
            response_deserializer=self.pb.SimReply.FromString,
        )
        try:
            reply = send(request, timeout=_SERVICE_DEADLINE_S)
        except self.grpc.RpcError as error:
            if error.code() == self.grpc.StatusCode.UNIMPLEMENTED:
                raise SimulatorNotLoaded(
                    f"the card service at {self.target} runs on a card, not on the simulator"
                ) from None
            raise SimulatorError(_errno.ENOTCONN, f"{self.target}: {error.details()}") from None
        if reply.error_number != 0:
            raise SimulatorError(reply.error_number, reply.message)


_service: _Service | None = None


def _via_service() -> _Service | None:
    """The service's controls when the library is in service mode, else None."""
    global _service
    target = _service_target()
    if target is None:
        return None
    with _lock:
        if _service is None or _service.target != target:
            _service = _Service(target)
        return _service


def _call(name: str, *args: object) -> int:
    if _via_service() is not None:
        raise SimulatorError(_errno.ENOSYS, f"{name}: not offered through the card service")
    function = getattr(attach(), name, None)
    if function is None:
        raise SimulatorError(_errno.ENOSYS, f"{name}: this simulator does not have it")
    result = function(*args)
    if result != 0:
        error = ctypes.get_errno()
        raise SimulatorError(error, f"{name}: {os.strerror(error)}")
    return 0


def version() -> str:
    """The simulator's version."""
    return str(attach().dq76180b_sim_version().decode())


# ---- Cards, settings, time ---------------------------------------------------


def reset(
    cards: Iterable[int] = (0,),
    *,
    indexes: Sequence[int] | None = None,
    reported_count: int | None = None,
    device_node: bool = True,
    real_time: bool = False,
) -> None:
    """Powers every card up afresh: the given card numbers at enumeration indexes 0, 1, ...

    ``indexes`` places the cards at other indexes; ``reported_count`` is
    what the card-count request says (default: the number of cards);
    ``device_node=False`` makes opening the device fail; ``real_time=True``
    runs the clock with the wall clock (default: the manual clock at 0,
    moved only by :func:`advance`). Registers, signals, wiring, the request
    log, failure rules and interrupt counts all start afresh; the
    environment's settings are not applied (see :func:`apply_settings`).
    """
    numbers = list(cards)
    places = list(indexes) if indexes is not None else list(range(len(numbers)))
    if len(places) != len(numbers):
        raise ValueError("indexes: one index per card")
    records = (_Card * max(1, len(numbers)))()
    for i, (number, index) in enumerate(zip(numbers, places)):
        records[i] = _Card(index, number, 0, 0)
    setup = _Setup(
        records,
        len(numbers),
        -1 if reported_count is None else reported_count,
        1 if device_node else 0,
        1 if real_time else 0,
    )
    _call("dq76180b_sim_reset", byref(setup))


def _settings(name: str, settings: str) -> None:
    function = getattr(attach(), name, None)
    if function is None:
        raise SimulatorError(_errno.ENOSYS, f"{name}: this simulator does not have it")
    message = ctypes.create_string_buffer(512)
    if function(settings.encode(), message, len(message)) != 0:
        raise ValueError(message.value.decode() or f"settings refused: {settings!r}")


def check_settings(settings: str) -> None:
    """Checks a settings text in the syntax of DQ76180B_SIM; ValueError with the simulator's message."""
    _settings("dq76180b_sim_check_settings", settings)


def apply_settings(settings: str) -> None:
    """Powers the cards up afresh from a settings text, as at load time; refused whole with ValueError.

    Through the card service: SimulatorError with EBUSY while another client is connected.
    """
    service = _via_service()
    if service is None:
        _settings("dq76180b_sim_apply_settings", settings)
        return
    try:
        service.call("ApplySettings", service.pb.SettingsRequest(settings=settings))
    except SimulatorError as error:
        if error.errno == _errno.EINVAL:
            raise ValueError(error.strerror) from None
        raise


def set_real_time_clock(real_time: bool) -> None:
    """Runs the clock with the wall clock (True) or manually (False)."""
    _call("dq76180b_sim_set_real_time_clock", 1 if real_time else 0)


def advance(seconds: float = 0.0, *, nanoseconds: int = 0) -> None:
    """Moves the manual clock forward by ``seconds`` plus ``nanoseconds``."""
    total = round(seconds * 1e9) + nanoseconds
    if total < 0:
        raise ValueError("advance: time only moves forward")
    _call("dq76180b_sim_advance", total)


def now() -> float:
    """Simulated time since power-up, in seconds."""
    return float(attach().dq76180b_sim_now()) / 1e9


def now_ns() -> int:
    """Simulated time since power-up, in nanoseconds."""
    return int(attach().dq76180b_sim_now())


def default_base_address(index: int) -> int:
    """The base address of a card at an enumeration index."""
    return int(attach().dq76180b_sim_default_base_address(index))


# ---- Request log and failures ------------------------------------------------


def requests() -> list[Request]:
    """The request log, oldest first (at most the latest 8192 requests)."""
    sim = attach()
    count = sim.dq76180b_sim_requests(None, 0)
    buffer = (_Request * max(1, count))()
    count = min(count, sim.dq76180b_sim_requests(buffer, count))
    return [Request(r.command, r.result, r.error, bytes(r.record_in), bytes(r.record_out)) for r in buffer[:count]]


def register_accesses() -> list[RegisterAccess]:
    """The register requests of the log, decoded, oldest first."""
    sim = attach()
    count = sim.dq76180b_sim_register_accesses(None, 0)
    buffer = (_Access * max(1, count))()
    count = min(count, sim.dq76180b_sim_register_accesses(buffer, count))
    return [
        RegisterAccess(bool(a.write), Window(a.window), a.width, a.offset, a.value, a.result) for a in buffer[:count]
    ]


def clear_requests() -> None:
    """Empties the request log."""
    attach().dq76180b_sim_clear_requests()


def set_logging(on: bool) -> None:
    """Keeps requests in the log (True, the default) or not."""
    attach().dq76180b_sim_set_logging(1 if on else 0)


def request_count(command: int = 0) -> int:
    """Requests of one command (0: of all) since power-up, logged or not."""
    return int(attach().dq76180b_sim_request_count(command))


def inject(
    command: int = 0,
    *,
    offset: int = -1,
    skip: int = 0,
    times: int = -1,
    error: int = _errno.EIO,
    reply_value: int = -1,
) -> None:
    """Makes matching requests fail with -1 and ``error``.

    ``command`` 0 matches any command, ``offset`` -1 any register; the first
    ``skip`` matching requests pass, then ``times`` fail (-1: every one).
    ``reply_value`` (0..0xffff) is handed back in the value field anyway.
    At most 16 rules.
    """
    rule = _Failure(command, offset, skip, times, error, reply_value)
    _call("dq76180b_sim_inject", byref(rule))


def clear_failures() -> None:
    """Removes every failure rule."""
    attach().dq76180b_sim_clear_failures()


def descriptor_state() -> DescriptorState:
    """The simulated device descriptor: how many are open, the owner, async notification."""
    state = _Descriptor()
    _call("dq76180b_sim_get_descriptor_state", byref(state))
    return DescriptorState(state.open_descriptors, state.owner_pid, bool(state.async_notification))


# ---- One card ----------------------------------------------------------------


class SimCard:
    """The simulated card with one card number: its signals, lines, channels and interrupts."""

    __slots__ = ("number",)

    def __init__(self, number: int) -> None:
        #: The card number.
        self.number = number

    def __repr__(self) -> str:
        return f"<SimCard {self.number}>"

    # Analog inputs

    def set_signal(self, channel: int, signal: Signal) -> None:
        """Feeds an analog input (0..23) from ``signal``."""
        service = _via_service()
        if service is not None:
            request = service.pb.SignalRequest(
                card=self.number,
                channel=channel,
                waveform=int(signal.waveform),
                amplitude=signal.amplitude,
                offset=signal.offset,
                frequency=signal.frequency,
                phase=signal.phase,
            )
            service.call("SetSignal", request)
            return
        raw = _Signal(int(signal.waveform), signal.amplitude, signal.offset, signal.frequency, signal.phase)
        _call("dq76180b_sim_set_signal", self.number, channel, byref(raw))

    def set_dc(self, channel: int, volts: float) -> None:
        """Puts a constant voltage on an analog input."""
        if _via_service() is not None:
            self.set_signal(channel, Signal.dc(volts))
            return
        _call("dq76180b_sim_set_dc", self.number, channel, volts)

    def signal(self, channel: int) -> Signal:
        """The signal on an analog input."""
        raw = _Signal()
        _call("dq76180b_sim_get_signal", self.number, channel, byref(raw))
        return Signal(Waveform(raw.waveform), raw.amplitude, raw.offset, raw.frequency, raw.phase)

    def set_ad_error(self, channel: int, gain: float = 1.0, offset: float = 0.0, noise: float = 0.0) -> None:
        """The error of an analog input's front end: the converter sees offset + gain x signal
        plus gaussian noise of ``noise`` volts RMS (gain 0.5..2, offset -10..10 V, noise 0..10 V).
        The defaults are no error."""
        service = _via_service()
        if service is not None:
            request = service.pb.AdErrorRequest(card=self.number, channel=channel, gain=gain, offset=offset, noise=noise)
            service.call("SetAdError", request)
            return
        _call("dq76180b_sim_set_ad_error", self.number, channel, gain, offset, noise)

    def ad_error(self, channel: int) -> tuple[float, float, float]:
        """An analog input's (gain, offset, noise)."""
        gain, offset, noise = c_double(), c_double(), c_double()
        _call("dq76180b_sim_get_ad_error", self.number, channel, byref(gain), byref(offset), byref(noise))
        return gain.value, offset.value, noise.value

    def hold_data_ready(self, group: int, held: bool = True) -> None:
        """Keeps a channel group (0..2) from finishing conversions: its reads time out."""
        _call("dq76180b_sim_hold_data_ready", self.number, group, 1 if held else 0)

    @property
    def sampling_mode(self) -> int | None:
        """The continuous-sampling mode the card runs, or None when it does not sample."""
        mode = c_int()
        _call("dq76180b_sim_sampling_mode", self.number, byref(mode))
        return None if mode.value < 0 else mode.value

    def force_sampling_results(self, sums: Sequence[int] | None) -> None:
        """Makes the sampling-results request report these 24 sums (None: what the card samples)."""
        if sums is None:
            _call("dq76180b_sim_force_sampling_results", self.number, None)
            return
        if len(sums) != AD_CHANNELS:
            raise ValueError(f"sums: {len(sums)} values, not {AD_CHANNELS}")
        _call("dq76180b_sim_force_sampling_results", self.number, (c_uint32 * AD_CHANNELS)(*sums))

    # TTL lines

    def set_ttl_inputs(self, port: int, levels: int) -> None:
        """The levels outside equipment puts on a port's lines (a byte)."""
        if not 0 <= levels <= 0xFF:
            raise ValueError(f"levels: {levels} is outside 0..255")
        service = _via_service()
        if service is not None:
            service.call("SetTtlInputs", service.pb.TtlInputsRequest(card=self.number, port=port, levels=levels))
            return
        _call("dq76180b_sim_set_ttl_inputs", self.number, port, levels)

    def ttl_lines(self, port: int) -> int:
        """The levels a port's lines carry now."""
        levels = c_uint8()
        _call("dq76180b_sim_ttl_lines", self.number, port, byref(levels))
        return levels.value

    def set_loopback(self, plugged: bool) -> None:
        """Plugs (True) or unplugs the loopback cable from port 1 to port 0."""
        _call("dq76180b_sim_set_ttl_loopback", self.number, 1 if plugged else 0)

    # Timer/counter channels

    def tc_count(self, channel: int) -> int:
        """A channel's count now, without side effects."""
        count = c_uint32()
        _call("dq76180b_sim_tc_count", self.number, channel, byref(count))
        return count.value

    def tc_events(self, channel: int) -> int:
        """How often a channel reached the end of its count since power-up."""
        events = c_uint64()
        _call("dq76180b_sim_tc_events", self.number, channel, byref(events))
        return events.value

    # Interrupts

    def fire(self, source: Source | int, times: int = 1) -> None:
        """``times`` events of an interrupt source (a :class:`~dq76180b.Source` or its bit number)."""
        service = _via_service()
        if service is not None:
            for _ in range(times):
                service.call("Fire", service.pb.FireRequest(card=self.number, source=int(source)))
            return
        function = getattr(attach(), "dq76180b_sim_fire_interrupt")
        for _ in range(times):
            if function(self.number, int(source)) != 0:
                error = ctypes.get_errno()
                raise SimulatorError(error, f"dq76180b_sim_fire_interrupt: {os.strerror(error)}")

    def set_query_reply(self, pending: int) -> None:
        """The pending value the card's interrupt queries report (1 wakes the library)."""
        _call("dq76180b_sim_set_query_reply", self.number, pending)

    @property
    def interrupt_counts(self) -> InterruptCounts:
        """Interrupts raised, reported, acknowledged and dropped since power-up."""
        counts = _Counts()
        _call("dq76180b_sim_get_interrupt_counts", self.number, byref(counts))
        return InterruptCounts(counts.raised, counts.reported, counts.acknowledged, counts.dropped)

    @property
    def interrupts_signalled(self) -> bool:
        """True while the driver signals the card's interrupts."""
        signalled = c_int()
        _call("dq76180b_sim_interrupts_signalled", self.number, byref(signalled))
        return bool(signalled.value)

    # Registers

    def poke(self, window: Window, width: int, offset: int, value: int) -> None:
        """Sets a register (width 1 or 2 bytes) without the side effects of a request."""
        _call("dq76180b_sim_poke", self.number, int(window), width, offset, value)

    def peek(self, window: Window, width: int, offset: int) -> int:
        """A register's contents, without the side effects of a request."""
        value = c_uint16()
        _call("dq76180b_sim_peek", self.number, int(window), width, offset, byref(value))
        return value.value


def card(number: int) -> SimCard:
    """The simulated card with this card number (checked when it is used)."""
    return SimCard(number)
