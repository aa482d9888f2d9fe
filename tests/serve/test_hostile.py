"""slurrysim serve and slurrysim report against what a hostile page, another
user of the machine or a user's worst day puts in their way: links and FIFOs
in a run folder, plots with scripts, a results.json of the wrong types, a
foreign root, slow and endless requests, the cookie's reach, odd paths to a
PDF."""
import http.client
import http.cookiejar
import io
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import select
import tempfile
import threading
import time
import unittest
import urllib.request

from serving import PROGRAM, Server, new_case, slow_case

SECRET = "TOP SECRET of another folder"


def cli_run_folder(folder, template="fresh"):
    """A run folder as the server leaves it: the run's files, case.toml and run.log."""
    os.makedirs(folder)
    text = new_case(template)
    with open(os.path.join(folder, "case.toml"), "w") as f:
        f.write(text)
    r = subprocess.run([PROGRAM, "run", "case.toml", "-o", ".", "--force"], cwd=folder, capture_output=True,
                       text=True, check=True)
    with open(os.path.join(folder, "run.log"), "w") as f:
        f.write(r.stderr)


def report(folder, *args, timeout=60, env=None):
    return subprocess.run([PROGRAM, "report", folder] + list(args), capture_output=True, text=True,
                          timeout=timeout, env=env)


