# SPDX-License-Identifier: MIT
"""Cards of a card service, on grpcio alone: the same objects, no lib76180B.

::

    import dq76180b.remote

    with dq76180b.remote.open("unix:/run/dq76180b/dq76180bd.sock") as cards:
        print(cards[0].ttl[0].read())

:func:`open` returns the :class:`~dq76180b.Cards` of the service's
session, whose cards, ports, channels, interrupts and locks are those of
:func:`dq76180b.open`: each call of the library goes to the service's
``Call``, interrupts come from its ``Interrupts`` stream, and a failed call
raises the exception the library's own result would. Nothing here loads
lib76180B, so it runs where the card's software is not installed.

Targets: ``unix:PATH`` (the service's socket on this machine),
``HOST:PORT`` or ``dq76180b://HOST:PORT`` (TLS, with a token), and
``dq76180b+plain://HOST:PORT`` (no TLS: loopback addresses only, for
tests). The token comes from ``token``, ``token_file``, or the environment
(``DQ76180B_TOKEN``, ``DQ76180B_TOKEN_FILE``); the CA that signed the
service's certificate from ``ca_file`` or ``DQ76180B_CA_FILE`` (the
system's CAs without either).
"""

from __future__ import annotations

import atexit
import ctypes
import importlib
import ipaddress
import os
import re
import sys
import threading
import time
import weakref

from . import clib
from ._calls import closed_error, log
from .card import Card, Cards
from .enums import Source
from .errors import error_for

TYPE_CHECKING = False  # no typing at run time (see _calls.py)
if TYPE_CHECKING:
    from typing import Any, Callable

    from .irq import Interrupts

__all__ = ["DEFAULT_TARGET", "open"]

#: The service's socket on this machine, as the library's service mode has it.
DEFAULT_TARGET = "unix:/run/dq76180b/dq76180bd.sock"
#: How long a call waits for a service that does not answer, as the library does.
CALL_TIMEOUT_S = 10.0

# The library's texts for its results (DQ76180B_strerror), for errors raised
# without it.
_TEXTS = {
    -1: "driver request failed",
    -101: "the driver reports no card",
    -103: "cannot open /dev/DQ76180B",
    -300: "no such card",
    -301: "unknown mode, range code or selector",
    -302: "no such A/D channel",
    -305: "A/D data did not become ready",
    -400: "no such TTL port",
    -406: "no such timer/counter channel or quadrature code",
    -409: "value out of range",
    -410: "A/D channel stopped, or no such timer/counter item",
    -411: "locked by another program",
}
_LOCKED = -411
# Calls whose reply has one output the C function does not: the cards whose
# interrupts the close disabled, whether the disable switched this session's off.
_REPORTS = ("DQ76180B_close", "DQ76180B_IRQ_disable")


def _text(code: int) -> str:
    return _TEXTS.get(code, "unknown result")


def _grpc() -> "Any":
    """grpcio (loaded here: importing the package needs no gRPC)."""
    return importlib.import_module("grpc")


def _messages() -> "Any":
    """The contract's messages, made by the build's protoc (loaded here: importing the package needs no protobuf)."""
    return importlib.import_module(".dq76180b_pb2", __package__)


# Transport failures as the library's service mode reports them: result -1 and this errno.
def _errno_of(error: "Any") -> int:
    import errno

    grpc = _grpc()
    code = error.code()
    if code == grpc.StatusCode.DEADLINE_EXCEEDED:
        return errno.ETIMEDOUT
    if code in (grpc.StatusCode.UNAVAILABLE, grpc.StatusCode.CANCELLED):
        return errno.ENOTCONN
    if code in (grpc.StatusCode.UNAUTHENTICATED, grpc.StatusCode.PERMISSION_DENIED):
        return errno.EACCES
    return errno.EPROTO


def _function_name(name: str) -> str:
    """``DQ76180B_TTL_IO_port_read`` -> ``TTL_IO_PORT_READ``, ``DQ76180B_WriteByte`` -> ``WRITE_BYTE``."""
    return re.sub(r"(?<=[a-z])(?=[A-Z])", "_", name.removeprefix("DQ76180B_")).upper()


def _pointee(argument: object) -> object:
    """The variable behind an output argument: ``byref(x)``, ``pointer(x)`` or an array."""
    if isinstance(argument, ctypes._Pointer):
        return argument.contents
    return getattr(argument, "_obj", argument)


