# SPDX-License-Identifier: MIT
"""Interrupts: sources, callbacks, waiting, event streams for threads, select and asyncio.

How an interrupt reaches Python: the driver signals SIGIO; the library's
SIGIO handler (C, on whichever thread of the process does not block SIGIO)
posts the card's semaphore; the card's service thread (a thread of the
library) calls the package's hand-off, a few lines of C that read the
card's interrupt status, queue it with the time for the card's delivery
thread and return; then the library acknowledges the interrupt. The
delivery thread is a Python thread of this package, one per card with
interrupts enabled (named ``dq76180b card N interrupts``). For each queued
interrupt it hands an :class:`Event` to every event stream of the card
(each a thread-safe queue with an eventfd beside it) and calls every
callback registered with :meth:`Interrupts.on_interrupt`. So:

- callbacks run on the card's delivery thread, one interrupt at a time, in
  order, after the interrupt was acknowledged (its ``status`` was read
  before). While one runs, the card's next interrupts are acknowledged and
  queue, up to 1024; then the card's service thread waits for room, and
  the driver holds the interrupts after those: none is lost. Another
  card's interrupts do not wait. A callback may call any method of this
  package, including ``disable()`` of its own card; it should return
  quickly;
- an exception raised by a callback is logged on the ``dq76180b`` logger
  with its traceback; the delivery thread goes on, and the other callbacks
  of the interrupt run;
- the library's threads never run Python code, nor wait for it when the
  cards close: the close, and interpreter exit (``atexit``, where open
  cards are closed), drop what is queued and wait a bounded time
  (:data:`EXIT_GRACE_SECONDS`) for a callback that still runs, before the
  library closes. A forked child has no delivery threads: it gets no
  interrupts;
- a callback must not wait for its own card's interrupts (``wait``, a
  stream): they cannot come while it runs;
- a stream that is no longer referenced stops receiving and frees its
  descriptor (close it, or use ``with``, to free it at a known time);
- SIGIO must stay with the library: CPython installs no handler of its own
  for it, and the library installs its handler when a card is enabled; a
  Python handler installed after that (``signal.signal(signal.SIGIO, ...)``)
  replaces the library's and no interrupt arrives any more until the next
  ``enable()``. Leave SIGIO unblocked in at least one thread (CPython's main
  thread has it unblocked unless the program blocks it); ``enable()`` warns
  when its own thread blocks it.
"""

from __future__ import annotations

import ctypes
import collections
import os
import queue
import select
import threading
import time
import weakref
from ctypes import byref, c_ubyte, c_ushort

from . import clib
from ._calls import ClosedError, bit, check, log
from .enums import Polarity, Source

TYPE_CHECKING = False  # no typing at run time (see _calls.py)
if TYPE_CHECKING:
    import asyncio
    from typing import AbstractSet, Callable, Iterable, Iterator, NamedTuple, Protocol

    from .analog import AnalogInputs
    from .tc import TimerCounters
    from .ttl import TtlPorts

__all__ = [
    "DEFAULT_MAXSIZE",
    "EXIT_GRACE_SECONDS",
    "AsyncEventStream",
    "Event",
    "EventStream",
    "Interrupts",
]

#: Events an event stream keeps before it drops new ones (and counts them in ``dropped``).
DEFAULT_MAXSIZE = 65536
#: How long closing the cards (and interpreter exit) waits for callbacks that still run.
EXIT_GRACE_SECONDS = 2.0


if TYPE_CHECKING:

    class CardWithInterrupts(Protocol):
        """What the interrupts know of their card (a :class:`~dq76180b.Card`): it is an event's ``card``."""

        @property
        def number(self) -> int: ...
        @property
        def base_address(self) -> int: ...
        @property
        def ad(self) -> "AnalogInputs": ...
        @property
        def ttl(self) -> "TtlPorts": ...
        @property
        def tc(self) -> "TimerCounters": ...
        @property
        def irq(self) -> "Interrupts": ...

    class _EventFields(NamedTuple):
        card: CardWithInterrupts
        timestamp: float
        status: frozenset[Source] | None
        sequence: int

else:
    _EventFields = collections.namedtuple("_EventFields", ("card", "timestamp", "status", "sequence"))


class Event(_EventFields):
    """One interrupt of a card, a named tuple.

    ``card``: the card that raised it. ``timestamp``: when the library's
    service thread took it, on the :func:`time.monotonic` clock. ``status``:
    the card's interrupt status then, the sources it has latched (None when
    it could not be read). ``sequence``: 1 for the card's first interrupt
    since it was enabled, then 2, 3, ...
    """

    __slots__ = ()


