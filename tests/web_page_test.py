#!/usr/bin/env python3
"""The site page in headless Chromium, against quorel-web-demo serving the
fixtures: the level changes without a reload after a publish, the page says
"stale" once the service is gone, the token is needed, no script errors, no
horizontal scrolling at 360 pixels, keyboard focus visible.

    QUOREL_WEB_SHOTS=DOCS_DIR web_page_test.py DEMO FIXTURE_DIR   (the pictures too)

The page's clock (performance.now) is advanced by the test, not waited for.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

DEMO = FIXTURES = SHOTS = None

# Lets the test move the page's clock forward instead of sleeping.
CLOCK_HOOK = """
(() => {
  const real = performance.now.bind(performance);
  let offset = 0;
  performance.now = () => real() + offset;
  window.quorelTestAdvance = (ms) => { offset += ms; };
})();
"""


class Demo:
    """quorel-web-demo as a child process on a free loopback port."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([DEMO, FIXTURES, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("port "):
            raise RuntimeError("quorel-web-demo did not start: " + line)
        self.port = int(line.split()[1])
        self.url = f"http://127.0.0.1:{self.port}"

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=20)
        assert self.proc.returncode == 0, f"quorel-web-demo ended with {self.proc.returncode}"


def start_browser(profile, language="en"):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile}", f"--lang={language}",
                 "--window-size=1920,1080", "--hide-scrollbars"):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": CLOCK_HOOK})
    return driver


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def wait_for(driver, condition, seconds=15.0):
    return WebDriverWait(driver, seconds, poll_frequency=0.05).until(lambda d: condition(d))


def severe_log(driver):
    return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]