class Folders(unittest.TestCase):
    """What a run folder holds is the user's: it is read, never followed or waited on."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="slurrysim-hostile-")
        cls.made = os.path.join(cls.scratch, "made")
        cli_run_folder(cls.made)
        cls.secret = os.path.join(cls.scratch, "secret.txt")
        with open(cls.secret, "w") as f:
            f.write(SECRET + "\n")
        cls.secret_svg = os.path.join(cls.scratch, "secret.svg")
        with open(cls.secret_svg, "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg"><text>%s</text></svg>\n' % SECRET)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def root(self, name):
        root = os.path.join(self.scratch, name)
        os.makedirs(root)
        return root

    def copy(self, root, run_id):
        folder = os.path.join(root, run_id)
        shutil.copytree(self.made, folder)
        return folder

    def test_links_out_of_a_run_folder_are_not_followed(self):
        root = self.root("links")
        folder = self.copy(root, "run-0001")
        for name, target in (("case.toml", self.secret), ("height.svg", self.secret_svg),
                             ("timeseries.csv", self.secret), ("run.log", self.secret)):
            os.remove(os.path.join(folder, name))
            os.symlink(target, os.path.join(folder, name))
        # A run folder that is itself a link out of the root is no run.
        os.symlink(self.made, os.path.join(root, "run-0002"))
        s = Server(root=root)
        try:
            run = s.json("GET", "/api/runs/run-0001")
            self.assertNotIn(SECRET, json.dumps(run))
            self.assertEqual(run["toml"], "")
            self.assertNotIn("case.toml", [f["name"] for f in run["files"]])
            status, _, page = s.request("GET", "/api/runs/run-0001/report")
            self.assertEqual(status, 200, page[:300])
            self.assertNotIn(SECRET.encode(), page)
            runs = s.json("GET", "/api/runs")["runs"]
            self.assertEqual([r["id"] for r in runs], ["run-0001"])
            self.assertNotIn(SECRET, json.dumps(runs))
            for name in ("case.toml", "height.svg", "timeseries.csv"):
                with self.subTest(name):
                    self.assertEqual(s.request("GET", "/api/runs/run-0001/files/" + name)[0], 404)
        finally:
            s.close()
        out = os.path.join(self.scratch, "links.html")
        r = report(folder, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            html = f.read()
        self.assertNotIn(SECRET, html)
        self.assertIn("height.svg is left out", html)

    def test_a_fifo_in_a_run_folder_blocks_nothing(self):
        root = self.root("fifos")
        for run_id, name in (("run-0001", "case.toml"), ("run-0002", "results.json"), ("run-0003", "run.log")):
            folder = self.copy(root, run_id)
            os.remove(os.path.join(folder, name))
            os.mkfifo(os.path.join(folder, name))
        plots = self.copy(root, "run-0004")
        os.remove(os.path.join(plots, "height.svg"))
        os.mkfifo(os.path.join(plots, "height.svg"))
        s = Server(root=root)
        try:
            runs = {r["id"]: r for r in s.json("GET", "/api/runs")["runs"]}
            self.assertEqual(sorted(runs), ["run-0001", "run-0002", "run-0003", "run-0004"])
            self.assertEqual(runs["run-0002"]["state"], "unreadable")
            self.assertIn("results.json is not a regular file", runs["run-0002"]["end"])
            self.assertEqual(s.json("GET", "/api/runs/run-0001")["toml"], "")
            self.assertEqual(s.request("GET", "/api/runs/run-0004/report", timeout=20)[0], 200)
            # A FIFO put in place of a case while the server runs holds up no request.
            later = os.path.join(root, "run-0004", "case.toml")
            os.remove(later)
            os.mkfifo(later)
            self.assertEqual(s.json("GET", "/api/runs/run-0004")["toml"], "")
            self.assertEqual(s.json("POST", "/api/runs", new_case(), expect=201)["id"], "run-0005")
            self.assertEqual(s.stop(signal.SIGTERM, timeout=30), 143)
        finally:
            s.close()
        r = report(plots, "-o", os.path.join(self.scratch, "fifo.html"), timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_results_of_unexpected_types(self):
        cases = [
            # what, change to results.json, the key named
            ("a number for the end", lambda r: r["summary"].__setitem__("end", 5), "summary.end"),
            ("a list for the summary", lambda r: r.__setitem__("summary", []), "summary"),
            ("a text for the reason", lambda r: r["summary"].__setitem__("end_reason", "x"), "summary.end_reason"),
            ("texts for heights", lambda r: r["timeseries"].__setitem__("height", ["a"]), "timeseries.height"),
            ("a number for the units", lambda r: r["case"].__setitem__("units", 5), "case.units"),
            ("a text for the highest", lambda r: r["summary"].__setitem__("hmax", "x"), "summary.hmax"),
            ("a list for the water", lambda r: r.__setitem__("water_balance", [1]), "water_balance"),
        ]
        root = self.root("types")
        for k, (what, change, key) in enumerate(cases):
            folder = self.copy(root, "run-%04d" % (k + 1))
            with open(os.path.join(folder, "results.json")) as f:
                results = json.load(f)
            change(results)
            with open(os.path.join(folder, "results.json"), "w") as f:
                json.dump(results, f)
        self.copy(root, "run-%04d" % (len(cases) + 1))
        s = Server(root=root)
        try:
            runs = s.json("GET", "/api/runs")["runs"]
            self.assertEqual(runs[-1]["state"], "done")
            for k, (what, _, key) in enumerate(cases):
                run_id = "run-%04d" % (k + 1)
                with self.subTest(what):
                    self.assertEqual(runs[k]["state"], "unreadable")
                    self.assertTrue(runs[k]["end"].startswith("%s/results.json: %s is " % (run_id, key)),
                                    runs[k]["end"])
                    status, _, data = s.request("GET", "/api/runs/%s/report" % run_id)
                    self.assertEqual(status, 409, data[:300])
                    self.assertIn("results.json: %s is " % key, json.loads(data)["error"])
                    r = report(os.path.join(root, run_id), "-o", os.path.join(self.scratch, "t.html"))
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn("%s/results.json: %s is " % (run_id, key), r.stderr)
                    self.assertNotIn("json.exception", r.stderr)
        finally:
            s.close()

    def test_the_report_inlines_only_the_plots_drawn(self):
        folder = os.path.join(self.scratch, "plots")
        cli_run_folder(folder, "desiccation")
        drawn = sorted(n for n in os.listdir(folder) if n.endswith(".svg"))
        out = os.path.join(self.scratch, "clean.html")
        self.assertEqual(report(folder, "-o", out).returncode, 0)
        with open(out) as f:
            clean = f.read()
        # Every plot the program draws passes the check.
        self.assertEqual(clean.count("<figure>"), len(drawn))
        self.assertEqual(len(drawn), 5)

        def spoil(name, old, new):
            path = os.path.join(folder, name)
            with open(path) as f:
                text = f.read()
            assert old in text, (name, old)
            with open(path, "w") as f:
                f.write(text.replace(old, new, 1))

        spoil("height.svg", "<rect ", '<script>alert("height")</script><rect ')
        spoil("height_logtime.svg", "<rect ", '<rect onload="alert(1)" ')
        spoil("cracks.svg", "<rect ", '<image href="http://evil.example/x.png"/><rect ')
        spoil("volumes.svg", "<rect ", '<rect style="fill:url(http://evil.example/f)" ')
        with open(os.path.join(folder, "extra.svg"), "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg"><script>alert("extra")</script></svg>\n')
        r = report(folder, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            html = f.read()
        head = html[:html.index("</head>")]
        self.assertIn('<meta http-equiv="Content-Security-Policy" content="default-src \'none\'', head)
        for held_out in ("<script", 'onload="', "evil.example", "extra.svg"):
            self.assertEqual(html.count(held_out), 0, held_out)
        self.assertEqual(html.count("<figure>"), 1)  # profiles.svg, as drawn
        for name in ("height.svg", "height_logtime.svg", "cracks.svg", "volumes.svg"):
            self.assertIn("%s is left out" % name, html)


def vm_peak_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return 0


class Requests(unittest.TestCase):
    """Requests that come slowly, or never end."""

    def setUp(self):
        self.s = Server(jobs=1)

    def tearDown(self):
        self.s.close()

    def chunked(self, path, total, chunk=1 << 20):
        """POSTs `total` bytes in chunks; the status answered, or None when the
        server closed the connection first."""
        c = socket.create_connection(("127.0.0.1", self.s.port), timeout=60)
        try:
            c.sendall(("POST %s HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n" % (path, self.s.host, self.s.token)).encode())
            block = b"%x\r\n" % chunk + b"#" * chunk + b"\r\n"
            sent = 0
            try:
                while sent < total:
                    c.sendall(block)
                    sent += chunk
                c.sendall(b"0\r\n\r\n")
            except OSError:
                pass
            try:
                head = c.recv(4096)
            except OSError:
                return None
            return int(head.split()[1]) if head.startswith(b"HTTP/1.1 ") else None
        finally:
            c.close()

    def test_a_chunked_body_keeps_to_16_mb(self):
        self.assertEqual(self.chunked("/api/check", (16 << 20) + (64 << 10), chunk=64 << 10), 413)
        self.assertEqual(self.chunked("/api/check", 1 << 20), 200)
        before = vm_peak_mb(self.s.proc.pid)
        # A body without end, to a request that reads one and to one that takes none.
        for path in ("/api/check", "/api/runs", "/api/runs/run-0001/stop"):
            with self.subTest(path):
                self.assertIn(self.chunked(path, 300 << 20), (413, None))
        self.assertLess(vm_peak_mb(self.s.proc.pid) - before, 150)
        self.assertEqual(self.s.request("GET", "/api/version", timeout=10)[0], 200)

    def test_slow_clients_leave_the_page_and_stop_answered(self):
        run_id = self.s.json("POST", "/api/runs", slow_case(), expect=201)["id"]
        self.s.events(run_id, until="progress")
        closed = []
        start = time.time()

        def slow():
            # A header line a second, for ever, without the token.
            c = socket.create_connection(("127.0.0.1", self.s.port), timeout=60)
            try:
                c.sendall(b"GET /api/runs HTTP/1.1\r\n")
                for k in range(60):
                    c.sendall(b"X-Slow-%d: 1\r\n" % k)
                    ready = select.select([c], [], [], 1.0)[0]
                    if ready and not c.recv(4096):
                        break
            except OSError:
                pass
            finally:
                closed.append(time.time() - start)
                c.close()

        threads = [threading.Thread(target=slow) for _ in range(48)]
        for t in threads:
            t.start()
        time.sleep(2.5)
        t0 = time.time()
        self.assertEqual(self.s.request("GET", "/", timeout=10, token=False)[0], 401)
        self.assertEqual(self.s.request("GET", "/api/version", timeout=10)[0], 200)
        self.assertEqual(self.s.request("POST", "/api/runs/%s/stop" % run_id, timeout=10)[0], 202)
        self.assertLess(time.time() - t0, 10)
        for t in threads:
            t.join(90)
        # The headers of a request are given 10 s, from their first byte.
        self.assertEqual(len(closed), len(threads))
        self.assertLess(max(closed), 20, sorted(closed))
        self.assertEqual(self.s.wait_state(run_id, ["stopped"])["state"], "stopped")
        # Headers without end, sent at once, are cut at 64 KB.
        c = socket.create_connection(("127.0.0.1", self.s.port), timeout=20)
        try:
            c.sendall(b"GET /api/version HTTP/1.1\r\nHost: %s\r\n" % self.s.host.encode())
            try:
                for k in range(2000):
                    c.sendall(b"X-Long-%d: %s\r\n" % (k, b"a" * 100))
                c.sendall(b"\r\n")
                answer = c.recv(4096)
            except OSError:
                answer = b""
            self.assertIn(answer.split(b"\r\n")[0], (b"HTTP/1.1 431 Request Header Fields Too Large", b""))
        finally:
            c.close()


class Cookie(unittest.TestCase):
    """The page's cookie, which the browser sends to every port of 127.0.0.1."""

    def test_the_cookie_hands_no_credential_to_another_port(self):
        s = Server()
        try:
            status, h, _ = s.request("GET", "/?token=" + s.token, token=False)
            self.assertEqual(status, 303)
            page = h["location"]
            # The browser's cookie jar, as every browser keeps one: a cookie
            # keeps to its host and path, not to a port.
            jar = http.cookiejar.CookieJar()
            first = urllib.request.Request("http://%s/?token=%s" % (s.host, s.token))
            headers = http.client.parse_headers(io.BytesIO(("Set-Cookie: %s\r\n\r\n" % h["set-cookie"]).encode()))
            jar.extract_cookies(type("Answer", (), {"info": lambda self: headers})(), first)
            self.assertEqual(len(jar), 1)

            def sent(url):
                r = urllib.request.Request(url)
                jar.add_cookie_header(r)
                return r.get_header("Cookie") or ""

            other = "http://127.0.0.1:%d" % (s.port + 1)
            for path in ("/", "/api/runs", "/?token=x", page.replace(page[3:35], "0" * 32)):
                with self.subTest(path):
                    self.assertEqual(sent(other + path), "")
            self.assertNotIn(s.token, sent(other + page))
            # At the page's own path the session works, and nowhere else.
            cookie = sent("http://%s%sapi/runs" % (s.host, page))
            self.assertTrue(cookie)
            for path, status in ((page + "api/runs", 200), (page, 200), ("/api/runs", 401), ("/", 401),
                                 (page.replace(page[3:35], "0" * 32) + "api/runs", 404)):
                with self.subTest(path):
                    self.assertEqual(s.request("GET", path, headers={"Cookie": cookie}, token=False)[0], status)
            # The page's requests from its own path, with the Origin check.
            own = {"Cookie": cookie, "Origin": "http://" + s.host}
            self.assertEqual(s.request("POST", page + "api/check", new_case(), headers=own, token=False)[0], 200)
            evil = dict(own, Origin="http://127.0.0.1:%d" % (s.port + 1))
            self.assertEqual(s.request("POST", page + "api/check", new_case(), headers=evil, token=False)[0], 403)
        finally:
            s.close()


