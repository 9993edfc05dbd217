# SPDX-License-Identifier: MIT
"""Interrupts through the object API: sources, callbacks, wait, streams, select and asyncio."""

import asyncio
import ctypes
import gc
import logging
import os
import select
import shutil
import signal
import threading
import time
import tracemalloc
from pathlib import Path

import pytest

from dq76180b import Polarity, Source
from dq76180b.sim import Command, Window

DEADLINE = 20.0  # seconds any delivery below may take on a loaded machine
N = 2000


def wait_until(condition, what):
    deadline = time.monotonic() + DEADLINE
    while not condition():
        assert time.monotonic() < deadline, f"no {what} within {DEADLINE} s"
        time.sleep(0.001)


def fire_in_threads(sim, cards, source, count):
    """Fires `count` events of `source` on each card, each card from a thread of its own."""
    threads = [threading.Thread(target=sim.card(card.number).fire, args=(source, count)) for card in cards]
    for thread in threads:
        thread.start()
    return threads


def join(threads):
    for thread in threads:
        thread.join(DEADLINE)
        assert not thread.is_alive()


def enable_tc0(cards):
    for card in cards:
        card.irq.sources = {Source.TC0}
        card.irq.enable()


@pytest.mark.parametrize(
    "sources, ttl_mask, tc0, tc1",
    [
        ({Source.TTL0_LINE3, Source.TC0}, 0x08, 1, 0),
        ({Source.TC1}, 0x00, 0, 1),
        (set(Source), 0xFF, 1, 1),
        (set(), 0x00, 0, 0),
        ([0, 7, 9], 0x81, 0, 1),
    ],
)
def test_sources_reach_the_mask_registers_and_read_back(dq76180b_card, dq76180b_sim, sources, ttl_mask, tc0, tc1):
    dq76180b_card.irq.sources = sources
    simulated = dq76180b_sim.card(0)
    assert (
        simulated.peek(Window.BASE, 1, 38),
        simulated.peek(Window.BASE, 2, 22),
        simulated.peek(Window.BASE, 2, 54),
    ) == (ttl_mask, tc0, tc1)
    assert dq76180b_card.irq.sources == {Source(s) for s in sources}


@pytest.mark.parametrize("sources", [{10}, {Source.TC0, -1}, Source.TC0])
def test_sources_outside_the_source_word_are_refused_before_any_request(dq76180b_card, dq76180b_sim, sources):
    before = dq76180b_sim.request_count()
    with pytest.raises((ValueError, TypeError)):
        dq76180b_card.irq.sources = sources
    assert dq76180b_sim.request_count() == before


def test_polarity_selects_the_edge_of_the_ttl_sources(dq76180b_card, dq76180b_sim):
    dq76180b_sim.card(0).set_loopback(False)
    dq76180b_card.irq.sources = {Source.TTL0_LINE3}
    dq76180b_card.irq.polarity = Polarity.INVERTED
    assert dq76180b_sim.card(0).peek(Window.BASE, 1, 36) == 1
    assert dq76180b_card.irq.polarity is Polarity.INVERTED
    dq76180b_card.irq.enable()
    dq76180b_sim.card(0).set_ttl_inputs(0, 0x08)  # rising: nothing
    dq76180b_sim.card(0).set_ttl_inputs(0, 0x00)  # falling
    event = dq76180b_card.irq.wait(DEADLINE)
    assert event is not None and event.status == {Source.TTL0_LINE3}
    assert dq76180b_card.irq.wait(0) is None


@pytest.mark.dq76180b_cards(0, 3)
def test_callbacks_of_two_cards_get_every_interrupt_in_order(dq76180b_cards, dq76180b_sim):
    events = {0: [], 3: []}
    for card in dq76180b_cards:
        card.irq.on_interrupt(events[card.number].append)
    enable_tc0(dq76180b_cards)
    join(fire_in_threads(dq76180b_sim, dq76180b_cards, Source.TC0, N))
    wait_until(lambda: len(events[0]) == len(events[3]) == N, "interrupt")
    for number, card_events in events.items():
        assert [event.sequence for event in card_events] == list(range(1, N + 1))
        assert all(event.card is dq76180b_cards[number] for event in card_events)
        assert all(event.status == {Source.TC0} for event in card_events)
        stamps = [event.timestamp for event in card_events]
        assert stamps == sorted(stamps)
        wait_until(lambda: dq76180b_sim.card(number).interrupt_counts.acknowledged == N, "acknowledge")


