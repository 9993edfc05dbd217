# SPDX-License-Identifier: MIT
"""Interpreter exit while interrupts are enabled and callbacks run, also in a forked child: no hang, no crash."""

import subprocess
import sys

import pytest

BOUND = 30.0  # seconds an exit may take at most on a loaded machine

PROLOGUE = """
import threading, time
import dq76180b
from dq76180b import Source, sim

sim.reset([0, 1])
cards = dq76180b.open(quiet=True)
running = threading.Event()

def enable_both(callback=None):
    for card in cards:
        card.irq.sources = {Source.TC0}
        if callback:
            card.irq.on_interrupt(callback)
        card.irq.enable()

def fire_for_ever():
    while True:
        sim.card(0).fire(Source.TC0)
        sim.card(1).fire(Source.TC0)
        time.sleep(0.0001)
"""

# What each script does before it ends, with the firing thread still running.
SCRIPTS = {
    "interrupts enabled, nothing taking them": """
enable_both()
running.set()
""",
    "a callback still running": """
def slow(event):
    running.set()
    time.sleep(0.3)
enable_both(slow)
""",
    "callbacks that raise": """
def failing(event):
    running.set()
    raise RuntimeError("failing on purpose")
enable_both(failing)
""",
    "a thread blocked in an iterator": """
enable_both()
stream = cards[0].irq.events()
threading.Thread(target=lambda: [running.set() for event in stream], daemon=True).start()
""",
    "a callback running past the grace": """
def stuck(event):
    running.set()
    time.sleep(60)
enable_both(stuck)
""",
    "an asyncio loop waiting in a thread": """
import asyncio
async def consume():
    async for event in cards[0].irq.aevents():
        running.set()
enable_both()
threading.Thread(target=lambda: asyncio.run(consume()), daemon=True).start()
""",
    "the close failing at exit": """
enable_both(lambda event: running.set())
sim.inject(sim.Command.BYTE_WRITE, offset=118)  # the disable of each card fails
""",
    "the cards closed by the script": """
enable_both(lambda event: running.set())
threading.Thread(target=lambda: (running.wait(10), cards.close()), daemon=True).start()
""",
}

EPILOGUE = """
threading.Thread(target=fire_for_ever, daemon=True).start()
running.wait(10)
print('leaving', flush=True)
"""


# The child reports, after the package's own exit step (registered later,
# run earlier), how many requests it made from the fork on.
FORK = """
import atexit, os, sys
from dq76180b import sim
def report():
    if os.getpid() != parent:
        print(f'child made {sim.request_count() - at_fork} requests', flush=True)
atexit.register(report)
parent = os.getpid()
""" + PROLOGUE + """
enable_both(lambda event: running.set())
threading.Thread(target=fire_for_ever, daemon=True).start()
running.wait(10)
child = os.fork()
if child == 0:
    at_fork = sim.request_count()  # the child's one thread: nothing else requests
    sys.exit(0)
print('child status', os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]), flush=True)
print('leaving', flush=True)
"""


def run(script):
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=BOUND)
    assert done.returncode == 0, done.stderr
    assert "Fatal Python error" not in done.stderr and "Exception ignored" not in done.stderr
    return done.stdout.splitlines()


@pytest.mark.parametrize("case", list(SCRIPTS))
def test_interpreter_exits_cleanly_with_interrupts_enabled(dq76180b_sim, case):
    assert run(PROLOGUE + SCRIPTS[case] + EPILOGUE)[-1] == "leaving"


def test_forked_child_exits_cleanly_and_leaves_its_parents_cards_alone(dq76180b_sim):
    assert run(FORK)[-3:] == ["child made 0 requests", "child status 0", "leaving"]