class Root(unittest.TestCase):
    """A root another user owns or may write is refused, as ssh refuses a key file others may write."""

    def test_a_foreign_root_is_refused(self):
        scratch = tempfile.mkdtemp(prefix="slurrysim-root-")
        try:
            def folder(name, mode):
                path = os.path.join(scratch, name)
                os.makedirs(path, exist_ok=True)
                os.chmod(path, mode)
                return path

            cases = [
                ("anyone may write it", folder("shared", 0o777), "may be written by other users (mode 0777)"),
                ("sticky, as /tmp is", folder("sticky", 0o1777), "may be written by other users (mode 1777)"),
                ("a folder above it anyone may write", os.path.join(folder("open", 0o777), "runs"),
                 "open may be written by other users (mode 0777)"),
            ]
            if os.geteuid() == 0:
                other = folder("other", 0o755)
                os.chown(other, 65534, 65534)
                cases.append(("another user's", other, "is owned by another user (uid 65534)"))
            else:
                cases.append(("another user's", "/", "/ is owned by another user (uid 0)"))
            for what, root, told in cases:
                with self.subTest(what):
                    r = subprocess.run([PROGRAM, "serve", "--port", "0", "--no-browser", "--root", root],
                                       capture_output=True, text=True, timeout=30)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertEqual(r.stdout, "")
                    self.assertIn(told, r.stderr)
                    self.assertIn("--root", r.stderr)
            # A folder of one's own below a sticky one is the runs' place.
            s = Server(root=os.path.join(scratch, "sticky", "mine"))
            s.close()
        finally:
            for base, dirs, _ in os.walk(scratch):
                for d in dirs:
                    os.chmod(os.path.join(base, d), 0o755)
            shutil.rmtree(scratch, ignore_errors=True)