def test_callbacks_run_on_the_cards_delivery_thread_and_a_blocked_one_loses_nothing(dq76180b_card, dq76180b_sim):
    seen = []
    release = threading.Event()

    def blocked(event):
        seen.append((threading.current_thread().name, event.sequence))
        release.wait(DEADLINE)

    dq76180b_card.irq.on_interrupt(blocked)
    enable_tc0([dq76180b_card])
    simulated = dq76180b_sim.card(0)
    firing = fire_in_threads(dq76180b_sim, [dq76180b_card], Source.TC0, 3000)
    # The first callback holds up no acknowledge: the next interrupts queue.
    wait_until(lambda: simulated.interrupt_counts.acknowledged >= 1024, "acknowledge while a callback runs")
    assert len(seen) == 1
    release.set()
    join(firing)
    wait_until(lambda: len(seen) == 3000, "callback")
    assert seen == [("dq76180b card 0 interrupts", sequence) for sequence in range(1, 3001)]
    wait_until(lambda: simulated.interrupt_counts.acknowledged == 3000, "acknowledge")


def test_a_service_thread_cancelled_while_it_waits_for_room_leaves_the_hand_off_usable(tmp_path):
    # A disable cancels the card's service thread, which may be waiting in the
    # hand-off for room in a full queue: it must not end there holding the
    # hand-off's lock. A thread of libc's own stands for the service thread,
    # on a copy of the hand-off, so that the package's own is left alone.
    import dq76180b.irq

    built = next(Path(dq76180b.irq.__file__).parent.glob("_irq_handoff*.so"))
    copy = tmp_path / built.name
    shutil.copy(built, copy)
    handoff = ctypes.CDLL(str(copy))
    libc = ctypes.CDLL(None)
    card = 15
    handoff.dq76180b_handoff_read_status_with(ctypes.cast(libc.abs, ctypes.c_void_p))  # status 0, read at once
    handoff.dq76180b_handoff_attach(card)
    for _ in range(1024):  # a full queue
        handoff.dq76180b_handoff_interrupt(card)
    service = ctypes.c_ulong()
    assert libc.pthread_create(ctypes.byref(service), None, handoff.dq76180b_handoff_interrupt,
                               ctypes.c_void_p(card)) == 0
    assert libc.pthread_cancel(service) == 0
    letting_go = threading.Thread(target=handoff.dq76180b_handoff_detach, args=(card,), daemon=True)
    letting_go.start()
    letting_go.join(DEADLINE)
    assert not letting_go.is_alive(), "the hand-off stayed locked after the cancel"
    assert libc.pthread_join(service, None) == 0


@pytest.mark.dq76180b_cards(0, 3)
def test_wait_in_a_loop_misses_no_interrupt_of_either_card(dq76180b_cards, dq76180b_sim):
    enable_tc0(dq76180b_cards)
    firing = fire_in_threads(dq76180b_sim, dq76180b_cards, Source.TC0, N)
    for card in dq76180b_cards:
        sequences = []
        while len(sequences) < N:
            event = card.irq.wait(DEADLINE)
            assert event is not None, f"card {card.number}: {len(sequences)} of {N}"
            sequences.append(event.sequence)
        assert sequences == list(range(1, N + 1))
    join(firing)
    assert dq76180b_cards[0].irq.wait(0) is None


def test_interrupt_before_the_wait_is_not_lost(dq76180b_card, dq76180b_sim):
    enable_tc0([dq76180b_card])
    dq76180b_sim.card(0).fire(Source.TC0)
    event = dq76180b_card.irq.wait(DEADLINE)
    assert event is not None and event.sequence == 1


def test_wait_gives_none_after_its_timeout(dq76180b_card):
    enable_tc0([dq76180b_card])
    started = time.monotonic()
    assert dq76180b_card.irq.wait(0.05) is None
    assert time.monotonic() - started >= 0.05


