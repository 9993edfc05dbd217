# SPDX-License-Identifier: MIT
"""The service's [[publish]] jobs on a real mosquitto broker on 127.0.0.1:
they publish from the start, with the tool's topics and messages, hold
their messages while the broker is away and send them after, and say so in
`service status`."""
import json
import os
import signal
import subprocess

import pytest

from broker import Broker, Subscriber
from test_config import start
from test_processes import BOUND, TOOL, wait_for


def job_config(broker, name, kind, topic, **keys):
    lines = [f'[[publish]]\nname = "{name}"\nkind = "{kind}"\ncard = 0\n'
             f'broker = "mqtt://127.0.0.1:{broker.port}"\ntopic = "{topic}"\n']
    lines += [f"{key} = {json.dumps(value)}\n" for key, value in keys.items()]
    return "".join(lines)


class PublishingService:
    def __init__(self, tmp_path, config_text):
        self.socket = tmp_path / "s.sock"
        config = tmp_path / "service.toml"
        config.write_text(config_text)
        self.process, self.log_path = start(tmp_path, config, "--socket", str(self.socket))
        wait_for(lambda: "serving on" in self.log_path.read_text() or self.process.poll() is not None,
                 "the service to listen")
        assert self.process.poll() is None, self.log_path.read_text()
        self.env = dict(os.environ, DQ76180B_SERVICE=f"unix:{self.socket}")
        self.env.pop("LD_PRELOAD", None)

    def tool(self, *args):
        return subprocess.run([TOOL, *args], env=self.env, capture_output=True, text=True, timeout=BOUND,
                              check=True).stdout

    def jobs(self):
        return {job["name"]: job for job in json.loads(self.tool("service", "status", "--json"))["jobs"]}

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        assert self.process.wait(BOUND) == 0


def samples(subscriber, topic):
    return sorted({json.loads(payload)["sample"] for payload in subscriber.on(topic + "/samples")})


def test_jobs_publish_from_the_start_and_hold_their_messages_through_an_outage(tmp_path):
    broker = Broker(tmp_path, persistent=True)
    subscriber = Subscriber(broker, "lab/#", session="lab-subscriber")
    service = PublishingService(tmp_path,
                                job_config(broker, "volts", "analog", "lab/volts", channels=[0, 1],
                                           interval_ms=50)
                                + job_config(broker, "edges", "interrupts", "lab/edges", sources=["ttl0.0", "ttl0.1"],
                                             qos=2)
                                + job_config(broker, "small", "analog", "lab/small", channels=[1],
                                             interval_ms=20, buffer=3, qos=0))
    try:
        wait_for(lambda: len(samples(subscriber, "lab/volts")) >= 3, "the analog job's first rows")
        # The same row as the tool's stream makes.
        stream = subprocess.run([TOOL, "ad", "stream", "--mode", "single", "--channels", "0,1", "--samples", "1",
                                 "--format", "jsonl"], env=service.env, capture_output=True, text=True,
                                timeout=BOUND, check=True).stdout.splitlines()
        tool_row = next(json.loads(line) for line in stream if '"sample"' in line)
        row = json.loads(subscriber.on("lab/volts/samples")[0])
        assert sorted(row) == sorted(tool_row) == ["ch0", "ch1", "monotonic", "realtime", "sample", "type"]
        # Each event names its own line: the job clears the latch of the one before, as the tool does.
        for line in ("ttl0.0", "ttl0.1"):
            service.tool("sim", "fire", line)
        wait_for(lambda: len(subscriber.on("lab/edges/interrupts")) == 2, "the interrupts job's events")
        events = [json.loads(payload) for payload in subscriber.on("lab/edges/interrupts")]
        assert [(event["type"], event["event"], event["card"], event["sources"]) for event in events] == \
            [("event", 1, 0, ["ttl0.0"]), ("event", 2, 0, ["ttl0.1"])]

        broker.stop()
        subscriber.stop()
        wait_for(lambda: all(job["state"] == "broker away" for job in service.jobs().values()), "the jobs to see it")
        before = service.jobs()
        service.tool("sim", "fire", "ttl0.0")
        wait_for(lambda: service.jobs()["edges"]["buffered"] == 1, "the event to be buffered")
        wait_for(lambda: service.jobs()["volts"]["buffered"] >= 5, "rows to be buffered")
        wait_for(lambda: service.jobs()["small"]["dropped"] > 0, "the small job's bound")
        away = service.jobs()
        assert away["small"]["buffered"] == 3
        assert f"127.0.0.1:{broker.port}" in away["volts"]["last_error"] and away["volts"]["last_error_time"] > 0
        assert away["volts"]["sent"] == before["volts"]["sent"]

        broker.start()
        subscriber = Subscriber(broker, "lab/#", session="lab-subscriber")
        wait_for(lambda: service.jobs()["edges"]["buffered"] == 0 and service.jobs()["edges"]["sent"] == 3,
                 "the event held to be sent")
        wait_for(lambda: len(subscriber.on("lab/edges/interrupts")) >= 1, "the event held to arrive")
        assert json.loads(subscriber.on("lab/edges/interrupts")[-1])["event"] == 3
        # Each job sends what it held on its own time: wait for the analog one too.
        def held_rows_sent():
            jobs = service.jobs()
            return (jobs["volts"]["state"] == jobs["small"]["state"] == "publishing" and
                    jobs["volts"]["sent"] >= away["volts"]["sent"] + away["volts"]["buffered"])
        wait_for(held_rows_sent, "the rows held to be sent")
        after = service.jobs()
        assert after["volts"]["dropped"] == after["edges"]["dropped"] == 0
        # Every row held while the broker was away reached the subscriber after.
        held_from = before["volts"]["sent"] + before["volts"]["buffered"]
        wait_for(lambda: set(range(held_from, held_from + 5)) <= set(samples(subscriber, "lab/volts")),
                 "the rows held to arrive")
        service.stop()
        ended = [line for line in service.log_path.read_text().splitlines() if "(dq76180bd, pid" in line and "ended" in line]
        assert len(ended) == 3  # the jobs' sessions end with the service
    finally:
        if service.process.poll() is None:
            service.process.kill()
        subscriber.stop()
        broker.stop()


