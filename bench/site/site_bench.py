#!/usr/bin/env python3
"""quorel-site under 200 stations publishing at 1 s: a Mosquitto of its own,
the stations from this process (plain MQTT 3.1.1 over a socket, QoS 0), the
site service with its page. Prints, not a test:

  - the service's CPU (% of one core) and memory (smaps_rollup Anonymous,
    Private_Dirty; VmHWM) every minute, to see they stay flat;
  - the time from the k-th station's alarm to the site warning on
    @site/warning, a warning episode every 90 s;
  - then with 50 event streams on /api/events and one real page in headless
    Chromium: the warning's timing again, and the time from the k-th
    station's publication to the level's change in the page.

    /usr/bin/python3 bench/site/site_bench.py QUOREL_SITE [MINUTES] [STATIONS]   (default 10, 200)

Debian's python3 (python3-selenium) for the page; MINUTES 0 runs the pages alone.
"""
import datetime
import json
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def packet(kind, body):
    n, length = len(body), b""
    while True:
        byte, n = n % 128, n // 128
        length += bytes([byte | (0x80 if n else 0)])
        if not n:
            return bytes([kind]) + length + body


def text(s):
    b = s.encode()
    return struct.pack("!H", len(b)) + b


class Mqtt:
    """The least MQTT 3.1.1 client: connect, publish QoS 0, subscribe."""

    def __init__(self, port, client_id):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.sendall(packet(0x10, text("MQTT") + bytes([4, 2]) + struct.pack("!H", 600) + text(client_id)))
        self.buffer = b""
        self.read_packet()  # CONNACK
        self.lock = threading.Lock()

    def publish(self, topic, payload, retain=False):
        with self.lock:
            self.sock.sendall(packet(0x30 | (1 if retain else 0), text(topic) + payload.encode()))

    def subscribe(self, topic):
        self.sock.sendall(packet(0x82, struct.pack("!H", 1) + text(topic) + bytes([0])))

    def read_packet(self):
        while True:
            if len(self.buffer) >= 2:
                length, shift, i = 0, 0, 1
                while i < len(self.buffer):
                    length |= (self.buffer[i] & 0x7F) << shift
                    shift += 7
                    i += 1
                    if not self.buffer[i - 1] & 0x80:
                        break
                else:
                    i = None
                if i is not None and len(self.buffer) >= i + length:
                    kind, body = self.buffer[0], self.buffer[i:i + length]
                    self.buffer = self.buffer[i + length:]
                    return kind, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk


def readings(t, negative, positive):
    return json.dumps({"time": iso(t), "from": iso(t - 1), "count": 1,
                       "negativeField": {"value": negative, "min": negative, "max": negative, "state": 0},
                       "positiveField": {"value": positive, "min": positive, "max": positive, "state": 0},
                       "discharge": {"value": 0, "min": 0, "max": 0, "state": 0},
                       "temperature": None, "humidity": None, "usbVoltage": None}, separators=(",", ":"))


def alarms(active):
    return ('{"alarms":{"positiveField":{"active":' + ("true" if active else "false") +
            ',"since":null,"peak":3.1,"acknowledged":false}}}')


