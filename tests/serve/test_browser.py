"""The page of slurrysim serve in headless Chromium: a case from a template,
a problem at its field, a run watched and drawn, a run stopped, two runs
compared, and a screenshot that is not blank."""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from serving import PROGRAM, Server, new_case

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
try:
    from selenium import webdriver
    from selenium.common.exceptions import (NoSuchElementException, StaleElementReferenceException,
                                            TimeoutException)
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    webdriver = None

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MISSING = ("python3-selenium" if webdriver is None else "chromium" if not CHROMIUM else
           "chromium-driver" if not DRIVER else None)


# A case as an engineer writes one: comments, values with their units, the
# placed state as a solids content.
COMMENTED_CASE = """# A pond case: comments, units strings and solids_content
units = "kPa, m, day"   # the case's units

[soil]
solids_content = 0.32   # 32 % solids
B1 = -0.22
Z1 = 0.022
C = "1.6e-10 m/s"       # permeability constant
D = 4.65
GS = 2.82
GW = 9.81
ME = 0.5

[layer]
H0 = 6     # m, pumped in at once

[top]
type = "evaporation"
VT = "4 mm/day"   # dry season

[bottom]
type = "impervious"

[time]
outputs = [10, 100]
max_step = 1
"""


def chromium_flags(profile):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
             "--window-size=1400,1000"]
    # Chromium's sandbox does not start as root.
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags


