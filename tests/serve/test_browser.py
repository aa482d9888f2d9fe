"""The page of slurrysim serve in headless Chromium: a case from a template,
a problem at its field, a run watched and drawn, a run stopped, two runs
compared, and a screenshot that is not blank."""
import os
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
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    webdriver = None

MISSING = ("python3-selenium" if webdriver is None else "chromium" if not CHROMIUM else
           "chromium-driver" if not DRIVER else None)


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
        def typed():
            e = self.d.find_element(By.ID, element_id)
            e.clear()
            e.send_keys(value)
            return True
        self.wait("typing into " + element_id, typed)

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
        self.wait("the profiles", lambda: len(self.css("#profile-charts .chart canvas")) == 3)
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
        self.assertTrue(rows[0].startswith("time.max_step 0.02 0.0005"), rows)

        # Back to the first run's results for the picture.
        d.find_element(By.CSS_SELECTOR, '#tabs [data-tab="runs"]').click()
        self.d.execute_script("openRun(arguments[0])", first)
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
        rows = [[c.text for c in r.find_elements(By.TAG_NAME, "td")] for r in self.css("#run-phases tbody tr")]
        self.assertEqual([r[:3] for r in rows], [["1", "fill", "0"], ["2", "consolidate", "100"]])
        self.assertEqual(self.s.json("GET", "/api/runs/" + run_id)["state"], "done")

        # A plan from the TOML fills the form, and the form writes it back whole.
        with open(os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                               "examples", "plans", "pond_three_seasons.toml")) as f:
            self.set_toml(f.read())
        d.find_element(By.CSS_SELECTOR, '#tabs [data-tab="case"]').click()
        self.wait("six phases in the form", lambda: len(self.css("[data-item^='phase-']")) == 6)
        self.assertEqual(d.find_element(By.ID, "f-top-level-on_early_end").get_attribute("value"), "continue")
        self.assertEqual(d.find_element(By.ID, "f-pond-area").get_attribute("value"),
                         "[[0, 100000], [4, 130000], [8, 170000]]")
        self.type_into("f-phase-6-until", "4000")
        self.wait("the edit checked", lambda: "until = 4000" in d.find_element(By.ID, "toml").get_attribute("value")
                  and self.text("check-state") == "valid")
        toml = d.find_element(By.ID, "toml").get_attribute("value")
        self.assertEqual(toml.count("[[phase]]"), 6)
        self.assertIn('on_early_end = "continue"', toml)
        self.assertIn("[pond]\narea = [[0, 100000], [4, 130000], [8, 170000]]", toml)

    def test_report_opens_in_a_tab_of_its_own(self):
        d = self.d
        run_id = self.s.json("POST", "/api/runs", new_case(), expect=201)["id"]
        self.s.events(run_id)
        d.get(self.page)
        self.wait("the page", lambda: d.execute_script("return typeof openRun === 'function'"))
        d.execute_script("openRun(arguments[0])", run_id)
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
