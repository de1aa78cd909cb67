#!/usr/bin/env python3
"""quorel-site's own page in headless Chromium, end to end: a Mosquitto of
the test's own, stations' messages published with mosquitto_pub, the site
service with --web on a free loopback port and a token file. The page shows
"Clear", then "Warning" without a reload once k stations alarm; 401 without
the token; "Stale" in words once the service is stopped (SIGTERM).

    site_page_e2e_test.py QUOREL_SITE

The page's clock (performance.now) is advanced by the test, not waited for.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_page_test import start_browser, text, wait_for, severe_log  # noqa: E402

SITE = None
TOKEN = "quorel-lab-site-token-3c9e"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)  # polling a child's start, not timing a behaviour
    return False


class SitePage(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quorel-site-page-")
        self.mqtt_port, self.web_port = free_port(), free_port()
        conf = os.path.join(self.folder, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.mqtt_port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        self.broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.assertTrue(wait_port(self.mqtt_port), "mosquitto did not start")
        token_file = os.path.join(self.folder, "token")
        with open(os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(TOKEN + "\n")
        site_conf = os.path.join(self.folder, "site.conf")
        with open(site_conf, "w") as f:
            f.write("[Site]\nname = Quorel Lab\n"
                    f"[Mqtt]\nbroker = mqtt://127.0.0.1:{self.mqtt_port}\nprefix = quorel\n"
                    "[Console]\nsiteWarningStations = 2\n[Warning]\ndwellMinutes = 1\n"
                    "[Web]\ntokenFile = token\n[History]\ndatabase = site.sqlite\n")
        self.log = open(os.path.join(self.folder, "site.log"), "w+")
        self.site = subprocess.Popen([SITE, "--config", site_conf, "--web", f"127.0.0.1:{self.web_port}"],
                                     stdout=self.log, stderr=self.log, env={**os.environ, "LANG": "C.UTF-8",
                                                                            "LANGUAGE": "en"})
        self.assertTrue(wait_port(self.web_port), "the page did not start: " + self.journal())
        self.url = f"http://127.0.0.1:{self.web_port}"
        self.driver = start_browser(os.path.join(self.folder, "profile"))

    def tearDown(self):
        self.driver.quit()
        if self.site.poll() is None:
            self.site.kill()
            self.site.wait()
        self.broker.terminate()
        self.broker.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def journal(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def publish(self, topic, body):
        subprocess.run(["/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.mqtt_port), "-q", "1", "-r",
                        "-t", topic, "-m", body], check=True, timeout=20)

    def station(self, name, in_alarm):
        base = f"quorel/{name}/"
        self.publish(base + "status", "online")
        self.publish(base + "instrument", '{"state":"connected","time":"2027-01-15T08:00:00.000Z"}')
        active = "true" if in_alarm else "false"
        self.publish(base + "alarms", '{"alarms":{"positiveField":{"active":' + active +
                     ',"since":null,"peak":3.1,"acknowledged":false}}}')

    def test_clear_then_warning_live_then_stale(self):
        # Without the token: refused, the data included.
        for path in ("/api/status", "/api/events", "/metrics"):
            with self.assertRaises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(self.url + path, timeout=10)
            self.assertEqual(refused.exception.code, 401, path)

        d = self.driver
        d.get(self.url + "/?token=" + TOKEN)
        wait_for(d, lambda d: text(d, "level-word") == "Clear", seconds=20.0)
        self.assertNotIn(TOKEN, d.page_source)
        d.execute_script("window.quorelNotReloaded = true")

        # One station in alarm is not k = 2: still clear, both stations listed.
        self.station("north", True)
        self.station("south", False)
        wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#stations tbody tr")) == 2, seconds=20.0)
        self.assertEqual(text(d, "level-word"), "Clear")

        started = time.monotonic()
        self.station("south", True)
        wait_for(d, lambda d: text(d, "level-word") == "Warning", seconds=20.0)
        # Printed, not bounded: a loaded machine must not fail a test.
        print(f"warning shown {1000 * (time.monotonic() - started):.0f} ms after the k-th station published")
        self.assertTrue(d.execute_script("return window.quorelNotReloaded === true"))
        self.assertIn("stations in alarm", d.find_element(By.ID, "level").text)
        self.assertEqual(severe_log(d), [])

        # The page's counters follow the service's metrics, with the token.
        request = urllib.request.Request(self.url + "/metrics", headers={"Authorization": "Bearer " + TOKEN})
        with urllib.request.urlopen(request, timeout=10) as response:
            metrics = response.read().decode()
        self.assertIn("quorel_site_level 2", metrics)
        self.assertIn("quorel_page_unauthorized_total 3", metrics)

        # The service stops: the page says so in words once its clock passes 30 s.
        self.site.send_signal(signal.SIGTERM)
        self.assertEqual(self.site.wait(timeout=30), 0, self.journal())
        d.execute_script("window.quorelTestAdvance(31000)")
        wait_for(d, lambda d: "Stale" in text(d, "level-stale"), seconds=15.0)
        self.assertEqual(text(d, "level-word"), "Unknown")
        self.assertNotIn("Warning", d.find_element(By.ID, "level").text)
        self.assertIn("web page on http://127.0.0.1:", self.journal())

if __name__ == "__main__":
    SITE = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