def png_pixels(png):
    """The width, height and RGBA rows of a PNG of 8-bit RGB or RGBA."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(png):
        n, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color in (2, 6), (depth, color)
            bpp = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


@unittest.skipIf(MISSING, "%s is not installed" % MISSING)
class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Server(jobs=2)
        cls.profile = tempfile.mkdtemp(prefix="slurrysim-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for f in chromium_flags(cls.profile):
            options.add_argument(f)
        cls.d = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
        cls.d.get("http://127.0.0.1:%d/?token=%s" % (cls.s.port, cls.s.token))
        cls.page = cls.d.current_url

    @classmethod
    def tearDownClass(cls):
        cls.d.quit()
        cls.s.close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def wait(self, what, condition, timeout=120):
        try:
            # The form is rebuilt when a case comes from the TOML: an element
            # found may be gone by the time it is read.
            return WebDriverWait(self.d, timeout, poll_frequency=0.05,
                                 ignored_exceptions=(NoSuchElementException, StaleElementReferenceException)
                                 ).until(lambda d: condition())
        except TimeoutException:
            self.fail("waited %d s for %s; the page says: %s" % (timeout, what, self.d.find_element(
                By.TAG_NAME, "main").text[:2000]))

    def css(self, selector):
        return self.d.find_elements(By.CSS_SELECTOR, selector)

    def text(self, element_id):
        return self.d.find_element(By.ID, element_id).text

    def type_into(self, element_id, value):
        # As a user types over a field: the old text selected and replaced,
        # so the key is never cleared on the way.
        def typed():
            e = self.d.find_element(By.ID, element_id)
            e.send_keys(Keys.CONTROL, "a")
            e.send_keys(value if value else Keys.DELETE)
            return True
        self.wait("typing into " + element_id, typed)

    def toml(self):
        return self.d.find_element(By.ID, "toml").get_attribute("value")

    def set_toml(self, text):
        self.d.execute_script("const t = document.getElementById('toml'); t.value = arguments[0];"
                              "t.dispatchEvent(new Event('input'));", text)

    def tick(self, run_id):
        try:
            box = self.css('#runs-table tr[data-run="%s"] .pick' % run_id)[0]
            if not box.is_selected():
                box.click()
            return True
        except Exception:  # redrawn between the find and the click
            return False

    def run_case(self):
        self.wait("a valid case", lambda: self.text("check-state") == "valid")
        before = self.s.json("GET", "/api/runs")["runs"]
        self.d.find_element(By.ID, "run-case").click()
        self.wait("the run to start", lambda: len(self.s.json("GET", "/api/runs")["runs"]) == len(before) + 1)
        return self.s.json("GET", "/api/runs")["runs"][-1]["id"]

    def test_page(self):
        d = self.d
        # The token went out of the address; the page moved to its own path,
        # the only one its cookie (which holds no token) is sent to.
        self.assertRegex(d.current_url, r"^http://127\.0\.0\.1:%d/s/[0-9a-f]{32}/$" % self.s.port)
        cookies = d.get_cookies()
        path = d.current_url[len("http://127.0.0.1:%d" % self.s.port):]
        self.assertEqual([(c["path"], c["httpOnly"]) for c in cookies], [(path, True)])
        self.assertNotIn(self.s.token, str(cookies))
        self.wait("the templates", lambda: len(Select(d.find_element(By.ID, "template")).options) > 1)

        # A case from a template fills the form by its tables, units beside.
        Select(d.find_element(By.ID, "template")).select_by_value("fresh")
        self.wait("the form", lambda: d.find_element(By.ID, "f-soil-B1").get_attribute("value") == "-0.22")
        self.wait("the check", lambda: self.text("check-state") == "valid")
        unit = d.find_element(By.CSS_SELECTOR, '[data-field="f-layer-H0"] .unit').text
        self.assertEqual(unit, "m")
        self.assertIn("[soil]", d.find_element(By.ID, "toml").get_attribute("value"))

        # A problem appears at its field as it is typed, and goes.
        self.type_into("f-soil-B1", "0.22")
        self.wait("the problem at B1",
                  lambda: "must be less than 0" in " ".join(e.text for e in self.css('[data-field="f-soil-B1"] .problem')))
        self.assertTrue(d.find_element(By.ID, "run-case").get_attribute("disabled"))
        self.type_into("f-soil-B1", "-0.22")
        self.wait("the problem to go", lambda: not self.css(".problem") and self.text("check-state") == "valid")

        # A run of some seconds: progress while it runs, then the charts.
        self.type_into("f-time-max_step", "0.02")
        self.wait("max_step in the TOML", lambda: "max_step = 0.02" in d.find_element(By.ID, "toml").get_attribute("value"))
        first = self.run_case()
        self.wait("progress", lambda: self.text("run-progress-text").startswith("output "))
        self.wait("the end", lambda: self.text("run-state") == "done", timeout=600)
        self.assertIn("the last output time was reached", self.text("run-end"))
        self.wait("the charts", lambda: len(self.css("#charts .chart canvas")) >= 3)
        titles = [e.text for e in self.css("#charts .chart h4")]
        self.assertEqual(titles[:3], ["Height and settlement", "Degree of consolidation U", "Water balance"])
        self.wait("the profiles", lambda: len(self.css("#profile-charts .chart svg")) == 3)
        # Elevation upward, as profiles.svg draws it.
        self.assertEqual({e.text for e in self.css("#profile-charts .chart svg .y-label")}, {"elevation [m]"})
        files = [e.text for e in self.css("#files a")]
        self.assertIn("results.json", files)
        self.assertIn("profiles.svg", files)
        d.find_element(By.ID, "log-time").click()
        self.wait("charts in log time", lambda: len(self.css("#charts .chart canvas")) >= 3)

        # A second run, stopped while it runs.
        self.set_toml(new_case(**{"max_step = 5.0 ": "max_step = 0.0005"}))
        d.find_element(By.CSS_SELECTOR, '#tabs [data-tab="case"]').click()
        second = self.run_case()
        self.wait("it to run", lambda: self.text("run-state") == "running")
        d.find_element(By.ID, "run-stop").click()
        self.wait("it to be stopped", lambda: self.text("run-state") == "stopped", timeout=300)
        self.assertIn("stopped by SIGTERM", self.text("run-end"))
        d.find_element(By.CSS_SELECTOR, '#tabs [data-tab="runs"]').click()
        # The list is redrawn every 2 s: read it in one go.
        states = lambda: d.execute_script(
            "return Object.fromEntries([...document.querySelectorAll('#runs-table tbody tr')]"
            ".map((r) => [r.dataset.run, r.querySelector('.state').textContent]))")
        self.wait("the list", lambda: states() == {first: "done", second: "stopped"})

        # The two compared: over each other, their differing input named.
        for run_id in (first, second):
            self.wait("the tick of " + run_id, lambda: self.tick(run_id))
        d.find_element(By.ID, "compare-selected").click()
        self.wait("the comparison", lambda: len(self.css("#compare-charts .chart canvas")) == 2)
        rows = [r.text for r in self.css("#compare-inputs tbody tr")]
        self.assertEqual(len(rows), 1, rows)
        self.assertTrue(rows[0].startswith("time.max_step day 0.02 0.0005"), rows)
        # Every axis says what it shows and in what.
        axes = [(c.get_attribute("data-x-label"), c.get_attribute("data-y-label"))
                for c in self.css("#compare-charts .chart")]
        self.assertEqual(axes, [("time [day]", "height [m]"), ("time [day]", "settlement [m]")])

        # Back to the first run's results for the picture.
        d.find_element(By.CSS_SELECTOR, '#tabs [data-tab="runs"]').click()
        self.d.execute_script("slurrysim.openRun(arguments[0])", first)
        self.wait("the charts", lambda: len(self.css("#charts .chart canvas")) >= 3)
        time.sleep(0.3)
        png = d.get_screenshot_as_png()
        keep = os.environ.get("SLURRYSIM_SCREENSHOT")
        if keep:
            with open(keep, "wb") as f:
                f.write(png)
        width, height, bpp, rows = png_pixels(png)
        self.assertGreaterEqual((width, height), (800, 600))
        colours = set()
        for row in rows[::7]:
            for x in range(0, width * bpp, 11 * bpp):
                colours.add(row[x:x + 3])
        # A blank page is one colour; a page of text and charts has many.
        self.assertGreater(len(colours), 20)
        background = max(colours, key=lambda c: sum(r.count(c) for r in rows[::50]))
        drawn = sum(1 for row in rows[::5] for x in range(0, width * bpp, 5 * bpp) if row[x:x + 3] != background)
        self.assertGreater(drawn / ((height // 5) * (width // 5)), 0.02)

    def test_plan_through_the_form(self):
        d = self.d
        d.find_element(By.CSS_SELECTOR, '#tabs [data-tab="case"]').click()
        self.wait("the templates", lambda: len(Select(d.find_element(By.ID, "template")).options) > 1)
        Select(d.find_element(By.ID, "template")).select_by_value("fresh")
        self.wait("the form", lambda: d.find_element(By.ID, "f-soil-B1").get_attribute("value") == "-0.22")
        self.wait("the check", lambda: self.text("check-state") == "valid")

        # Two phases built in the form, each problem at its field on the way.
        problem = lambda field: " ".join(e.text for e in self.css('[data-field="%s"] .problem' % field))
        d.find_element(By.ID, "add-phase").click()
        self.wait("the phase's kind missing", lambda: "missing" in problem("f-phase-1-kind"))
        Select(d.find_element(By.ID, "f-phase-1-kind")).select_by_value("fill")
        self.wait("a fill's own keys", lambda: self.css("#f-phase-1-rate") and not self.css("#f-phase-1-evaporation"))
        self.wait("its until missing", lambda: "missing" in problem("f-phase-1-until"))
        self.type_into("f-phase-1-until", "100")
        self.type_into("f-phase-1-rate", "0.01")
        d.find_element(By.ID, "add-phase").click()
        self.wait("the second phase", lambda: self.css('[data-item="phase-2"]'))
        Select(d.find_element(By.ID, "f-phase-2-kind")).select_by_value("consolidate")
        self.type_into("f-phase-2-until", "50")
        self.wait("an until before the one of the phase before",
                  lambda: "must be after the until of phase 1" in problem("f-phase-2-until"))
        self.type_into("f-phase-2-until", "1000")
        self.wait("a valid plan", lambda: not self.css(".problem") and self.text("check-state") == "valid")
        toml = d.find_element(By.ID, "toml").get_attribute("value")
        self.assertIn('[[phase]]\nkind = "fill"\nuntil = 100\nrate = 0.01\n', toml)
        self.assertIn('[[phase]]\nkind = "consolidate"\nuntil = 1000\n', toml)

        # Run: the charts span the plan with both phases marked, and the
        # phase table from results.json.
        run_id = self.run_case()
        self.wait("the end", lambda: self.text("run-state") == "done", timeout=600)
        marks = lambda: d.execute_script(
            "const c = document.querySelector('#charts .chart[data-chart=\"Height and settlement\"]');"
            "return c && c.dataset.phaseMarks")
        # On a linear time axis both starts; on a log one the second alone
        # (the plan starts at time 0).
        for log, expect in ((False, "2"), (True, "1")):
            if d.find_element(By.ID, "log-time").is_selected() != log:
                d.find_element(By.ID, "log-time").click()
            self.wait("%s phase marks" % expect, lambda: marks() == expect)
        phase_rows = lambda: [[c.text for c in r.find_elements(By.TAG_NAME, "td")][:3]
                              for r in self.css("#run-phases tbody tr")]
        self.wait("the phase table", lambda: phase_rows() == [["1", "fill", "0"], ["2", "consolidate", "100"]])
        self.assertEqual(self.settlement_labels(), ["height", "settlement from the highest height so far"])
        self.assertEqual(self.s.json("GET", "/api/runs/" + run_id)["state"], "done")

        # A plan from the TOML fills the form, and the form writes it back whole.
        with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
            self.set_toml(f.read())
        d.find_element(By.CSS_SELECTOR, '#tabs [data-tab="case"]').click()
        self.wait("six phases in the form", lambda: len(self.css("[data-item^='phase-']")) == 6)
        self.assertEqual(d.find_element(By.ID, "f-top-level-on_early_end").get_attribute("value"), "continue")
        self.assertEqual(d.find_element(By.ID, "f-pond-area").get_attribute("value"),
                         "[[0.0, 1.0e5], [4.0, 1.3e5], [8.0, 1.7e5]]")
        self.type_into("f-phase-6-until", "4000")
        self.wait("the edit checked", lambda: "until = 4000" in self.toml() and self.text("check-state") == "valid")
        with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
            self.assertEqual(self.toml(), f.read().replace("until = 4370", "until = 4000"))

        # The files of each phase folder of the plan can be fetched.
        self.d.execute_script("slurrysim.openRun(arguments[0])", run_id)
        self.wait("the phase files", lambda: "phase-01-fill/case.toml" in [e.text for e in self.css("#files a")])
        href = [e.get_attribute("href") for e in self.css("#files a") if e.text == "phase-01-fill/case.toml"][0]
        status, _, body = self.s.request("GET", href.split(str(self.s.port), 1)[1])
        self.assertEqual(status, 200)
        self.assertIn(b"Phase 1 of 2 of the plan", body)

    def paste(self, text):
        d = self.d
        d.find_element(By.CSS_SELECTOR, '#tabs [data-tab="case"]').click()
        self.wait("the form", lambda: self.css("#f-soil-B1"))
        self.set_toml(text)
        self.wait("the pasted case checked", lambda: self.text("check-state") in ("valid",) or "problem" in
                  self.text("check-state"))

    def test_case_kept_as_written(self):
        d = self.d
        text = COMMENTED_CASE
        self.paste(text)
        self.wait("a valid case", lambda: self.text("check-state") == "valid")
        # The placed state as written, values with their units as typed.
        self.assertEqual(Select(d.find_element(By.ID, "f-soil-placed")).first_selected_option.text, "solids_content")
        self.assertEqual(d.find_element(By.ID, "f-soil-placed-value").get_attribute("value"), "0.32")
        self.assertEqual(d.find_element(By.ID, "f-soil-C").get_attribute("value"), "1.6e-10 m/s")
        self.assertEqual(d.find_element(By.ID, "f-top-VT").get_attribute("value"), "4 mm/day")
        # The derived values as check prints them, labelled, with units.
        derived = self.text("derived")
        self.assertIn("32 % solids by mass", derived)
        self.assertIn("permeability K0 = C E0^D", derived)

        # One field changed: the text differs in that value alone.
        self.type_into("f-soil-D", "4.7")
        self.wait("the edit", lambda: "D = 4.7\n" in self.toml())
        self.assertEqual(self.toml(), text.replace("D = 4.65\n", "D = 4.7\n"))
        self.type_into("f-top-VT", "5 mm/day")
        self.wait("the edit", lambda: '"5 mm/day"' in self.toml())
        self.assertEqual(self.toml(), text.replace("D = 4.65\n", "D = 4.7\n").replace('"4 mm/day"', '"5 mm/day"'))
        self.type_into("f-soil-D", "4.65")
        self.type_into("f-top-VT", "4 mm/day")
        self.wait("the text as pasted", lambda: self.toml() == text)
        # A new key is one line of its table; cleared, the line goes.
        self.type_into("f-time-start", "0")
        self.wait("the new key", lambda: "start = 0" in self.toml())
        self.assertEqual(self.toml(), text.replace("max_step = 1\n", "max_step = 1\nstart = 0\n"))
        self.type_into("f-time-start", "")
        self.wait("the key gone", lambda: self.toml() == text)
        # Another key of the placed state: its name changes, value and comment stay.
        Select(d.find_element(By.ID, "f-soil-placed")).select_by_value("e0")
        self.wait("the key renamed", lambda: "e0 = 0.32   # 32 % solids" in self.toml())
        self.type_into("f-soil-placed-value", "5.99")
        self.wait("the value", lambda: self.toml() == text.replace("solids_content = 0.32", "e0 = 5.99"))
        self.wait("a valid case", lambda: self.text("check-state") == "valid")
        # A problem at its field, by its place: the placed state of the soil.
        Select(d.find_element(By.ID, "f-soil-placed")).select_by_value("solids_content")
        self.type_into("f-soil-placed-value", "1.3")
        self.wait("the problem at the placed state", lambda: "greater than 0 and less than 1" in " ".join(
            e.text for e in self.css('[data-field="f-soil-placed"] .problem')))
        self.assertEqual(self.toml(), text.replace("solids_content = 0.32", "solids_content = 1.3"))

    def settlement_labels(self):
        """The series of the chart of height and settlement, as its legend names them."""
        return self.d.execute_script(
            "return [...document.querySelectorAll('#charts .chart[data-chart=\"Height and settlement\"] "
            ".u-legend .u-series .u-label')].map((e) => e.textContent).slice(1)")

    def test_plan_watched_as_it_runs(self):
        d = self.d
        with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
            plan = f.read().replace("max_step = 5.0", "max_step = 0.02")
        self.paste(plan)
        run_id = self.run_case()
        try:
            self.wait("a phase named", lambda: re.match(r"phase \d of 6 \((fill|dry|consolidate)\), \d+ % of the plan's time",
                                                        self.text("run-progress-text")))
            seen = []
            def moved():
                rows = int(d.execute_script("return document.getElementById('charts').dataset.rows || 0"))
                live = d.execute_script("return document.getElementById('charts').dataset.live")
                fraction = float(d.find_element(By.ID, "run-progress").get_attribute("value"))
                seen.append((rows, fraction, self.text("run-progress-text")))
                return live == "yes" and len(seen) > 1 and rows > seen[0][0] > 0 and fraction > seen[0][1]
            self.wait("the charts and the progress to move while the plan runs", moved, timeout=300)
            self.assertEqual(self.text("run-state"), "running")
            titles = [e.text for e in self.css("#charts .chart h4")]
            self.assertEqual(titles[0], "Height and settlement")
            self.assertIn("Water balance", titles)
            self.assertGreaterEqual(len(self.css("#charts .chart canvas")), 2)
            # Far enough that a later phase is marked on the charts.
            self.wait("a later phase", lambda: int(self.text("run-progress-text").split()[1]) >= 3, timeout=300)
            self.wait("its mark", lambda: int(d.execute_script(
                "return document.querySelector('#charts .chart').dataset.phaseMarks || 0")) >= 2)
            # The settlement the steps carry over the whole plan.
            self.assertIn("settlement from the highest height so far", self.settlement_labels())
        finally:
            self.s.request("POST", "/api/runs/%s/stop" % run_id, "")
        self.wait("the end", lambda: self.text("run-state") in ("stopped", "done"), timeout=300)

    def test_short_phase_labels_do_not_overlap(self):
        d = self.d
        with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
            plan = f.read()
        plan = plan[:plan.index("[[phase]]")] + "".join(
            '[[phase]]\nkind = "%s"\nuntil = %d\n%s\n' % (k, u, "volume_rate = 1000.0" if k == "fill" else "")
            for k, u in (("fill", 120), ("consolidate", 121), ("fill", 241), ("consolidate", 242), ("fill", 243),
                         ("consolidate", 363)))
        plan = plan.replace("outputs = [100, 460, 820, 1500, 2500]", "outputs = [100]")
        self.paste(plan)
        self.run_case()
        self.wait("the end", lambda: self.text("run-state") == "done", timeout=600)
        for log in (False, True):
            if d.find_element(By.ID, "log-time").is_selected() != log:
                d.find_element(By.ID, "log-time").click()
            self.wait("the marks", lambda: self.css('#charts .chart[data-label-boxes]'))
            for chart in self.css('#charts .chart[data-label-boxes]'):
                boxes = json.loads(chart.get_attribute("data-label-boxes"))
                self.assertGreater(len(boxes), 1)
                for i, a in enumerate(boxes):
                    for b in boxes[i + 1:]:
                        self.assertFalse(a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3],
                                         (log, chart.get_attribute("data-chart"), a, b))
            # Every phase is named, on the chart or below it.
            legend = self.css("#charts .phase-legend")[0].text
            for n in range(1, 7):
                self.assertIn("%d %s" % (n, "fill" if n % 2 else "consolidate"), legend)

    def test_a_plans_sweep_says_what_it_shows(self):
        with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
            plan = f.read()
        with open(os.path.join(self.s.scratch, "plan.toml"), "w") as f:
            f.write(plan)
        subprocess.run([PROGRAM, "sweep", "plan.toml", "--sample", "soil.C=lognormal(1e-7,1.5)", "--samples", "3",
                        "-j", "2", "-o", os.path.join(self.s.root, "plan-sweep")], cwd=self.s.scratch, check=True,
                       capture_output=True)
        self.d.find_element(By.CSS_SELECTOR, '#tabs [data-tab="sweeps"]').click()
        sweep = '#sweeps [data-sweep="plan-sweep"]'
        self.wait("the sweep drawn", lambda: self.css(sweep + " .histogram"))
        titles = [e.text for e in self.css(sweep + " h4")]
        self.assertIn("t90 of phase 6 of 6 (consolidate, 720 to 4370 day), from the phase's start: "
                      "3 of 3 samples reached U = 0.9", titles)
        axes = [(c.get_attribute("data-x-label"), c.get_attribute("data-y-label"))
                for c in self.css(sweep + " .chart[data-x-label]")]
        self.assertEqual(axes, [("time [day]", "height [m]"), ("time [day]", "settlement [m]")])
        self.assertEqual([e.text for e in self.css(sweep + " .histogram .x-label")], ["t90 after the phase's start [day]"])

    def test_report_opens_in_a_tab_of_its_own(self):
        d = self.d
        run_id = self.s.json("POST", "/api/runs", new_case(), expect=201)["id"]
        self.s.events(run_id)
        d.get(self.page)
        self.wait("the page", lambda: d.execute_script("return !!(window.slurrysim && slurrysim.openRun)"))
        d.execute_script("slurrysim.openRun(arguments[0])", run_id)
        self.wait("the run", lambda: self.text("run-state") == "done")
        page = d.current_window_handle
        before = set(d.window_handles)
        d.find_element(By.ID, "run-report").click()
        self.wait("a new tab", lambda: len(d.window_handles) == len(before) + 1)
        try:
            d.switch_to.window((set(d.window_handles) - before).pop())
            self.wait("the report shown", lambda: d.find_elements(By.CSS_SELECTOR, "h2"))
            self.assertTrue(d.current_url.endswith("/api/runs/%s/report" % run_id), d.current_url)
            link = d.find_element(By.CSS_SELECTOR, "p.download a")
            self.assertEqual(link.text, "Download this report")
            self.assertEqual(link.get_attribute("download"), run_id + "-report.html")
            self.assertTrue(link.get_attribute("href").endswith("/api/runs/%s/report?download=1" % run_id))
            d.close()
        finally:
            d.switch_to.window(page)
        self.assertEqual(d.current_window_handle, page)

    def test_report_prints_to_pdf(self):
        run_id = self.s.json("POST", "/api/runs", new_case(), expect=201)["id"]
        self.s.events(run_id)
        out = os.path.join(self.s.scratch, "report.html")
        r = subprocess.run([PROGRAM, "report", os.path.join(self.s.root, run_id), "-o", out, "--pdf"],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out[:-5] + ".pdf", "rb") as f:
            pdf = f.read()
        self.assertTrue(pdf.startswith(b"%PDF"))
        self.assertGreater(len(pdf), 10000)
        self.assertIn("printed it to", r.stderr)
        # Printed on A4 within its margins, nothing runs off the page: the
        # table of the output times has a dozen columns.
        self.assertEqual(self.printed_too_wide(out), [])

    def printed_too_wide(self, html_file):
        """What runs off an A4 page within its margins when the report is printed."""
        self.d.get("file://" + html_file)
        try:
            self.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
            self.d.execute_script("document.body.style.width = '180mm'")
            return self.d.execute_script(
                "const b = document.body.getBoundingClientRect().right;"
                "return [...document.querySelectorAll('table, pre, figure, div')]"
                ".filter(e => e.getBoundingClientRect().right > b + 1 || e.scrollWidth > e.clientWidth + 1)"
                ".map(e => e.tagName + '.' + e.className + ' ' + e.scrollWidth);")
        finally:
            self.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
            self.d.get(self.page)

    @unittest.skipUnless(shutil.which("pdfinfo") and shutil.which("pdftotext"),
                         "poppler-utils is not installed (make browser-deps installs it)")
    def test_report_of_a_plan_prints_on_its_paper_with_whole_headers(self):
        folder = tempfile.mkdtemp(dir=self.s.scratch)
        plan = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                            "examples", "plans", "pond_three_seasons.toml")
        subprocess.run([PROGRAM, "run", plan, "-o", os.path.join(folder, "plan.out"), "-q"], check=True,
                       capture_output=True)
        head = ["phase", "kind", "start [day]", "until [day]", "end [day]", "height at start [m]", "highest [m]",
                "height at end [m]", "solids placed [m]", "water released [m]", "water released [m³]",
                "crack depth [m]", "crack volume [m]", "how it ended"]
        for paper, size in (("A4", (595, 842)), ("letter", (612, 792))):
            with self.subTest(paper):
                out = os.path.join(folder, paper + ".html")
                r = subprocess.run([PROGRAM, "report", os.path.join(folder, "plan.out"), "-o", out, "--pdf",
                                    "--paper", paper], capture_output=True, text=True, timeout=300)
                self.assertEqual(r.returncode, 0, r.stderr)
                pdf = out[:-5] + ".pdf"
                info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
                line = [x for x in info.splitlines() if x.startswith("Page size:")][0].split()
                self.assertAlmostEqual(float(line[2]), size[0], delta=1.5, msg=line)
                self.assertAlmostEqual(float(line[4]), size[1], delta=1.5, msg=line)
                # Each word of every header whole: a header that broke inside
                # a word would leave its pieces.
                text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True, check=True).stdout
                words = set(text[text.index("Phases"):].split())
                broken = [w for h in head for w in h.split() if w not in words]
                self.assertEqual(broken, [], text[text.index("Phases"):][:1500])
        self.assertEqual(self.printed_too_wide(os.path.join(folder, "A4.html")), [])


if __name__ == "__main__":
    if MISSING:
        print("serve_browser: skipped: %s is not installed (make browser-deps installs Chromium, its driver and "
              "Selenium)" % MISSING)
        sys.exit(77)
    unittest.main()
