# SPDX-License-Identifier: MIT
"""The Python binding against the same C calls, in one process on the simulator.

Usage: binding_bench.py LOOPS_LIBRARY [--rounds N] [--rate PER_SECOND] [--seconds S]

Import: a bare interpreter against one that imports dq76180b, started in
turns, the package's bytecode cached as an installed package's is; the
difference of their medians is what ``import dq76180b`` costs a program.
Per-call cost: rounds of a C loop (timed in C) and the same calls through
the binding (timed in Python), interleaved, for a TTL port read, an analog
read and a timer/counter count read; the ratio binding / C per round and
its median. The TTL and count reads also as a package without its compiled
reads makes them, through ctypes. Delivery of interrupts from a C thread (standing in for the
library's service thread) to wait(): through the package's hand-off and its
delivery thread, against a plain ctypes callback doing the same work on the
C thread (ctypes then makes and frees a Python thread state for every
call), interleaved, and their ratio. Interrupts: a C thread fires timer/counter events at a steady
rate into an event iterator, which must receive every one in order; then
the same flat out, for the highest rate delivered.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Callable

import dq76180b
from dq76180b import Source, TimerCounters, TtlPorts, _calls, clib, irq, sim


def import_cost(rounds: int) -> None:
    """Milliseconds from start to exit of `python3 -c pass` against `-c "import dq76180b"`, interleaved."""
    with tempfile.TemporaryDirectory() as cache:
        environment = dict(os.environ, PYTHONPYCACHEPREFIX=cache)
        environment.pop("PYTHONDONTWRITEBYTECODE", None)
        environment.pop("LD_PRELOAD", None)  # the simulator is no part of an import

        def run_ms(code: str) -> float:
            start = time.perf_counter()
            subprocess.run([sys.executable, "-c", code], env=environment, check=True)
            return (time.perf_counter() - start) * 1e3

        run_ms("import dq76180b")  # writes the bytecode
        bare, package = [], []
        for _ in range(rounds):
            bare.append(run_ms("pass"))
            package.append(run_ms("import dq76180b"))
    print(f"import dq76180b, {rounds} interleaved starts (median, ms):")
    print(f"  bare interpreter {statistics.median(bare):6.1f}")
    print(f"  import dq76180b  {statistics.median(package):6.1f}")
    print(f"  difference       {statistics.median(package) - statistics.median(bare):6.1f}")


def per_call_ns(function: Callable[[], object], calls: int) -> float:
    start = time.perf_counter_ns()
    for _ in range(calls):
        function()
    return (time.perf_counter_ns() - start) / calls


def call_costs(loops: ctypes.CDLL, card: dq76180b.Card, rounds: int) -> None:
    _calls._ctypes_only = True
    ctypes_ttl, ctypes_tc = TtlPorts(card.number), TimerCounters(card.number)
    _calls._ctypes_only = False
    cases = [
        ("TTL port read", loops.loop_ttl_port_read, lambda: card.ttl[0].read(), 20000),
        ("  ctypes alone", loops.loop_ttl_port_read, lambda: ctypes_ttl[0].read(), 20000),
        ("analog read", loops.loop_ad_value_read, lambda: card.ad[0].read(), 5000),
        ("TC count read", loops.loop_tc_count_read, lambda: card.tc[0].count, 20000),
        ("  ctypes alone", loops.loop_tc_count_read, lambda: ctypes_tc[0].count, 20000),
    ]
    compiled = "built" if _calls.Reader is not None else "NOT BUILT: every row through ctypes"
    print(f"per call, {rounds} interleaved rounds (median, ns); the compiled reads {compiled}:")
    print(f"  {'call':<14} {'C':>8} {'binding':>8} {'ratio':>6} {'ratio range':>13}")
    for name, c_loop, python_call, calls in cases:
        c_loop.restype = ctypes.c_double
        c_loop.argtypes = [ctypes.c_ubyte, ctypes.c_long]
        c_times, python_times = [], []
        for _ in range(rounds):
            c_ns = c_loop(card.number, calls)
            if c_ns < 0:
                sys.exit(f"{name}: the C call failed")
            c_times.append(c_ns)
            python_times.append(per_call_ns(python_call, calls))
        ratios = [p / c for p, c in zip(python_times, c_times)]
        print(
            f"  {name:<14} {statistics.median(c_times):8.0f} {statistics.median(python_times):8.0f} "
            f"{statistics.median(ratios):6.2f} {min(ratios):6.2f}..{max(ratios):<6.2f}"
        )


def delivery_costs(loops: ctypes.CDLL, card: dq76180b.Card, rounds: int, calls: int = 5000) -> None:
    """Interrupts from a C thread to the card's wait(): the hand-off against a plain ctypes callback (after enable)."""
    status_read = clib.library().DQ76180B_IRQ_status_read

    def plain_callback(number: int) -> None:  # the same work on the calling thread
        word = ctypes.c_ushort()
        result = status_read(number, ctypes.byref(word))
        card.irq._deliver(time.monotonic(), irq._status_of(word.value) if result == 0 else None)

    plain = clib.CALLBACK(plain_callback)
    handoff = irq._get_delivery().callback
    loops.call_from_thread.restype = ctypes.c_double
    loops.call_from_thread.argtypes = [clib.CALLBACK, ctypes.c_ubyte, ctypes.c_long]

    def per_interrupt_ns(callback: object) -> float:
        start = time.perf_counter_ns()
        if loops.call_from_thread(callback, card.number, calls) < 0:
            sys.exit("delivery: no thread for the calls")
        for _ in range(calls):
            if card.irq.wait(5.0) is None:
                sys.exit("delivery: an interrupt was lost")
        return (time.perf_counter_ns() - start) / calls

    plain_times, handoff_times = [], []
    for _ in range(rounds):
        plain_times.append(per_interrupt_ns(plain))
        handoff_times.append(per_interrupt_ns(handoff))
    ratios = [h / p for h, p in zip(handoff_times, plain_times)]
    print(f"an interrupt from a C thread to wait(), {rounds} interleaved rounds of {calls} (median, ns):")
    print(f"  plain ctypes callback  {statistics.median(plain_times):8.0f}")
    print(f"  hand-off               {statistics.median(handoff_times):8.0f}")
    print(f"  ratio hand-off / plain {statistics.median(ratios):8.2f}  {min(ratios):.2f}..{max(ratios):.2f}")


