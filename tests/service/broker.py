# SPDX-License-Identifier: MIT
"""A mosquitto broker on 127.0.0.1 for the service's publishing tests, and a
subscriber that collects what reaches it."""
import socket
import subprocess
import threading

from test_processes import BOUND, wait_for


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


class Broker:
    def __init__(self, directory, persistent=False):
        self.port = free_port()
        self.config = directory / "mosquitto.conf"
        # Persistent: a subscriber's session, and what waits for it, outlive a restart.
        # (its queue unbounded, so that a slow reconnection loses nothing).
        keep = (f"persistence true\npersistence_location {directory}/\nmax_queued_messages 0\n" if persistent
                else "persistence false\n")
        self.config.write_text(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n{keep}")
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["mosquitto", "-c", str(self.config)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: listening(self.port) or self.process.poll() is not None, "mosquitto to listen")
        assert self.process.poll() is None, "mosquitto did not start"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(BOUND)


class Subscriber:
    """mosquitto_sub on every topic: (topic, payload) pairs as they come."""

    def __init__(self, broker, topic="#", session=None):
        self.messages = []
        self.lock = threading.Lock()
        # With a session, a client id whose subscription the broker keeps.
        keep = ["-c", "-i", session] if session else []
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", topic, "-v", "-q", "1", *keep],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            with self.lock:
                self.messages.append((topic, payload))

    def on(self, suffix):
        with self.lock:
            return [payload for topic, payload in self.messages if topic.endswith(suffix)]

    def stop(self):
        self.process.terminate()
        self.process.wait(BOUND)
