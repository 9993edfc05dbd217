# SPDX-License-Identifier: MIT
"""dq76180bd's /metrics: the configured channels' values, the service's
counts, series that go while the simulated card fails requests and come
back after, HTTPS, and a real Prometheus server scraping it.

Every wait is on a condition, bounded in time; nothing relies on a fixed sleep.
"""
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import urllib.parse
import urllib.request
from pathlib import Path

import grpc
import pytest

import dq76180b_sim_pb2 as sim_pb
from test_config import refused, start
from test_processes import BOUND, TOOL, wait_for

INTERVAL_MS = 200
VOLTS_3 = 'dq76180b_analog_volts{card="0",channel="3"}'
CARD_UP = 'dq76180b_card_up{card="0"}'


class Monitored:
    """The service on the simulated card, with [metrics] on a free port."""

    def __init__(self, tmp_path, extra="", text=None):
        self.socket = tmp_path / "dq76180bd.sock"
        config = tmp_path / "service.toml"
        config.write_text(text or f'[metrics]\nlisten = "127.0.0.1:0"\ninterval_ms = {INTERVAL_MS}\n{extra}'
                                  '[[metrics.analog]]\ncard = 0\nchannels = [0, 3]\n')
        self.process, self.log_path = start(tmp_path, config, "--socket", str(self.socket))
        wait_for(lambda: "metrics on " in self.log_path.read_text() or self.process.poll() is not None, "the endpoint")
        found = re.search(r"metrics on (\S+), cards read every", self.log_path.read_text())
        assert found, self.log_path.read_text()
        self.url = found.group(1)
        self.context = None
        self.channel = grpc.insecure_channel(f"unix:{self.socket}")

    def stop(self):
        self.channel.close()
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(BOUND)

    def text(self):
        with urllib.request.urlopen(self.url, timeout=BOUND, context=self.context) as reply:
            assert reply.headers["Content-Type"].startswith("text/plain; version=0.0.4"), reply.headers
            return reply.read().decode()

    def samples(self):
        return dict(line.rsplit(" ", 1) for line in self.text().splitlines() if line and not line.startswith("#"))

    def tool(self, *args):
        env = dict(os.environ, DQ76180B_SERVICE=f"unix:{self.socket}")
        env.pop("LD_PRELOAD", None)
        return subprocess.run([TOOL, *args], env=env, capture_output=True, text=True, timeout=BOUND, check=True)

    def tool_process(self, *args):
        env = dict(os.environ, DQ76180B_SERVICE=f"unix:{self.socket}")
        env.pop("LD_PRELOAD", None)
        return subprocess.Popen([TOOL, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def simulator(self, method, request, reply_type=sim_pb.SimReply):
        call = self.channel.unary_unary(f"/dq76180b.v1.Simulator/{method}",
                                        request_serializer=type(request).SerializeToString,
                                        response_deserializer=reply_type.FromString)
        reply = call(request, timeout=BOUND)
        assert reply.error_number == 0, reply.message

    def fail_requests(self):
        self.simulator("FailRequests", sim_pb.FailRequestsRequest())

    def clear_failures(self):
        self.simulator("ClearFailures", sim_pb.ClearFailuresRequest())

    def wait_sample(self, name, condition, what):
        wait_for(lambda: condition(self.samples().get(name)), what)


@pytest.fixture
def monitored(tmp_path):
    running = Monitored(tmp_path)
    yield running
    running.stop()


@pytest.mark.parametrize("text, errors", [
    ('[metrics]\nlisten = "localhost:9618"\ninterval_ms = 50\ncolour = 1\n',
     [":2: metrics.listen must be \"ADDRESS:PORT\" with a numeric address",
      ":3: metrics.interval_ms must be an integer from 100 to 3600000", ":4: unknown key metrics.colour"]),
    ('[metrics]\ninterval_ms = 1000\n', [':1: [metrics] needs listen = "ADDRESS:PORT"']),
    ('[metrics]\nlisten = "[::1]:9618"\n[[metrics.analog]]\ncard = 16\nchannels = [3, 3, 24]\n'
     '[[metrics.analog]]\nchannels = []\nrange = 1\n',
     [":4: metrics.analog.card must be an integer from 0 to 15", ":5: channel 3 is listed twice",
      ":5: each of metrics.analog.channels must be an integer from 0 to 23",
      ":6: a [[metrics.analog]] needs card = 0..15", ":7: metrics.analog.channels must be an array",
      ":8: unknown key metrics.analog.range"]),
    ('[metrics]\nlisten = "127.0.0.1:65536"\nprivate_key = "{key}"\n',
     [":2: metrics.listen must be", ":3: metrics.private_key {key} is readable by group or others (mode 0644)",
      ":3: metrics.certificate and metrics.private_key go together"]),
    ('[metrics]\nlisten = "127.0.0.1:0"\ncalibrated = "yes"\ncalibration_dir = "calibration"\n',
     [":3: metrics.calibrated must be true or false", ":4: metrics.calibration_dir must be an absolute path"]),
], ids=["listen-interval-keys", "no-listen", "analog", "key", "calibration"])
def test_a_faulty_metrics_section_is_refused_one_line_each(tmp_path, text, errors):
    key = tmp_path / "key.pem"
    key.write_text("not a key\n")
    key.chmod(0o644)
    config = tmp_path / "service.toml"
    config.write_text(text.replace("{key}", str(key)))
    lines, faults = refused(tmp_path, config)
    assert len(faults) == len(errors), lines
    for fault, error in zip(faults, errors):
        assert fault.startswith(str(config) + error.replace("{key}", str(key))), lines


def test_values_and_counts_as_clients_use_the_card(monitored):
    monitored.tool("sim", "ad", "3", "dc,2.5")
    monitored.wait_sample(VOLTS_3, lambda value: value == "2.5", "channel 3's new value")
    samples = monitored.samples()
    assert samples[CARD_UP] == "1" and samples['dq76180b_analog_volts{card="0",channel="0"}'], samples
    assert samples['dq76180b_tc_counts{card="0",channel="1"}'] == "0", samples
    assert 0 <= float(samples['dq76180b_analog_read_age_seconds{card="0",channel="3"}']) <= BOUND, samples
    assert re.fullmatch(r'dq76180b_service_info\{version="[^"]+"\}', next(n for n in samples if "info" in n))

    # A client holding two locks, and one taking the card's interrupts.
    holder = monitored.tool_process("lock", "hold", "ttl1", "tc0", "--timeout", str(BOUND))
    watcher = monitored.tool_process("irq", "watch", "--sources", "ttl0.0", "--count", "1", "--timeout", str(BOUND))
    try:
        monitored.wait_sample('dq76180b_locks{card="0"}', lambda value: value == "2", "the two locks")
        wait_for(lambda: "takes card 0's interrupts" in monitored.log_path.read_text(), "the watcher to enable")
        assert monitored.samples()["dq76180b_clients"] == "2"
        monitored.tool("sim", "fire", "ttl0.0")
        assert watcher.wait(BOUND) == 0, watcher.stderr.read()
        monitored.wait_sample('dq76180b_interrupts_total{card="0",source="ttl0.0"}', lambda value: value == "1",
                              "the interrupt's count")
        assert monitored.samples()['dq76180b_interrupts_total{card="0",source="tc0"}'] == "0"
    finally:
        holder.terminate()
        holder.wait(BOUND)
        watcher.kill()
        watcher.wait(BOUND)
    monitored.wait_sample("dq76180b_clients", lambda value: value == "0", "the clients to end")
    assert monitored.samples()['dq76180b_locks{card="0"}'] == "0"


@pytest.mark.skipif(shutil.which("promtool") is None, reason="promtool (Debian's prometheus package) is not installed")
def test_promtool_finds_the_text_well_formed(monitored):
    for failing in (False, True):
        if failing:
            monitored.fail_requests()
            monitored.wait_sample(CARD_UP, lambda value: value == "0", "the card to be down")
        checked = subprocess.run(["promtool", "check", "metrics"], input=monitored.text(), capture_output=True,
                                 text=True, timeout=BOUND)
        assert checked.returncode == 0, checked.stdout + checked.stderr


def test_series_go_while_the_card_fails_and_come_back(monitored):
    monitored.wait_sample(VOLTS_3, lambda value: value is not None, "a first value")
    monitored.fail_requests()
    wait_for(lambda: VOLTS_3 not in monitored.samples(), "channel 3's series to go")
    samples = monitored.samples()
    assert samples[CARD_UP] == "0" and not any(name.startswith(("dq76180b_analog_volts", "dq76180b_tc_counts",
                                                                "dq76180b_analog_read_age")) for name in samples), samples
    assert int(samples['dq76180b_analog_reads_failed_total{card="0"}']) > 0, samples
    monitored.clear_failures()
    monitored.tool("sim", "ad", "3", "dc,-1.25")
    monitored.wait_sample(VOLTS_3, lambda value: value == "-1.25", "channel 3's series to come back")
    assert monitored.samples()[CARD_UP] == "1"


def test_https_with_the_configured_certificate(tmp_path):
    certificate, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(certificate)],
                   check=True, capture_output=True, timeout=BOUND)
    key.chmod(0o600)
    running = Monitored(tmp_path, f'certificate = "{certificate}"\nprivate_key = "{key}"\n')
    try:
        assert running.url.startswith("https://127.0.0.1:"), running.url
        running.context = ssl.create_default_context(cafile=str(certificate))
        running.wait_sample(CARD_UP, lambda value: value == "1", "the card over HTTPS")
        with pytest.raises(OSError):
            urllib.request.urlopen(running.url.replace("https://", "http://"), timeout=BOUND)
    finally:
        running.stop()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.skipif(shutil.which("prometheus") is None, reason="Debian's prometheus package is not installed")