@pytest.mark.dq76180b_cards(0, 3)
def test_iterators_of_two_cards_in_two_threads_get_every_interrupt(dq76180b_cards, dq76180b_sim):
    received = {}

    def consume(card, stream):
        with stream:
            received[card.number] = [event.sequence for event in stream]

    streams = [(card, card.irq.events(timeout=1.0)) for card in dq76180b_cards]
    enable_tc0(dq76180b_cards)
    consumers = [threading.Thread(target=consume, args=pair) for pair in streams]
    for thread in consumers:
        thread.start()
    join(fire_in_threads(dq76180b_sim, dq76180b_cards, Source.TC0, N))
    join(consumers)  # each loop ends 1 s after its card's last interrupt
    assert received == {0: list(range(1, N + 1)), 3: list(range(1, N + 1))}


def test_stream_descriptor_is_readable_exactly_while_events_wait(dq76180b_card, dq76180b_sim):
    enable_tc0([dq76180b_card])
    with dq76180b_card.irq.events() as stream:
        assert select.select([stream], [], [], 0)[0] == []
        dq76180b_sim.card(0).fire(Source.TC0, 3)
        readable, _, _ = select.select([stream], [], [], DEADLINE)
        assert readable == [stream]
        taken = []
        while len(taken) < 3:
            select.select([stream], [], [], DEADLINE)
            event = stream.get_nowait()
            if event is not None:
                taken.append(event.sequence)
        assert taken == [1, 2, 3]
        assert stream.get_nowait() is None
        assert select.select([stream], [], [], 0)[0] == []


@pytest.mark.dq76180b_cards(0, 3)
def test_asyncio_consumers_of_two_cards_get_every_interrupt(dq76180b_cards, dq76180b_sim):
    async def consume(stream):
        async with stream:
            return [event.sequence async for event in stream]

    async def main():
        streams = [card.irq.aevents(timeout=1.0) for card in dq76180b_cards]
        enable_tc0(dq76180b_cards)
        firing = fire_in_threads(dq76180b_sim, dq76180b_cards, Source.TC0, N)
        results = await asyncio.gather(*(consume(stream) for stream in streams))
        join(firing)
        return results

    assert asyncio.run(main()) == [list(range(1, N + 1))] * 2


def test_asyncio_stream_waits_on_the_loop_with_add_reader(dq76180b_card, dq76180b_sim):
    async def main():
        enable_tc0([dq76180b_card])
        stream = dq76180b_card.irq.aevents()
        loop = asyncio.get_running_loop()
        loop.call_soon(dq76180b_sim.card(0).fire, Source.TC0)
        event = await asyncio.wait_for(stream.get(), DEADLINE)
        timed_out = await stream.get(timeout=0.01)
        await stream.aclose()
        return event, timed_out

    event, timed_out = asyncio.run(main())
    assert event.sequence == 1 and timed_out is None


def test_exception_in_a_callback_is_logged_and_the_interrupt_still_acknowledged(dq76180b_card, dq76180b_sim, caplog):
    later = []

    def failing(event):
        raise RuntimeError(f"callback failed on {event.sequence}")

    dq76180b_card.irq.on_interrupt(failing)
    dq76180b_card.irq.on_interrupt(later.append)
    enable_tc0([dq76180b_card])
    with caplog.at_level(logging.ERROR, logger="dq76180b"):
        dq76180b_sim.card(0).fire(Source.TC0, 3)
        wait_until(lambda: len(later) == 3, "callback after the failing one")
        wait_until(lambda: dq76180b_sim.card(0).interrupt_counts.acknowledged == 3, "acknowledge")
    failures = [record for record in caplog.records if record.name == "dq76180b"]
    assert len(failures) == 3
    assert "callback failed on 3" in failures[-1].exc_text


def test_callback_may_disable_its_own_card_and_no_callback_follows_until_enabled_again(dq76180b_card, dq76180b_sim):
    simulated = dq76180b_sim.card(0)
    calls = []

    def disable_once_all_are_queued(event):
        calls.append(event.sequence)
        if len(calls) == 1:
            wait_until(lambda: simulated.interrupt_counts.acknowledged == 3, "acknowledge")
            dq76180b_card.irq.disable()

    stream = dq76180b_card.irq.events()
    dq76180b_card.irq.on_interrupt(disable_once_all_are_queued)
    enable_tc0([dq76180b_card])
    simulated.fire(Source.TC0, 3)
    assert [event.sequence for event in stream] == [1]  # ends without a timeout
    assert stream.ended and not dq76180b_card.irq.enabled
    wait_until(lambda: not simulated.interrupts_signalled, "release")
    enable_tc0([dq76180b_card])
    simulated.fire(Source.TC0)
    wait_until(lambda: len(calls) >= 2, "callback after the enable")
    assert calls == [1, 1]  # the two queued before the disable were never delivered