class _Session:
    """One session of the service: its channel, its Open stream, its calls and interrupt streams."""

    def __init__(self, target: str, token: str | None, ca_file: str | None, cert_file: str | None,
                 key_file: str | None) -> None:
        grpc = _grpc()
        self.grpc = grpc
        self.pb = _messages()
        self.target = target
        self.channel, self.metadata = _channel(grpc, target, token, ca_file, cert_file, key_file)
        pb = self.pb
        self._call = self.channel.unary_unary("/dq76180b.v1.Card/Call", request_serializer=pb.CallRequest.SerializeToString,
                                              response_deserializer=pb.CallReply.FromString)
        self._interrupts = self.channel.unary_stream(
            "/dq76180b.v1.Card/Interrupts", request_serializer=pb.InterruptsRequest.SerializeToString,
            response_deserializer=pb.Interrupt.FromString)
        self.open_stream: Any = None
        self.number = 0
        self.closed = False
        self.watches: dict[int, Any] = {}
        self.lock = threading.Lock()

    def start(self) -> "Any":
        """Opens the session; returns its first SessionEvent (the start's result and the card table)."""
        pb = self.pb
        opener = self.channel.unary_stream("/dq76180b.v1.Card/Open", request_serializer=pb.OpenRequest.SerializeToString,
                                           response_deserializer=pb.SessionEvent.FromString)
        program = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "python"
        self.open_stream = opener(pb.OpenRequest(program=program[:15], pid=os.getpid()), metadata=self.metadata)
        try:
            first = next(self.open_stream)
        except self.grpc.RpcError as error:
            self.end()
            raise error_for(-103, "DQ76180B_initial", f"{_text(-103)}: {self.target}: {error.details()}",
                            _errno_of(error)) from None
        except StopIteration:
            self.end()
            raise error_for(-103, "DQ76180B_initial", f"{_text(-103)}: {self.target} ended the session") from None
        self.number = first.session
        return first

    def call(self, function: str, request: "Any") -> "Any":
        """The reply to one call; a lost service raises as the library's result -1 with its errno for it."""
        if self.closed:
            raise closed_error(function)
        request.session = self.number
        try:
            return self._call(request, timeout=CALL_TIMEOUT_S, metadata=self.metadata)
        except self.grpc.RpcError as error:
            raise error_for(-1, function, _text(-1), _errno_of(error)) from None

    def watch(self, card: int, deliver: "Callable[[int], None]") -> None:
        """Reads the card's Interrupts stream on a thread of its own, calling ``deliver(sources)`` for each."""
        with self.lock:
            if card in self.watches or self.closed:
                return
            stream = self._interrupts(self.pb.InterruptsRequest(session=self.number, card=card), metadata=self.metadata)
            self.watches[card] = stream
        thread = threading.Thread(target=self._read, args=(stream, deliver), name=f"dq76180b card {card} interrupts",
                                  daemon=True)
        thread.start()

    def _read(self, stream: "Any", deliver: "Callable[[int], None]") -> None:
        try:
            for interrupt in stream:
                deliver(interrupt.sources)
        except self.grpc.RpcError as error:
            if error.code() != self.grpc.StatusCode.CANCELLED:
                log().warning("the interrupt stream of %s ended: %s", self.target, error.details())

    def unwatch(self, card: int) -> None:
        with self.lock:
            stream = self.watches.pop(card, None)
        if stream is not None:
            stream.cancel()

    def end(self) -> None:
        """Ends the session: its streams, then the Open stream, then the channel."""
        with self.lock:
            self.closed = True
            streams = list(self.watches.values())
            self.watches.clear()
        for stream in streams:
            stream.cancel()
        if self.open_stream is not None:
            self.open_stream.cancel()
        self.channel.close()


def _loopback(host: str) -> bool:
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return host == "localhost"


def _channel(grpc: "Any", target: str, token: str | None, ca_file: str | None, cert_file: str | None,
             key_file: str | None) -> "tuple[Any, tuple[tuple[str, str], ...]]":
    """The channel to ``target`` and the metadata every call sends on it."""
    if target.startswith("unix:"):
        # The service knows a local peer by its socket's credentials.
        return grpc.insecure_channel(target), ()
    if target.startswith("dq76180b+plain://"):
        address = target.removeprefix("dq76180b+plain://")
        host = address.rsplit(":", 1)[0]
        if not _loopback(host):
            raise ValueError(f"{target}: plain connections are for loopback addresses only; use dq76180b://{address}")
        bearer = (("authorization", f"Bearer {token}"),) if token else ()
        return grpc.insecure_channel(address), bearer
    address = target.removeprefix("dq76180b://")
    if "/" in address or ":" not in address:
        raise ValueError(f"{target!r}: expected unix:PATH, HOST:PORT or dq76180b://HOST:PORT")

    def read(path: str | None) -> bytes | None:
        if path is None:
            return None
        with builtins_open(path, "rb") as file:
            return file.read()

    credentials = grpc.ssl_channel_credentials(read(ca_file), read(key_file), read(cert_file))
    if token:
        # Call credentials: gRPC sends the token on TLS channels only.
        credentials = grpc.composite_channel_credentials(credentials, grpc.access_token_call_credentials(token))
    return grpc.secure_channel(address, credentials), ()