FAKE_CHROMIUM = r"""#!/usr/bin/env python3
# Prints as headless Chromium does: the file of the file:// address, read as
# a browser reads the address (a fragment after "#", %XX decoded), to a PDF
# whose /Title is the page's title.
import html, re, sys, urllib.parse
out = [a for a in sys.argv if a.startswith("--print-to-pdf=")][0].split("=", 1)[1]
path = urllib.parse.unquote(urllib.parse.urlsplit(sys.argv[-1]).path)
with open(path, encoding="utf-8") as f:
    title = html.unescape(re.search("<title>(.*?)</title>", f.read()).group(1))
with open(out, "wb") as f:
    f.write(b"%PDF-1.4\n1 0 obj\n<</Title <FEFF" + title.encode("utf-16-be").hex().upper().encode() +
            b">>>\nendobj\n%%EOF\n")
"""

HANGING_CHROMIUM = """#!/bin/sh
# Starts a helper, as Chromium does, and never ends.
sleep 600 &
echo $! > "$HELPER_PID"
sleep 600
"""


class Pdf(unittest.TestCase):
    """report --pdf: the address Chromium is given, the PDF it gives back, and a Chromium that hangs."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="slurrysim-pdf-")
        self.bin = os.path.join(self.scratch, "bin")
        os.makedirs(self.bin)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def chromium(self, script):
        path = os.path.join(self.bin, "chromium")
        with open(path, "w") as f:
            f.write(script)
        os.chmod(path, 0o755)
        return dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"])

    def named(self, folder, name):
        path = os.path.join(self.scratch, folder)
        cli_run_folder(path)
        with open(os.path.join(path, "results.json")) as f:
            results = json.load(f)
        results["case"]["name"] = name
        with open(os.path.join(path, "results.json"), "w") as f:
            json.dump(results, f)
        os.remove(os.path.join(path, "case.toml"))
        return path

    def test_odd_paths_print_this_report(self):
        env = self.chromium(FAKE_CHROMIUM)
        # A folder whose name a browser would read as another's: %41 is "A".
        other = self.named("runA", "another")
        self.assertEqual(report(other, env=env).returncode, 0)
        for folder, name in (("a#b", "hash"), ("run%41", "percent"), ("sp ace é?x=1", "spaces")):
            with self.subTest(folder):
                path = self.named(folder, name)
                r = report(path, "--pdf", env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(path, "report.pdf"), "rb") as f:
                    pdf = f.read()
                title = ("\ufeff%s \u2014 slurrysim report" % name).encode("utf-16-be").hex().upper()
                self.assertIn(title.encode(), pdf)
        # A PDF of another page is refused, and said so.
        env = self.chromium(FAKE_CHROMIUM.replace("title.encode(", "(title + ' of another').encode("))
        r = report(self.named("wrong", "wrong"), "--pdf", env=env)
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertIn("is not of this report", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "wrong", "report.pdf")))

    def test_a_chromium_that_hangs_is_ended_with_all_it_started(self):
        env = self.chromium(HANGING_CHROMIUM)
        env["HELPER_PID"] = os.path.join(self.scratch, "helper.pid")
        path = self.named("hang", "hang")
        start = time.time()
        r = report(path, "--pdf", "--pdf-timeout", "2", env=env)
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertIn("did not finish printing within 2 s", r.stderr)
        self.assertLess(time.time() - start, 30)
        with open(env["HELPER_PID"]) as f:
            helper = int(f.read())
        for _ in range(50):
            try:
                with open("/proc/%d/stat" % helper) as f:
                    alive = f.read().split(")")[-1].split()[0] != "Z"
            except FileNotFoundError:
                alive = False
            if not alive:
                break
            time.sleep(0.1)
        self.assertFalse(alive, "Chromium's helper was left running")


class Signals(unittest.TestCase):
    def test_a_signal_just_after_the_address_ends_the_server(self):
        # SIGTERM as soon as the address is printed, which may be before the
        # server listens; servers started and stopped side by side.
        hung = []

        def cycle():
            for _ in range(20):
                s = Server()
                try:
                    s.stop(timeout=10)
                except AssertionError as e:
                    hung.append(str(e))
                s.close()

        threads = [threading.Thread(target=cycle) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(600)
        self.assertEqual(hung, [])


if __name__ == "__main__":
    unittest.main()