class _End:
    """Put into a stream when its card's interrupts are disabled or the cards close."""


_END = _End()


class _Delivery:
    """The process-wide side of delivery: the hand-off, the cards it serves and their delivery threads."""

    def __init__(self) -> None:
        self.handoff = _load_handoff()
        self.handoff.dq76180b_handoff_read_status_with(clib.library().DQ76180B_IRQ_status_read)
        #: What the library calls for every interrupt of a linked card.
        self.callback = clib.CALLBACK(("dq76180b_handoff_interrupt", self.handoff))
        self.handlers: dict[int, Interrupts] = {}
        # Cards whose interrupts go to a delivery thread, and those threads.
        self.attached: set[int] = set()
        self.threads: dict[int, threading.Thread] = {}
        self.lock = threading.Lock()
        os.register_at_fork(after_in_child=self.after_fork_in_child)

    def serve(self, interrupts: "Interrupts", fresh: bool) -> None:
        """Sends the card's interrupts to its delivery thread, started here if it has none.

        ``fresh``: from a new epoch on (an enable after a disable), so that
        what was queued before is not delivered.
        """
        card = interrupts.card.number
        with self.lock:
            self.handlers[card] = interrupts
            if fresh or card not in self.attached:
                interrupts._epoch = self.handoff.dq76180b_handoff_attach(card)
                self.attached.add(card)
            if card not in self.threads:
                thread = threading.Thread(target=self.run, args=(card,), name=f"dq76180b card {card} interrupts",
                                          daemon=True)
                self.threads[card] = thread
                thread.start()

    def run(self, card: int) -> None:
        """The delivery thread of a card: delivers its interrupts until the card is let go."""
        take = self.handoff.dq76180b_handoff_take
        taken = (_Interrupt * 256)()
        while True:
            count = take(card, taken, len(taken))  # waits in C, with the GIL released
            if not count:
                with self.lock:
                    if card in self.attached:  # let go and taken again meanwhile: go on
                        continue
                    del self.threads[card]
                    return
            handler = self.handlers.get(card)
            if handler is None:
                continue
            for interrupt in taken[:count]:
                if interrupt.epoch != handler._epoch:
                    continue  # came before a disable or the close: no callback starts for it
                status = _status_of(interrupt.status) if interrupt.status_result == 0 else None
                try:
                    handler._deliver(interrupt.monotonic_ns / 1e9, status)
                except BaseException:  # the delivery thread must go on, whatever happened
                    log().exception("interrupt delivery for card %d failed", card)

    def release(self, grace: float) -> bool:
        """Lets every card go and waits until their delivery threads have ended.

        The library's service threads no longer queue; what is queued is dropped.
        Returns False when ``grace`` ran out with a callback still running;
        from a callback it cannot wait for itself and only looks.
        """
        with self.lock:
            for handler in self.handlers.values():
                handler._epoch = None
            self.handlers.clear()
            for card in self.attached:
                self.handoff.dq76180b_handoff_detach(card)
            self.attached.clear()
            threads = list(self.threads.values())
        current = threading.current_thread()
        if current in threads:
            return threads == [current]
        deadline = time.monotonic() + grace
        for thread in threads:
            thread.join(max(0.0, deadline - time.monotonic()))
        return not any(thread.is_alive() for thread in threads)

    def after_fork_in_child(self) -> None:
        # The child has none of the threads; the hand-off has let every card go.
        self.lock = threading.Lock()
        self.handlers.clear()
        self.attached.clear()
        self.threads.clear()


class _Interrupt(ctypes.Structure):
    """One interrupt as the hand-off queued it (``struct dq76180b_interrupt``)."""

    _fields_ = [
        ("monotonic_ns", ctypes.c_int64),
        ("status_result", ctypes.c_int),
        ("status", ctypes.c_ushort),
        ("epoch", ctypes.c_int),
    ]