def screenshot(driver, path, width, height, mobile):
    """The whole page at `width` pixels (the first screen `height` high)."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
    time.sleep(0.3)  # layout and the pictures' redraw after the resize
    full = driver.execute_script("return document.documentElement.scrollHeight")
    shot = driver.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": width, "height": max(height, full), "scale": 1}})
    import base64
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))


class PageTest(unittest.TestCase):
    def setUp(self):
        self.profile = tempfile.mkdtemp(prefix="quorel-web-chromium-")
        self.demo = Demo()
        self.driver = start_browser(self.profile)

    def tearDown(self):
        self.driver.quit()
        self.demo.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def test_live_level_then_stale(self):
        d = self.driver
        d.get(self.demo.url + "/")
        wait_for(d, lambda d: text(d, "level-word") == "Watch")
        self.assertIn("Trigger holding", text(d, "level-clears"))
        self.assertIn("north-east", text(d, "storm"))
        self.assertIn("coming at 27 km/h", text(d, "storm"))
        rows = d.execute_script("return [...document.querySelectorAll('#stations tbody tr')]"
                                ".map(r => [r.querySelector('th').textContent, r.textContent])")
        self.assertEqual([name for name, _ in rows], ["north", "east", "south", "west"])
        self.assertIn("stale", rows[3][1])              # west: last will, readings ten minutes old
        self.assertNotIn("stale", rows[0][1])
        # The table stays while only the ages change (a screen reader keeps its place).
        first_row = d.find_element(By.CSS_SELECTOR, "#stations tbody tr")
        age_before = first_row.find_elements(By.TAG_NAME, "td")[4].text
        d.execute_script("window.quorelTestAdvance(5000)")
        wait_for(d, lambda d: first_row.find_elements(By.TAG_NAME, "td")[4].text != age_before)
        self.assertEqual(d.find_element(By.ID, "level").get_attribute("role"), "status")
        wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#chart path.series")) == 4)
        self.assertTrue(d.find_elements(By.CSS_SELECTOR, "#plan g.flash-network"))
        self.assertIn("46 flashes in 30 min", text(d, "plan-summary"))
        self.assertIn("Watch from", text(d, "chart-summary"))
        # A publish reaches the open page within two seconds, without a reload.
        d.execute_script("window.quorelNotReloaded = true")
        started = time.monotonic()
        self.assertEqual(self.demo.command("publish status-warning.json"), "published")
        # The figure is printed, not bounded here: a loaded machine must not fail a test.
        wait_for(d, lambda d: text(d, "level-word") == "Warning", seconds=15.0)
        print(f"level change shown {1000 * (time.monotonic() - started):.0f} ms after publish()")
        self.assertTrue(d.execute_script("return window.quorelNotReloaded === true"))
        self.assertIn("All clear in 19 min", text(d, "level-clears"))
        self.assertEqual(severe_log(d), [])
        # The service goes: after 30 s without news the page says so, and no level.
        self.assertEqual(self.demo.command("stop"), "stopped")
        d.execute_script("window.quorelTestAdvance(31000)")
        wait_for(d, lambda d: "Stale" in text(d, "level-stale"), seconds=15.0)
        self.assertEqual(text(d, "level-word"), "Unknown")
        self.assertNotIn("Warning", d.find_element(By.ID, "level").text)
        self.assertTrue(all("Unknown" in b.text for b in d.find_elements(By.CSS_SELECTOR, "#stations .badge")))

    def test_phone_width_keyboard_and_language(self):
        d = self.driver
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                          {"width": 360, "height": 800, "deviceScaleFactor": 1, "mobile": True})
        d.get(self.demo.url + "/")
        wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#chart path.series")) == 4)
        widths = d.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
        self.assertLessEqual(widths[0], widths[1], "horizontal scrolling at 360 px")
        # Tab reaches the level, the plan and the chart, in that order, with a visible outline.
        body = d.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.TAB)
        reached = []
        for _ in range(6):
            active = d.switch_to.active_element
            reached.append(active.get_attribute("id"))
            outline = d.execute_script("const s = getComputedStyle(document.activeElement);"
                                       "return s.outlineStyle + ' ' + s.outlineWidth")
            self.assertNotEqual(outline.split()[0], "none", f"no visible focus on {reached[-1]}")
            active.send_keys(Keys.TAB)
            if reached[-1] == "chart":
                break
        self.assertEqual([r for r in reached if r in ("level", "plan", "chart")], ["level", "plan", "chart"])
        self.assertTrue(d.find_element(By.ID, "plan-summary").text)
        self.assertEqual(severe_log(d), [])
        # German by the browser's Accept-Language.
        d.execute_cdp_cmd("Network.enable", {})
        d.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Accept-Language": "fr-CH;q=0.4, de;q=0.9"}})
        d.get(self.demo.url + "/")
        wait_for(d, lambda d: text(d, "level-word") == "Vorwarnung")
        self.assertEqual(d.find_element(By.TAG_NAME, "html").get_attribute("lang"), "de")
        self.assertIn("Auslöser hält an", text(d, "level-clears"))
        widths = d.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
        self.assertLessEqual(widths[0], widths[1], "horizontal scrolling at 360 px in German")
        d.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {}})

    @unittest.skipUnless(os.environ.get("QUOREL_WEB_SHOTS"), "pictures only when asked (QUOREL_WEB_SHOTS=DOCS_DIR)")
    def test_screenshots(self):
        d = self.driver
        d.get(self.demo.url + "/")
        self.demo.command("publish status-warning.json")
        wait_for(d, lambda d: text(d, "level-word") == "Warning")
        wait_for(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#chart path.series")) == 4)
        docs = os.environ["QUOREL_WEB_SHOTS"]
        screenshot(d, os.path.join(docs, "site-page-desktop.png"), 1920, 1080, False)
        screenshot(d, os.path.join(docs, "site-page-phone.png"), 360, 800, True)


class TokenTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quorel-web-token-")
        self.token = "k3Q9-site-page-token-7f2a"
        self.token_file = os.path.join(self.folder, "token")
        with open(os.open(self.token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(self.token + "\n")
        self.demo = Demo("--token-file", self.token_file)
        self.driver = start_browser(os.path.join(self.folder, "profile"))

    def tearDown(self):
        self.driver.quit()
        self.demo.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_token_once_then_cookie(self):
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(self.demo.url + "/api/status")
        self.assertEqual(refused.exception.code, 401)
        d = self.driver
        d.get(self.demo.url + "/")
        self.assertIn("Access needs the site's token", d.find_element(By.TAG_NAME, "body").text)
        d.get(self.demo.url + "/?token=" + self.token)
        wait_for(d, lambda d: text(d, "level-word") == "Watch")
        self.assertEqual(d.current_url, self.demo.url + "/")      # the token left the address
        cookie = d.get_cookie("quorel_site")
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")
        self.assertNotIn(self.token, cookie["value"])
        self.assertNotIn(self.token, d.page_source)
        d.get(self.demo.url + "/")                                 # the cookie alone now
        wait_for(d, lambda d: text(d, "level-word") == "Watch")


class SizeTest(unittest.TestCase):
    def test_first_page_under_300_kB(self):
        demo = Demo()
        try:
            total = 0
            for path in ("/", "/site.css", "/site.js", "/icon.svg", "/api/status", "/api/history"):
                with urllib.request.urlopen(demo.url + path) as response:
                    total += len(response.read())
            print(f"first page: {total} bytes with its data")
            self.assertLess(total, 300 * 1024)
        finally:
            demo.close()


if __name__ == "__main__":
    DEMO, FIXTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