builtins_open = open  # this module's open() is the cards'


def _token(token: str | None, token_file: str | os.PathLike[str] | None) -> str | None:
    if token is None and token_file is None:
        token = os.environ.get("DQ76180B_TOKEN") or None
        token_file = os.environ.get("DQ76180B_TOKEN_FILE") or None
    if token is None and token_file is not None:
        with builtins_open(token_file) as file:
            token = file.read().strip()
    return token


class _Delivery:
    """Interrupts of one session's cards, from their streams to the cards' consumers."""

    def __init__(self, session: _Session) -> None:
        self.session = session
        self.handlers: dict[int, Interrupts] = {}
        self.callback = None  # the library's callback has no place here: the stream is read in Python
        self.epoch = 0

    def serve(self, interrupts: "Interrupts", fresh: bool) -> None:
        card = interrupts.card.number
        self.handlers[card] = interrupts
        if fresh or interrupts._epoch is None:
            self.epoch += 1
            interrupts._epoch = self.epoch

    def watch(self, card: int) -> None:
        self.session.watch(card, lambda sources: self._deliver(card, sources))

    def _deliver(self, card: int, sources: int) -> None:
        handler = self.handlers.get(card)
        if handler is None or handler._epoch is None:
            return  # disabled meanwhile: no callback starts for it
        try:
            handler._deliver(time.monotonic(), Source.from_word(sources))
        except BaseException:  # the stream's thread must go on, whatever happened
            log().exception("interrupt delivery for card %d failed", card)


class _Library:
    """Stands in for lib76180B: its functions by name, with ctypes arguments, made as calls of the service.

    A function returns 0 or raises the exception the result would raise in
    :func:`dq76180b.check`: the object API checks every result.
    """

    def __init__(self, session: _Session) -> None:
        self._session = session
        self.irq_delivery = _Delivery(session)
        for name, (_, argtypes) in clib._PROTOTYPES.items():
            self._declare(name, argtypes)
        for name, (_, _, argtypes) in clib._MANGLED.items():
            self._declare(name, argtypes)

    def _declare(self, name: str, argtypes: list[object]) -> None:
        pb = self._session.pb
        function = _function_name(name)
        if function not in pb.Function.keys():
            return  # not a call of the service (the start, the texts)
        code = pb.Function.Value(function)
        # Plain arguments go in args; pointers are the outputs, in order.
        kinds = [getattr(t, "_type_", None) if isinstance(t, type) and issubclass(t, ctypes._Pointer) else None
                 for t in argtypes]
        if name == "DQ76180B_IRQ_process_link":
            kinds = [None, "callback"]

        def call(*args: object) -> int:
            return self._forward(name, code, argtypes, kinds, args)

        call.__name__ = name
        setattr(self, name, call)

    def _forward(self, name: str, code: int, argtypes: list[object], kinds: "list[Any]", args: tuple[object, ...]) -> int:
        if len(args) != len(argtypes):
            raise TypeError(f"{name}: {len(argtypes)} arguments, {len(args)} given")
        session = self._session
        request = session.pb.CallRequest(function=code)
        outputs: list[tuple[Any, Any]] = []
        for argtype, kind, argument in zip(argtypes, kinds, args):
            if kind is None:
                request.args.append(int(argtype(argument).value))  # type: ignore[operator]
            elif kind == "callback":
                pass
            else:
                target = _pointee(argument)
                if kind is ctypes.c_float:
                    request.volts = target.value  # type: ignore[attr-defined]
                elif kind is clib.TC_Setup:
                    request.tc_setup.CopyFrom(session.pb.TcSetup(**_fields(target)))
                elif kind is clib.PWM_Setup:
                    request.pwm_setup.CopyFrom(session.pb.PwmSetup(**_fields(target)))
                    continue  # an input alone
                elif kind is clib.Lock_Holder:
                    pass  # the reply names the holder
                elif isinstance(target, ctypes.Array):
                    request.outputs.extend(int(value) for value in target)
                else:
                    request.outputs.append(int(target.value))  # type: ignore[attr-defined]
                outputs.append((kind, target))
        if name in _REPORTS:
            request.outputs.append(0)
        reply = session.call(name, request)
        self._write_back(reply, outputs)
        if name == "DQ76180B_IRQ_process_link" and reply.result == 0:
            self.irq_delivery.watch(int(args[0]))  # type: ignore[call-overload]
        elif name == "DQ76180B_IRQ_disable" and reply.outputs and reply.outputs[0] == 1:
            session.unwatch(int(args[0]))  # type: ignore[call-overload]
        if reply.result:
            text = _text(reply.result)
            if reply.result == _LOCKED and reply.holder.pid:
                holder = reply.holder
                # A holder from the network is named by its credential, as the library names it.
                text = (f"{text}: {holder.credential} at {holder.address}" if holder.credential
                        else f"{text}: {holder.program}, pid {holder.pid}, user {holder.user}")
            raise error_for(reply.result, name, text, reply.error_number if reply.result == -1 else None)
        return 0

    @staticmethod
    def _write_back(reply: "Any", outputs: "list[tuple[Any, Any]]") -> None:
        values = iter(reply.outputs)
        for kind, target in outputs:
            if kind is ctypes.c_float:
                target.value = reply.volts
            elif kind is clib.TC_Setup:
                for field in _fields(target):
                    setattr(target, field, getattr(reply.tc_setup, field))
            elif kind is clib.Lock_Holder:
                holder = reply.holder
                target.pid, target.uid = holder.pid, holder.uid
                target.program = holder.program.encode()[:15]
                target.user = holder.user.encode()[:32]
            elif isinstance(target, ctypes.Array):
                for i, value in zip(range(len(target)), values):
                    target[i] = value
            else:
                for value in values:
                    target.value = value
                    break