def test_a_prometheus_server_sees_the_series_go_stale_and_return(monitored, tmp_path):
    target = urllib.parse.urlsplit(monitored.url).netloc
    config = tmp_path / "prometheus.yml"
    config.write_text("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n"
                      f"  - job_name: dq76180bd\n    static_configs:\n      - targets: ['{target}']\n")
    web = f"127.0.0.1:{free_port()}"
    log = open(tmp_path / "prometheus.log", "w")
    server = subprocess.Popen(["prometheus", f"--config.file={config}", f"--storage.tsdb.path={tmp_path / 'tsdb'}",
                               f"--web.listen-address={web}"], stdout=log, stderr=log)

    def query(expression):
        url = f"http://{web}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        try:
            with urllib.request.urlopen(url, timeout=BOUND) as reply:
                return [item["value"][1] for item in json.load(reply)["data"]["result"]]
        except OSError:
            return None  # not listening yet

    try:
        monitored.tool("sim", "ad", "3", "dc,2.5")
        wait_for(lambda: query(VOLTS_3) == ["2.5"], "Prometheus to scrape channel 3", timeout=BOUND * 2)
        monitored.fail_requests()
        wait_for(lambda: query(VOLTS_3) == [], "the series to go stale in Prometheus", timeout=BOUND * 2)
        assert query(CARD_UP) == ["0"]
        monitored.clear_failures()
        wait_for(lambda: query(VOLTS_3) == ["2.5"], "the series to come back", timeout=BOUND * 2)
        assert query(CARD_UP) == ["1"]
    finally:
        server.terminate()
        server.wait(BOUND)
        log.close()