@pytest.mark.parametrize("text, errors", [
    ('[[publish]]\nname = "a"\nkind = "digital"\ncard = 0\nchannels = [0, 24]\nbroker = "http://x"\n'
     'password = "secret"\ncolour = 1\n'
     '[[publish]]\nname = "a"\nkind = "interrupts"\ncard = 16\nsources = ["ttl0.9"]\nqos = 3\ninterval_ms = 10\n'
     'broker = "mqtt://127.0.0.1:1"\ntopic = "a/#"\n',
     [':3: publish.kind must be "analog" or "interrupts"',
      ":5: each of publish.channels must be an integer from 0 to 23",
      ":6: publish.broker: unknown scheme; expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT]",
      ":7: publish.password: no password in this file; put it alone in a file of mode 0600 and name it with "
      "password_file",
      ":8: unknown key publish.colour", ":10: publish job 'a' is declared twice",
      ":12: publish.card must be an integer from 0 to 15",
      ":13: publish.sources: each must be ttl0.0 .. ttl0.7, ttl0 (all eight lines), tc0 or tc1",
      ":14: publish.qos must be an integer from 0 to 2", ':15: publish.interval_ms belongs to kind = "analog"',
      ":17: publish.topic: a topic prefix must be non-empty and hold no '+' or '#'"]),
    ('[[publish]]\nkind = "analog"\npassword_file = "/p"\ncert_file = "/c"\n',
     [":1: a [[publish]] needs a name", ":1: a [[publish]] needs card = 0..15",
      ':1: a [[publish]] needs broker = "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]"',
      ":1: an analog [[publish]] needs channels", ":1: publish.password_file needs a username",
      ":1: publish: cert_file and key_file go together"]),
], ids=["keys-and-values", "missing-keys"])
def test_a_faulty_publish_entry_is_refused_with_its_lines(tmp_path, text, errors):
    config = tmp_path / "service.toml"
    config.write_text(text)
    process, log_path = start(tmp_path, config, "--socket", str(tmp_path / "s.sock"))
    assert process.wait(BOUND) == 1
    lines = log_path.read_text().splitlines()
    faults = [line.split(" dq76180bd: ", 1)[1] for line in lines if f"{config}:" in line]
    assert faults == [str(config) + error for error in errors], lines


def test_the_publish_example_of_the_page_runs(tmp_path):
    import re
    from pathlib import Path
    page = (Path(__file__).parents[2] / "docs" / "service.md").read_text()
    example = next(block for block in re.findall(r"^```toml\n(.*?)^```$", page, re.S | re.M) if "[[publish]]" in block)
    broker = Broker(tmp_path)
    service = PublishingService(tmp_path, example.replace("127.0.0.1:1883", f"127.0.0.1:{broker.port}"))
    try:
        wait_for(lambda: [(job["state"], job["dropped"]) for job in service.jobs().values()] ==
                 [("publishing", 0), ("publishing", 0)], "the page's jobs to publish")
    finally:
        service.stop()
        broker.stop()


@pytest.mark.parametrize("keys, said", [
    ({"cert_file": "/nonexistent/client.pem", "key_file": "/nonexistent/client.key"},
     "cert_file '/nonexistent/client.pem' and key_file '/nonexistent/client.key': "),
    ({"username": "plant", "password_file": "/nonexistent/password"},
     "password_file '/nonexistent/password': cannot read the file"),
], ids=["client-certificate", "password-file"])
def test_a_job_that_cannot_be_set_up_says_why_in_the_status(tmp_path, keys, said):
    broker = Broker(tmp_path)
    config = job_config(broker, "volts", "analog", "lab/volts", channels=[0], **keys)
    service = PublishingService(tmp_path, config.replace("mqtt://", "mqtts://") if "cert_file" in keys else config)
    try:
        wait_for(lambda: service.jobs()["volts"]["state"] == "failed", "the job to fail")
        job = service.jobs()["volts"]
        assert job["last_error"].startswith(said) and job["last_error_time"] > 0 and job["sent"] == 0
    finally:
        service.stop()
        broker.stop()