def _fields(structure: object) -> dict[str, int]:
    return {field: int(getattr(structure, field)) for field, _ in structure._fields_}  # type: ignore[attr-defined]


class _RemoteCards(Cards):
    """The cards of one session of a service."""

    def __init__(self, cards: list[Card], library: _Library) -> None:
        super().__init__(cards, quiet=True)
        self._library = library

    def __repr__(self) -> str:
        return f"<Cards {list(self._cards)} of {self._library._session.target}{' closed' if self._closed else ''}>"

    def close(self) -> None:
        """Ends the session: the service disables its interrupts (outputs stay as set); every event stream ends.

        A service that is gone raises :class:`~dq76180b.DriverError`, as the
        library's close does; the cards are closed all the same.
        """
        if self._closed:
            return
        self._closed = True
        session = self._library._session
        for card in self._cards.values():
            session.unwatch(card.number)
        try:
            getattr(self._library, "DQ76180B_close")()  # raises as the library's close would
        finally:
            # The session ends with its stream, whatever the close said.
            session.end()
            for card in self._cards.values():
                card.irq.shut_down()


_open_cards: "weakref.WeakSet[_RemoteCards]" = weakref.WeakSet()


def open(target: str | None = None, *, token: str | None = None, token_file: str | os.PathLike[str] | None = None,
         ca_file: str | None = None, cert_file: str | None = None, key_file: str | None = None) -> Cards:
    """Opens a session of the card service at ``target`` and returns its cards; use as ``with``.

    ``target``: see the module's documentation; without it the library's
    own setting ``DQ76180B_SERVICE``, then :data:`DEFAULT_TARGET`.
    ``cert_file`` and ``key_file``: a client certificate, where the
    service asks for one. Raises :class:`~dq76180b.DriverError` when the
    service cannot be reached or cannot open the card,
    :class:`~dq76180b.NoCardError` when it has none.
    """
    if target is None:
        setting = os.environ.get("DQ76180B_SERVICE", "")
        target = setting if setting not in ("", "none") else DEFAULT_TARGET
    session = _Session(target, _token(token, token_file), ca_file or os.environ.get("DQ76180B_CA_FILE") or None,
                       cert_file, key_file)
    first = session.start()
    if first.result:
        session.end()
        raise error_for(first.result, "DQ76180B_initial", _text(first.result),
                        first.error_number if first.result in (-1, -103) else None)
    library = _Library(session)
    stand_in: ctypes.CDLL = library  # type: ignore[assignment]
    cards = _RemoteCards([Card(entry.card, entry.base_address & 0xFFFF, stand_in) for entry in first.cards], library)
    _open_cards.add(cards)
    return cards


def _close_at_exit() -> None:
    # Before the interpreter goes: gRPC's threads must not call into it then.
    for cards in list(_open_cards):
        try:
            cards.close()
        except Exception as error:  # nobody to tell but the log at exit
            log().warning("closing the remote cards at exit failed: %s", error)


atexit.register(_close_at_exit)