class Stations(threading.Thread):
    def __init__(self, port, count):
        super().__init__(daemon=True)
        self.mqtt, self.count, self.stop = Mqtt(port, "bench-stations"), count, False
        for i in range(count):
            base = f"quorel/station{i}/"
            self.mqtt.publish(base + "status", "online", True)
            self.mqtt.publish(base + "instrument", '{"state":"connected"}', True)
            self.mqtt.publish(base + "location", json.dumps({"latitude": 48.1 + (i // 15) * 0.0005,
                                                             "longitude": 11.5 + (i % 15) * 0.0007}), True)
            self.mqtt.publish(base + "alarms", alarms(False), True)

    def run(self):
        tick = 0
        while not self.stop:
            start = time.monotonic()
            for i in range(self.count):
                if self.stop:
                    return
                self.mqtt.publish(f"quorel/station{i}/readings", readings(time.time(), -0.2, 0.3 + (i % 7) * 0.1))
                wait = start + (i + 1) / self.count - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
            tick += 1


class Warnings(threading.Thread):
    """Follows @site/warning: the wall time each level was first seen."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.mqtt = Mqtt(port, "bench-watch")
        self.mqtt.subscribe("quorel/@site/warning")
        self.levels = []  # (time, level)

    def run(self):
        while True:
            try:
                kind, body = self.mqtt.read_packet()
            except (OSError, EOFError):
                return  # the broker has gone: the end
            if kind & 0xF0 != 0x30:
                continue
            n = struct.unpack("!H", body[:2])[0]
            level = json.loads(body[2 + n:])["level"]
            if not self.levels or self.levels[-1][1] != level:
                self.levels.append((time.time(), level))

    def wait_level(self, level, since, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for t, l in self.levels:
                if t >= since and l == level:
                    return t
            time.sleep(0.01)
        return None


def proc_fields(pid):
    out = {}
    for path in (f"/proc/{pid}/smaps_rollup", f"/proc/{pid}/status"):
        with open(path) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Anonymous", "Private_Dirty", "Private_Clean", "VmHWM", "VmRSS"):
                    out[key] = int(rest.split()[0])
    return out


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def episode(stations, warnings, k=2):
    """k stations alarm; returns ms from the k-th alarm's publication to level 2 on @site/warning."""
    for i in range(k - 1):
        stations.mqtt.publish(f"quorel/station{i}/alarms", alarms(True), True)
    time.sleep(0.5)
    published = time.time()
    stations.mqtt.publish(f"quorel/station{k - 1}/alarms", alarms(True), True)
    seen = warnings.wait_level(2, published - 0.001)
    return published, (seen - published) * 1000 if seen else None


def clear(stations, k=2):
    for i in range(k):
        stations.mqtt.publish(f"quorel/station{i}/alarms", alarms(False), True)


def main(site_path, minutes, count):
    folder = tempfile.mkdtemp(prefix="quorel-site-bench-")
    mqtt_port, web_port = free_port(), free_port()
    with open(os.path.join(folder, "mosquitto.conf"), "w") as f:
        f.write(f"listener {mqtt_port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", os.path.join(folder, "mosquitto.conf")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    with open(os.path.join(folder, "site.conf"), "w") as f:
        f.write(f"[Site]\nname = Quorel Lab\n[Mqtt]\nbroker = mqtt://127.0.0.1:{mqtt_port}\n"
                "[Console]\nsiteWarningStations = 2\n[Warning]\ndwellMinutes = 1\n"
                f"[History]\ndatabase = {folder}/site.sqlite\n")
    stations = Stations(mqtt_port, count)
    stations.start()
    warnings = Warnings(mqtt_port)
    warnings.start()
    site = subprocess.Popen([site_path, "--config", os.path.join(folder, "site.conf"), "--web",
                             f"127.0.0.1:{web_port}"], stderr=open(os.path.join(folder, "journal"), "w"))
    pid = site.pid
    print(f"quorel-site {pid}: {count} stations at 1 s, {minutes} min; 2-core machine shared with other work")
    time.sleep(20)  # every station heard
    start_cpu, start_wall = cpu_seconds(pid), time.monotonic()
    last_cpu, last_wall = start_cpu, start_wall
    latencies = []
    minute = 0
    next_episode = time.monotonic() + 10
    while time.monotonic() - start_wall < minutes * 60:
        if time.monotonic() >= next_episode:
            _, ms = episode(stations, warnings)
            latencies.append(ms)
            time.sleep(5)
            clear(stations)
            next_episode = time.monotonic() + 90  # dwell 1 min: clear again before the next
        time.sleep(0.5)
        if time.monotonic() - start_wall >= (minute + 1) * 60:
            minute += 1
            cpu, wall = cpu_seconds(pid), time.monotonic()
            m = proc_fields(pid)
            print(f"min {minute:2d}: CPU {100 * (cpu - last_cpu) / (wall - last_wall):5.2f} % of a core, "
                  f"Anonymous {m['Anonymous'] / 1024:6.2f} MiB, Private_Dirty {m['Private_Dirty'] / 1024:6.2f} MiB, "
                  f"VmHWM {m['VmHWM'] / 1024:6.2f} MiB, VmRSS {m['VmRSS'] / 1024:6.2f} MiB", flush=True)
            last_cpu, last_wall = cpu, wall
    total = 100 * (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start_wall)
    good = sorted(x for x in latencies if x is not None)
    print(f"whole run: CPU {total:.2f} % of a core over {(time.monotonic() - start_wall) / 60:.1f} min")
    print(f"site warning after the k-th alarm: {len(good)} of {len(latencies)} episodes, "
          f"median {good[len(good) // 2]:.0f} ms, max {good[-1]:.0f} ms" if good else "no warning seen")

    # 50 pages: 49 bare event streams plus one real page in Chromium.
    if latencies:
        time.sleep(70)  # the last episode's level clears (dwell 1 min)
    streams = []
    for i in range(49):
        s = socket.socket()
        s.bind((f"127.0.0.{2 + i // 15}", 0))
        s.connect(("127.0.0.1", web_port))
        s.sendall(b"GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n")
        streams.append(s)
    def drain():
        try:
            while True:
                for s in select.select(streams, [], [], 1)[0]:
                    s.recv(65536)
        except (OSError, ValueError):
            return
    drain = threading.Thread(target=drain, daemon=True)
    drain.start()
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
    from web_page_test import start_browser
    driver = start_browser(os.path.join(folder, "profile"))
    driver.get(f"http://127.0.0.1:{web_port}/")
    driver.execute_script("""
      window.quorelChanges = [];
      new MutationObserver(() => window.quorelChanges.push([Date.now(), document.getElementById('level-word').textContent]))
        .observe(document.getElementById('level-word'), {childList: true, characterData: true, subtree: true});""")
    page_ms, warn_ms = [], []
    for _ in range(2):
        published, ms = episode(stations, warnings)
        warn_ms.append(ms)
        end = time.monotonic() + 20
        shown = None
        while time.monotonic() < end and shown is None:
            for t, word in driver.execute_script("return window.quorelChanges"):
                if word == "Warning" and t / 1000 >= published:
                    shown = t / 1000
            time.sleep(0.05)
        page_ms.append((shown - published) * 1000 if shown else None)
        clear(stations)
        time.sleep(75)
    print(f"with 50 pages on /api/events: site warning after the k-th alarm {warn_ms} ms; "
          f"the change in the real page {[round(x) if x else None for x in page_ms]} ms after the publication")
    m = proc_fields(pid)
    print(f"with 50 pages: Anonymous {m['Anonymous'] / 1024:.2f} MiB, VmHWM {m['VmHWM'] / 1024:.2f} MiB")
    driver.quit()
    for s in streams:
        s.close()
    stations.stop = True
    stations.join()
    site.terminate()
    site.wait()
    broker.terminate()
    broker.wait()
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 10, int(sys.argv[3]) if len(sys.argv) > 3 else 200)