def test_closing_the_cards_ends_a_blocked_iterator(dq76180b_cards, dq76180b_sim):
    card = dq76180b_cards[0]
    enable_tc0([card])
    seen = []
    stream = card.irq.events()  # no timeout
    consumer = threading.Thread(target=lambda: seen.extend(stream))
    consumer.start()
    dq76180b_cards.close()
    join([consumer])
    assert seen == [] and not card.irq.enabled
    assert list(card.irq.events()) == [] and card.irq.wait() is None  # nothing comes after the close


def test_enabling_from_a_thread_that_blocks_sigio_warns_and_interrupts_still_come(dq76180b_card, dq76180b_sim,
                                                                                  caplog):
    def enable():
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGIO])
        enable_tc0([dq76180b_card])

    with caplog.at_level(logging.WARNING, logger="dq76180b"):
        enabling = threading.Thread(target=enable)
        enabling.start()
        join([enabling])
    assert "blocks SIGIO" in caplog.text
    dq76180b_sim.card(0).fire(Source.TC0)  # the main thread takes the signal
    assert dq76180b_card.irq.wait(DEADLINE) is not None


def test_failed_status_read_gives_an_event_without_status(dq76180b_card, dq76180b_sim):
    enable_tc0([dq76180b_card])
    dq76180b_sim.inject(Command.IRQ_STATUS)
    dq76180b_sim.card(0).fire(Source.TC0)
    event = dq76180b_card.irq.wait(DEADLINE)
    assert event is not None and event.status is None


def test_full_stream_drops_and_counts_what_does_not_fit(dq76180b_card, dq76180b_sim):
    enable_tc0([dq76180b_card])
    with dq76180b_card.irq.events(maxsize=2) as stream:
        dq76180b_sim.card(0).fire(Source.TC0, 5)
        # Acknowledged comes before delivered: wait for the stream to have seen all five.
        wait_until(lambda: stream.dropped == 3, "the last three dropped")
        assert [stream.get_nowait().sequence, stream.get_nowait().sequence, stream.get_nowait()] == [1, 2, None]
        assert stream.dropped == 3


def leave_iterators(card, sim, count):
    """`for event in stream: break`, then nothing holds the stream."""
    for _ in range(count):
        stream = card.irq.events(timeout=DEADLINE)
        sim.card(card.number).fire(Source.TC0)
        for _ in stream:
            break


def leave_async_loops(card, sim, count):
    """An `async for` over aevents() that receives an event and is cancelled."""

    async def one():
        received = asyncio.Event()

        async def consume():
            async for _ in card.irq.aevents():
                received.set()

        task = asyncio.create_task(consume())
        await asyncio.sleep(0)  # the task makes its stream and waits on it
        sim.card(card.number).fire(Source.TC0)
        await asyncio.wait_for(received.wait(), DEADLINE)
        task.cancel()
        await asyncio.gather(task, return_exceptions=True)

    async def main():
        for _ in range(count):
            await one()

    asyncio.run(main())


@pytest.mark.parametrize("leave", [leave_iterators, leave_async_loops], ids=["iterator left", "async for cancelled"])
def test_streams_that_nobody_holds_free_their_descriptors_and_memory(dq76180b_card, dq76180b_sim, leave):
    card, simulated = dq76180b_card, dq76180b_sim.card(0)
    enable_tc0([card])

    def settle():
        wait_until(lambda: simulated.interrupt_counts.acknowledged == simulated.interrupt_counts.raised, "acknowledge")
        while card.irq.wait(0) is not None:
            pass
        gc.collect()

    leave(card, dq76180b_sim, 10)  # what the first use allocates for good
    settle()
    descriptors = len(os.listdir("/proc/self/fd"))
    tracemalloc.start()
    try:
        leave(card, dq76180b_sim, 1000)
        simulated.fire(Source.TC0, 2000)  # a stream still held would queue each of them
        settle()
        grown = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert len(os.listdir("/proc/self/fd")) == descriptors
    assert grown < 1 << 20, f"{grown} bytes more after 1000 streams left"