def test_the_page_example_is_taken_and_its_table_names_every_family(tmp_path):
    page = (Path(__file__).parents[2] / "docs" / "remote.md").read_text()
    section = page[page.index("## Monitoring with Prometheus"):]
    example = re.search(r"^```toml\n(.*?)^```$", section, re.S | re.M).group(1)
    assert 'listen = "127.0.0.1:9618"' in example
    running = Monitored(tmp_path, text=example.replace("127.0.0.1:9618", "127.0.0.1:0"))
    try:
        assert "cards read every 1000 ms" in running.log_path.read_text()
        families = set(re.findall(r"^# TYPE (\S+) ", running.text(), re.M))
    finally:
        running.stop()
    table = [line for line in section.splitlines() if line.startswith("| `dq76180b_")]
    assert set(re.findall(r"`(dq76180b_[a-z_]+)[{`]", "\n".join(table))) == families


GAIN, OFFSET = 1.01, 0.020  # the simulated front end's error on channels 0 and 3
RANGES = [("0..5V", 0.0, 5.0), ("+-5V", -5.0, 5.0), ("0..10V", 0.0, 10.0), ("+-10V", -10.0, 10.0)]
PAST_DUE_RANGE = "+-10V"


def card_table(base, due_past=PAST_DUE_RANGE):
    """Card 0's table correcting channel 3 (not 0) in every range, with a unit on it."""
    text = f"format = 1\ncard = 0\nbase_address = 0x{base:x}\n"
    for name, _, _ in RANGES:
        date, due = ("2020-01-01", "2021-01-01") if name == due_past else ("2027-01-01", "2099-01-01")
        text += (f'[[entry]]\nchannel = 3\nrange = "{name}"\ncoefficients = [{-OFFSET / GAIN!r}, {1 / GAIN!r}]\n'
                 f"date = {date}\ndue = {due}\n")
    return text + '[[unit]]\nchannel = 3\nname = "bar"\npoints = [[0.0, 0.0], [10.0, 250.0]]\n'