def interrupts(loops: ctypes.CDLL, card: dq76180b.Card, rate: float, count: int) -> tuple[float, bool]:
    """Fires `count` events at `rate` (0: flat out); returns the rate received and whether none was lost."""
    stream = card.irq.events(timeout=5.0)
    counts_before = sim.card(card.number).interrupt_counts
    start = time.perf_counter()
    firing = loops.fire_start(card.number, int(Source.TC0), count, ctypes.c_double(rate))
    received, in_order, first = 0, True, None
    for event in stream:
        first = event.sequence if first is None else first
        in_order = in_order and event.sequence == first + received
        received += 1
        if received == count:
            break
    elapsed = time.perf_counter() - start
    loops.fire_join(firing)
    stream.close()
    raised = sim.card(card.number).interrupt_counts.raised - counts_before.raised
    return received / elapsed, received == count == raised and in_order and stream.dropped == 0


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("loops", help="the C loops library (libdq76180b_bench_loops.so)")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--rate", type=float, default=20000.0, help="interrupts per second for the steady run")
    parser.add_argument("--seconds", type=float, default=3.0, help="length of the steady run")
    arguments = parser.parse_args()
    loops = ctypes.CDLL(arguments.loops)
    loops.fire_start.argtypes = [ctypes.c_uint32, ctypes.c_uint, ctypes.c_long, ctypes.c_double]

    print(f"Python {sys.version.split()[0]}")
    import_cost(max(arguments.rounds, 21))
    sim.reset([0])
    with dq76180b.open(quiet=True) as cards:
        card = cards[0]
        call_costs(loops, card, arguments.rounds)
        card.irq.sources = {Source.TC0}
        card.irq.enable()
        delivery_costs(loops, card, arguments.rounds)
        steady = int(arguments.rate * arguments.seconds)
        achieved, whole = interrupts(loops, card, arguments.rate, steady)
        print(f"event iterator, {steady} interrupts fired at {arguments.rate:.0f}/s: "
              f"received at {achieved:.0f}/s, {'none lost, in order' if whole else 'SOME LOST OR OUT OF ORDER'}")
        achieved, whole = interrupts(loops, card, 0.0, steady)
        print(f"event iterator, {steady} interrupts fired flat out: "
              f"received at {achieved:.0f}/s, {'none lost, in order' if whole else 'SOME LOST OR OUT OF ORDER'}")


if __name__ == "__main__":
    main()