def _load_handoff() -> ctypes.CDLL:
    """The hand-off (``_irq_handoff.c``), built beside the modules of this package."""
    import importlib.machinery

    here = os.path.dirname(__file__)
    for suffix in importlib.machinery.EXTENSION_SUFFIXES:
        path = os.path.join(here, f"_irq_handoff{suffix}")
        if os.path.exists(path):
            break
    else:
        raise ImportError(f"the package's interrupt hand-off is not in {here}: build or install the package")
    handoff = ctypes.CDLL(path)  # CDLL: the waits release the GIL
    handoff.dq76180b_handoff_read_status_with.argtypes = [ctypes.c_void_p]
    handoff.dq76180b_handoff_read_status_with.restype = None
    handoff.dq76180b_handoff_attach.argtypes = [ctypes.c_int]
    handoff.dq76180b_handoff_detach.argtypes = [ctypes.c_int]
    handoff.dq76180b_handoff_detach.restype = None
    handoff.dq76180b_handoff_take.argtypes = [ctypes.c_int, ctypes.POINTER(_Interrupt), ctypes.c_int]
    return handoff


_delivery: _Delivery | None = None
_decoded: dict[int, frozenset[Source]] = {}


def _status_of(word: int) -> frozenset[Source]:
    sources = _decoded.get(word)
    if sources is None:
        sources = _decoded[word] = Source.from_word(word)
    return sources


# System calls that never block, made without letting the GIL go: on the
# delivery thread a release would hand the GIL to the consumer it wakes,
# only to wait for it back.
_libc = ctypes.PyDLL(None)
_write = _libc.write
_write.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t]
_read = _libc.read
_read.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t]
_ONE = ctypes.byref(ctypes.c_uint64(1))
_SCRATCH = ctypes.byref(ctypes.c_uint64())
# Python has os.eventfd since 3.10; the stubs of mypy 1.0 (Debian 12) lack it.
_eventfd: Callable[[int, int], int] = getattr(os, "eventfd")
_EVENTFD_FLAGS: int = getattr(os, "EFD_NONBLOCK") | getattr(os, "EFD_CLOEXEC")


def _get_delivery() -> _Delivery:
    global _delivery
    if _delivery is None:
        _delivery = _Delivery()
    return _delivery


def close_all(grace: float) -> bool:
    """Lets every card go and waits for running callbacks (see :meth:`_Delivery.release`)."""
    if _delivery is None:
        return True
    return _delivery.release(grace)


class EventStream:
    """The interrupts of one card from the moment it was made, in order, for one consumer.

    Iterate over it (``for event in card.irq.events(timeout=1.0)``): the
    loop ends when no interrupt comes within ``timeout`` seconds (None: it
    waits for ever), when the card's interrupts are disabled, or when the
    cards close. :meth:`fileno` is readable while events wait, for
    ``select``, ``epoll`` and ``loop.add_reader``; :meth:`get_nowait` then
    takes one. A stream keeps at most ``maxsize`` events; more are dropped
    and counted in :attr:`dropped`. Close it (or use it as a context
    manager) when done.
    """

    def __init__(self, interrupts: "Interrupts", timeout: float | None = None, maxsize: int = DEFAULT_MAXSIZE) -> None:
        if timeout is not None and timeout < 0:
            raise ValueError(f"timeout: {timeout} is negative")
        if maxsize < 1:
            raise ValueError(f"maxsize: {maxsize} is not positive")
        self.timeout = timeout
        self.maxsize = maxsize
        #: Events dropped because the stream held ``maxsize`` already.
        self.dropped = 0
        self._interrupts = interrupts
        self._queue: queue.SimpleQueue[Event | _End] = queue.SimpleQueue()
        # Readable while `_armed`: armed by the put into an empty stream,
        # disarmed by the take that finds it empty.
        self._fd = _eventfd(0, _EVENTFD_FLAGS)
        self._armed = False
        self._poll = select.poll()
        self._poll.register(self._fd, select.POLLIN)
        self._lock = threading.Lock()
        self._closed = False
        self._ended = False
        interrupts._subscribe(self)

    def __repr__(self) -> str:
        return f"<EventStream of card {self._interrupts.card.number}{' closed' if self._closed else ''}>"

    def __enter__(self) -> "EventStream":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __iter__(self) -> Iterator[Event]:
        return self

    def __next__(self) -> Event:
        event = self.get(self.timeout)
        if event is None:
            raise StopIteration
        return event

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # interpreter teardown: the modules may be gone
            pass

    def fileno(self) -> int:
        """A descriptor that is readable while events wait (an eventfd; do not read it yourself)."""
        return self._fd

    @property
    def ended(self) -> bool:
        """True once the card's interrupts were disabled or the cards closed; no event follows."""
        return self._ended

    def _put(self, item: Event | _End) -> None:
        with self._lock:
            if self._closed:
                return
            if item is not _END and self._queue.qsize() >= self.maxsize:
                self.dropped += 1
                return
            self._queue.put(item)
            if not self._armed:
                self._armed = True
                _write(self._fd, _ONE, 8)

    def _take_nowait(self) -> Event | _End | None:
        with self._lock:
            if self._closed:
                return _END
            try:
                item = self._queue.get_nowait()
            except queue.Empty:
                if self._armed:
                    self._armed = False
                    _read(self._fd, _SCRATCH, 8)
                return None
        if item is _END:
            self._ended = True
            self._put(_END)  # every consumer sees the end
        return item

    def get_nowait(self) -> Event | None:
        """The next event if one waits, else None."""
        if self._closed:
            return None
        item = self._take_nowait()
        return None if item is _END else item  # type: ignore[return-value]

    def get(self, timeout: float | None = None) -> Event | None:
        """The next event, waiting up to ``timeout`` seconds (None: for ever); None on timeout or end."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._closed:
            item = self._take_nowait()
            if item is _END:
                return None
            if item is not None:
                return item  # type: ignore[return-value]
            if deadline is None:
                self._poll.poll()
            else:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._poll.poll(max(1, int(remaining * 1000 + 0.999)))
        return None

    def close(self) -> None:
        """Stops receiving events and frees the descriptor (again: nothing)."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            os.close(self._fd)
        self._interrupts._unsubscribe(self)