def calibrated_service(tmp_path, table=None, extra=""):
    """The service with card 0's table in a directory of the test's, channels 0 and 3 given the error."""
    directory = tmp_path / "calibration"
    directory.mkdir()
    running = Monitored(tmp_path, f'calibration_dir = "{directory}"\n{extra}')
    try:
        status = json.loads(running.tool("service", "status", "--json").stdout)
        base = next(card["base_address"] for card in status["cards"] if card["card"] == 0)
        if table is not None:
            (directory / "card0.toml").write_text(table(base))
            running.stop()  # the table is read at the start
            running = Monitored(tmp_path, f'calibration_dir = "{directory}"\n{extra}')
        for channel in (0, 3):
            running.tool("sim", "ad-error", str(channel), f"{GAIN},{OFFSET},0")
        return running, directory / "card0.toml"
    except BaseException:
        running.stop()
        raise


def volts(samples, channel):
    value = samples.get(f'dq76180b_analog_volts{{card="0",channel="{channel}"}}')
    return None if value is None else float(value)


def test_the_table_brings_each_range_within_one_step_and_the_uncalibrated_channel_keeps_its_error(tmp_path):
    running, path = calibrated_service(tmp_path, card_table)
    try:
        for name, low, high in RANGES:
            step = (high - low) / 65536
            level = low + 0.7 * (high - low)
            running.tool("ad", "range", "0,3", name)
            for channel in (0, 3):
                running.tool("sim", "ad", str(channel), f"dc,{level}")

            def settled():
                samples = running.samples()
                read_3, read_0 = volts(samples, 3), volts(samples, 0)
                return (read_3 is not None and abs(read_3 - level) <= step and read_0 is not None
                        and abs(read_0 - (GAIN * level + OFFSET)) <= step), samples
            wait_for(lambda: settled()[0], f"both channels' values in {name}")
            samples = settled()[1]
            assert abs(volts(samples, 0) - level) > 10 * step, samples  # no table for channel 0
            assert samples['dq76180b_analog_calibrated{card="0",channel="3"}'] == "1", samples
            assert samples['dq76180b_analog_calibrated{card="0",channel="0"}'] == "0", samples
            info = [label for label in samples if label.startswith("dq76180b_calibration_info")]
            due = "2021-01-01" if name == PAST_DUE_RANGE else "2099-01-01"
            date = "2020-01-01" if name == PAST_DUE_RANGE else "2027-01-01"
            assert info == [f'dq76180b_calibration_info{{card="0",channel="3",range="{name}",table="{path}",'
                            f'date="{date}",due="{due}"}}'], samples
            assert samples['dq76180b_calibration_past_due{card="0",channel="3"}'] == str(int(name == PAST_DUE_RANGE))
            unit = float(samples['dq76180b_analog_value{card="0",channel="3",unit="bar"}'])
            assert unit == pytest.approx(volts(samples, 3) * 25, abs=1e-6), samples
            assert not any(label.startswith('dq76180b_analog_value{card="0",channel="0"') for label in samples)
            assert samples['dq76180b_calibration_refused{card="0"}'] == "0"
            if shutil.which("promtool"):
                checked = subprocess.run(["promtool", "check", "metrics"], input=running.text(),
                                         capture_output=True, text=True, timeout=BOUND)
                assert checked.returncode == 0, checked.stdout + checked.stderr
        log = running.log_path.read_text()
        assert f"card 0's calibration table: {path}" in log
        assert log.count("its calibration in +-10V was due on 2021-01-01") == 1, log
    finally:
        running.stop()


@pytest.mark.parametrize("table, extra, refused", [
    (lambda base: card_table(base + 0x100), "", True),
    (card_table, "calibrated = false\n", False),
], ids=["refused", "calibrated-false"])
def test_a_refused_table_or_calibrated_false_reads_uncalibrated(tmp_path, table, extra, refused):
    running, path = calibrated_service(tmp_path, table, extra)
    try:
        running.tool("ad", "range", "3", "0..10V")
        running.tool("sim", "ad", "3", "dc,4")
        wait_for(lambda: abs((volts(running.samples(), 3) or 0) - (GAIN * 4 + OFFSET)) <= 10 / 65536,
                 "the uncalibrated value")
        samples = running.samples()
        assert samples['dq76180b_analog_calibrated{card="0",channel="3"}'] == "0", samples
        assert not any(label.startswith("dq76180b_calibration_info") for label in samples), samples
        assert samples['dq76180b_calibration_refused{card="0"}'] == str(int(refused)), samples
        # The unit is the table's: none from a refused one.
        assert ('dq76180b_analog_value{card="0",channel="3",unit="bar"}' in samples) != refused, samples
        log = running.log_path.read_text()
        if refused:
            assert f"{path}:3: the table is for the card at base address" in log, log
            assert log.count("calibration table is refused") == 1, log
    finally:
        running.stop()