class AsyncEventStream:
    """The interrupts of one card for an asyncio consumer: ``async for event in card.irq.aevents()``.

    The loop ends as :class:`EventStream`'s does. The stream waits on its
    eventfd with ``loop.add_reader``, so it runs in the event loop thread
    and blocks nothing. Close it with ``await stream.aclose()`` or use
    ``async with``.
    """

    def __init__(self, interrupts: "Interrupts", timeout: float | None = None, maxsize: int = DEFAULT_MAXSIZE) -> None:
        self._stream = EventStream(interrupts, timeout, maxsize)
        self.timeout = timeout
        self._loop: asyncio.AbstractEventLoop | None = None
        self._ready: asyncio.Event | None = None

    @property
    def dropped(self) -> int:
        """Events dropped because the stream was full."""
        return self._stream.dropped

    def fileno(self) -> int:
        """The stream's eventfd (see :meth:`EventStream.fileno`)."""
        return self._stream.fileno()

    def __aiter__(self) -> "AsyncEventStream":
        return self

    async def __anext__(self) -> Event:
        event = await self.get(self.timeout)
        if event is None:
            raise StopAsyncIteration
        return event

    def __del__(self) -> None:
        # No longer referenced, for example after a cancelled `async for`:
        # the reader goes first, on the loop's thread, then the descriptor.
        try:
            stream, loop = self._stream, self._loop
        except AttributeError:  # __init__ failed
            return
        try:
            if loop is not None and not loop.is_closed() and not stream._closed:
                import asyncio  # there is a loop: asyncio was imported

                try:
                    running = asyncio.get_running_loop()
                except RuntimeError:
                    running = None
                if running is not loop:  # the garbage collector runs on any thread
                    loop.call_soon_threadsafe(_close_on_loop, loop, stream)
                    return
                loop.remove_reader(stream.fileno())
        except Exception:  # the loop closed meanwhile, or interpreter teardown
            pass
        stream.close()

    async def __aenter__(self) -> "AsyncEventStream":
        return self

    async def __aexit__(self, *exc_info: object) -> None:
        await self.aclose()

    async def get(self, timeout: float | None = None) -> Event | None:
        """The next event, waiting up to ``timeout`` seconds; None on timeout or end."""
        # Here, not with the package: asyncio alone would cost an import of
        # dq76180b more than all the rest.
        import asyncio

        if self._loop is None:
            self._loop = asyncio.get_running_loop()
            self._ready = asyncio.Event()
            self._loop.add_reader(self._stream.fileno(), self._ready.set)
        ready = self._ready
        assert ready is not None
        stream = self._stream
        try:
            async with asyncio.timeout(timeout):
                while True:
                    item = stream._take_nowait()
                    if item is _END:
                        return None
                    if item is not None:
                        return item  # type: ignore[return-value]
                    # The reader is level-triggered: it sets `ready` again at
                    # once while events wait, so clearing it here loses nothing.
                    ready.clear()
                    await ready.wait()
        except TimeoutError:
            return None

    def close(self) -> None:
        """Stops receiving events (from the loop's thread)."""
        if self._loop is not None and not self._stream._closed:
            self._loop.remove_reader(self._stream.fileno())
        self._stream.close()

    async def aclose(self) -> None:
        """Stops receiving events."""
        self.close()


def _close_on_loop(loop: asyncio.AbstractEventLoop, stream: EventStream) -> None:
    if not stream._closed:
        loop.remove_reader(stream.fileno())
    stream.close()


if TYPE_CHECKING:
    Callback = Callable[[Event], object]


class Interrupts:
    """The interrupts of one card (``card.irq``).

    Choose the sources (:attr:`sources`), then :meth:`enable`. Each
    interrupt then goes to every callback (:meth:`on_interrupt`), to
    :meth:`wait`, and to every stream of :meth:`events` and :meth:`aevents`.
    See the module documentation for the threads involved.
    """

    def __init__(self, card: CardWithInterrupts, lib: "ctypes.CDLL | None" = None) -> None:
        #: The card these interrupts belong to.
        self.card = card
        self._c = card.number
        self._lib = clib.library() if lib is None else lib
        self._status_read = self._lib.DQ76180B_IRQ_status_read
        self._callbacks: tuple[Callback, ...] = ()
        # Weak: a stream nobody holds any more stops receiving and is freed.
        self._streams: tuple[weakref.ref[EventStream], ...] = ()
        self._wait_stream: EventStream | None = None
        self._lock = threading.RLock()  # wait() makes its stream while holding it
        self._enabled = False
        self._closed = False  # the cards were closed: no interrupt comes any more
        self._sequence = 0
        # The hand-off's epoch whose interrupts are delivered; None: none.
        self._epoch: int | None = None

    def __repr__(self) -> str:
        return f"<Interrupts of card {self._c}{' enabled' if self._enabled else ''}>"

    # Configuration -----------------------------------------------------------

    @property
    def sources(self) -> AbstractSet[Source]:
        """The unmasked sources (a frozenset). Set it to any set of :class:`Source` (or bit numbers 0..9)."""
        out = c_ushort()
        check(self._lib.DQ76180B_IRQ_mask_read(self._c, byref(out)), "DQ76180B_IRQ_mask_read")
        return Source.from_word(out.value)

    @sources.setter
    def sources(self, sources: AbstractSet[Source] | Iterable[Source | int]) -> None:
        if isinstance(sources, (Source, int)):
            raise TypeError("sources: expected a set of sources, such as {Source.TC0}")
        word = Source.to_word(sources)
        check(self._lib.DQ76180B_IRQ_mask_set(self._c, word), "DQ76180B_IRQ_mask_set")

    @property
    def polarity(self) -> Polarity:
        """Which edges of the TTL port 0 lines interrupt (NORMAL: rising, INVERTED: falling)."""
        out = c_ubyte()
        check(self._lib.DQ76180B_IRQ_IO_polarity_read(self._c, byref(out)), "DQ76180B_IRQ_IO_polarity_read")
        return Polarity.decode(out.value)  # type: ignore[return-value]

    @polarity.setter
    def polarity(self, value: Polarity | int) -> None:
        code = bit(Polarity.coerce(value, "polarity"), "polarity")
        check(self._lib.DQ76180B_IRQ_IO_polarity_set(self._c, code), "DQ76180B_IRQ_IO_polarity_set")

    @property
    def status(self) -> frozenset[Source]:
        """The sources the card has latched."""
        out = c_ushort()
        check(self._status_read(self._c, byref(out)), "DQ76180B_IRQ_status_read")
        return Source.from_word(out.value)

    # Enabling ----------------------------------------------------------------

    @property
    def enabled(self) -> bool:
        """True between :meth:`enable` and :meth:`disable` (or the cards' close)."""
        return self._enabled

    def enable(self) -> None:
        """Links the card to this package's callback and enables its interrupts.

        Linking (re)installs the library's SIGIO handler for the process.
        """
        if self._closed:
            raise ClosedError("enable: the cards are closed; start them again with dq76180b.open()")
        # Remote cards bring their own delivery, from the service's stream.
        delivery: "_Delivery | None" = getattr(self._lib, "irq_delivery", None)
        if delivery is None:
            _check_sigio()
            delivery = _get_delivery()
        if not self._enabled:
            self._sequence = 0
            with self._lock:
                if self._wait_stream is None:
                    self._wait_stream = EventStream(self)
        delivery.serve(self, fresh=not self._enabled)
        check(self._lib.DQ76180B_IRQ_process_link(self._c, delivery.callback), "DQ76180B_IRQ_process_link")
        check(self._lib.DQ76180B_IRQ_enable(self._c), "DQ76180B_IRQ_enable")
        self._enabled = True

    def disable(self) -> None:
        """Disables the card's interrupts; its event streams end.

        A callback that is running finishes; no other starts. May be called
        from a callback of the card itself.
        """
        was_enabled = self._enabled
        self._enabled = False
        self._epoch = None  # what is queued now is not delivered
        check(self._lib.DQ76180B_IRQ_disable(self._c), "DQ76180B_IRQ_disable")
        if was_enabled:
            self._end_streams()

    # Consumers ---------------------------------------------------------------

    def on_interrupt(self, callback: Callback) -> Callback:
        """Calls ``callback(event)`` on every interrupt; returns it (so it works as a decorator).

        The callback runs on the card's delivery thread (see the module
        documentation); what it raises is logged, never propagated.
        """
        if not callable(callback):
            raise TypeError(f"callback: {callback!r} is not callable")
        with self._lock:
            self._callbacks = self._callbacks + (callback,)
        return callback

    def remove_callback(self, callback: Callback) -> None:
        """Stops calling ``callback``; ValueError when it was not registered."""
        with self._lock:
            callbacks = list(self._callbacks)
            callbacks.remove(callback)
            self._callbacks = tuple(callbacks)

    def wait(self, timeout: float | None = None) -> Event | None:
        """The next interrupt not yet waited for, waiting up to ``timeout`` seconds (None: for ever).

        Every interrupt since :meth:`enable` is kept for ``wait`` (up to
        :data:`DEFAULT_MAXSIZE` not yet taken), so a loop of waits misses
        none and an interrupt that came just before the call is not lost.
        Returns None on timeout, and at once when the interrupts are not
        enabled.
        """
        stream = self._wait_stream
        if stream is None:
            return None
        return stream.get(timeout)

    def events(self, timeout: float | None = None, maxsize: int = DEFAULT_MAXSIZE) -> EventStream:
        """A new stream of the card's interrupts from now on (see :class:`EventStream`)."""
        return EventStream(self, timeout, maxsize)

    def aevents(self, timeout: float | None = None, maxsize: int = DEFAULT_MAXSIZE) -> AsyncEventStream:
        """A new asyncio stream of the card's interrupts from now on (see :class:`AsyncEventStream`)."""
        return AsyncEventStream(self, timeout, maxsize)

    # Delivery ----------------------------------------------------------------

    def _subscribe(self, stream: EventStream) -> None:
        with self._lock:
            if not self._closed:
                self._streams = self._streams + (weakref.ref(stream, self._forget),)
                return
        stream._put(_END)

    def _forget(self, gone: "weakref.ref[EventStream]") -> None:
        with self._lock:
            self._streams = tuple(ref for ref in self._streams if ref is not gone)

    def shut_down(self) -> None:
        """The cards have closed: the interrupts are off for good, and every stream ends.

        The package calls it when the cards close; :meth:`enable` then raises.
        """
        with self._lock:
            self._enabled = False
            self._closed = True
            self._epoch = None
        self._end_streams()

    def _unsubscribe(self, stream: EventStream) -> None:
        with self._lock:
            self._streams = tuple(ref for ref in self._streams if ref() not in (stream, None))
            if self._wait_stream is stream:
                self._wait_stream = None

    def _end_streams(self) -> None:
        with self._lock:
            streams = [ref() for ref in self._streams]
            self._streams = ()
            self._wait_stream = None
        for stream in streams:
            if stream is not None:
                stream._put(_END)

    def _deliver(self, timestamp: float, status: frozenset[Source] | None) -> None:
        """One interrupt, on the card's delivery thread."""
        self._sequence += 1
        event = Event(self.card, timestamp, status, self._sequence)
        for ref in self._streams:
            stream = ref()
            if stream is not None:
                stream._put(event)
        for callback in self._callbacks:
            try:
                callback(event)
            except BaseException:
                log().exception("interrupt callback %r of card %d raised", callback, self._c)


def _check_sigio() -> None:
    """Warns when the enabling thread blocks SIGIO (the library's handler needs a thread that does not)."""
    import signal  # here: it is the package's only use

    if signal.SIGIO in signal.pthread_sigmask(signal.SIG_BLOCK, []):
        log().warning("this thread blocks SIGIO: some thread of the program must leave it unblocked")
