"""slurrysim serve through its JSON API, as a script uses it."""
import csv
import filecmp
import html as html_module
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from serving import PROGRAM, Server, new_case, slow_case

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

MB16 = 16 << 20


class Guarded(unittest.TestCase):
    """Who gets in: the token, the Host, the Origin, the size, the root."""

    @classmethod
    def setUpClass(cls):
        cls.s = Server()
        cls.case = new_case()
        cls.run_id = cls.s.json("POST", "/api/runs", cls.case, expect=201)["id"]
        cls.s.events(cls.run_id)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def test_statuses(self):
        s, other_port = self.s, "127.0.0.1:%d" % (self.s.port + 1)
        own = "http://127.0.0.1:%d" % s.port
        wrong = "0" * 64
        files = "/api/runs/%s/files/" % self.run_id
        cases = [
            # what, method, path, headers, body, token, status
            ("no token", "GET", "/api/runs", {}, None, False, 401),
            ("a wrong token", "GET", "/api/runs", {"Authorization": "Bearer " + wrong}, None, False, 401),
            ("a token cut short", "GET", "/api/runs", {"Authorization": "Bearer " + s.token[:-1]}, None, False, 401),
            ("a wrong token in the query", "GET", "/?token=" + wrong, {}, None, False, 401),
            ("the token as the cookie", "GET", "/api/runs", {"Cookie": "slurrysim_session_%d=%s" % (s.port, s.token)},
             None, False, 401),
            ("no token, a page", "GET", "/", {}, None, False, 401),
            ("the token", "GET", "/api/runs", {}, None, True, 200),
            ("the token in the query", "GET", "/api/runs?token=" + s.token, {}, None, False, 200),
            ("another host", "GET", "/api/runs", {"Host": "evil.example:%d" % s.port}, None, True, 403),
            ("a rebound name", "GET", "/", {"Host": "attacker.test"}, None, True, 403),
            ("another port", "GET", "/api/runs", {"Host": other_port}, None, True, 403),
            ("localhost", "GET", "/api/runs", {"Host": "localhost:%d" % s.port}, None, True, 200),
            ("a POST from another site", "POST", "/api/check", {"Origin": "http://evil.example"}, self.case, True, 403),
            ("a POST from another port", "POST", "/api/check", {"Origin": "http://127.0.0.1:1"}, self.case, True, 403),
            ("a DELETE from another site", "DELETE", "/api/runs/" + self.run_id, {"Origin": "http://evil.example"},
             None, True, 403),
            ("a POST from the page", "POST", "/api/check", {"Origin": own}, self.case, True, 200),
            ("a body over 16 MB", "POST", "/api/check", {}, b"#" * (MB16 + 1), True, 413),
            ("a body of 16 MB", "POST", "/api/check", {}, b"#" * MB16, True, 200),
            # curl --data-binary and urllib send a body as a form unless told otherwise.
            ("a case of 16 KB as a form", "POST", "/api/check", {"Content-Type": "application/x-www-form-urlencoded"},
             self.case + ("#" * 79 + "\n") * 200, True, 200),
            ("a form of several parts", "POST", "/api/check", {"Content-Type": "multipart/form-data; boundary=b"},
             "--b\r\nContent-Disposition: form-data; name=\"case\"\r\n\r\nx\r\n--b--\r\n", True, 415),
            ("up and out of the run", "GET", files + "../../../etc/passwd", {}, None, True, 404),
            ("up and out, encoded", "GET", files + "..%2F..%2F..%2Fetc%2Fpasswd", {}, None, True, 404),
            ("the folder itself", "GET", files + "..", {}, None, True, 404),
            ("out of the page", "GET", "/../../etc/passwd", {}, None, True, 404),
            ("no such run", "GET", "/api/runs/run-9999", {}, None, True, 404),
            ("a run named by a path", "GET", "/api/runs/..%2F..%2Fetc/files/passwd", {}, None, True, 404),
            ("a file of the run", "GET", files + "timeseries.csv", {}, None, True, 200),
        ]
        for what, method, path, headers, body, token, status in cases:
            with self.subTest(what):
                got, h, data = s.request(method, path, body, headers, token=token)
                self.assertEqual(got, status, data[:300])
                if status >= 400:
                    self.assertEqual(h["content-type"], "application/json")
                    self.assertTrue(json.loads(data)["error"])

    def test_first_page_sets_the_cookie_and_drops_the_token(self):
        status, h, _ = self.s.request("GET", "/?token=" + self.s.token, token=False)
        self.assertEqual(status, 303)
        page = h["location"]
        self.assertRegex(page, r"^/s/[0-9a-f]{32}/$")
        cookie = h["set-cookie"]
        self.assertNotIn(self.s.token, cookie)
        self.assertIn("Path=%s;" % page, cookie)
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        status, h, text = self.s.request("GET", page, headers={"Cookie": cookie.split(";")[0]}, token=False)
        self.assertEqual(status, 200)
        self.assertIn(b"<!DOCTYPE html>", text)
        self.assertIn("default-src 'self'", h["content-security-policy"])

    def test_listens_on_loopback_only(self):
        addresses = []
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            if not os.path.exists(table):
                continue
            with open(table) as f:
                next(f)
                for row in f:
                    local, state = row.split()[1], row.split()[3]
                    addr, port = local.split(":")
                    if int(port, 16) == self.s.port and state == "0A":  # LISTEN
                        addresses.append(addr)
        self.assertEqual(addresses, ["0100007F"])  # 127.0.0.1, and nothing else

    def test_scripts_find_the_server_from_its_file(self):
        with tempfile.TemporaryDirectory() as runtime:
            os.chmod(runtime, 0o700)
            s = Server(env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
            try:
                path = os.path.join(runtime, "slurrysim", "serve-%d.json" % s.proc.pid)
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
                self.assertEqual(os.stat(os.path.dirname(path)).st_mode & 0o777, 0o700)
                with open(path) as f:
                    found = json.load(f)
                self.assertEqual(found["url"], "http://127.0.0.1:%d/" % s.port)
                self.assertEqual((found["token"], found["pid"], found["port"]), (s.token, s.proc.pid, s.port))
                self.assertEqual(found["root"], os.path.realpath(s.root))
                c = http.client.HTTPConnection("127.0.0.1", found["port"], timeout=30)
                c.request("GET", "/api/runs", headers={"Host": "127.0.0.1:%d" % found["port"],
                                                       "Authorization": "Bearer " + found["token"]})
                self.assertEqual(c.getresponse().status, 200)
                c.close()
            finally:
                s.stop()
            self.assertFalse(os.path.exists(path))
            # A runtime folder others may write in is not used: the file goes
            # to a folder of the user's own under TMPDIR, and where that is
            # not the user's alone the server warns and serves without it.
            os.chmod(runtime, 0o777)
            own = os.path.join(runtime, "slurrysim-%d" % os.geteuid())
            for mode, found in ((0o700, True), (0o755, False)):
                os.makedirs(own, exist_ok=True)
                os.chmod(own, mode)
                s = Server(env=dict(os.environ, XDG_RUNTIME_DIR=runtime, TMPDIR=runtime))
                try:
                    path = os.path.join(own, "serve-%d.json" % s.proc.pid)
                    self.assertEqual(os.path.exists(path), found)
                finally:
                    s.stop()
                self.assertEqual("no file for scripts to find the server by" in s.stderr, not found)
                self.assertFalse(os.path.exists(path))
            os.chmod(runtime, 0o700)

    def test_token_is_new_at_every_start(self):
        other = Server()
        try:
            self.assertNotEqual(other.token, self.s.token)
            status, _, _ = other.request("GET", "/api/runs", headers={"Authorization": "Bearer " + self.s.token},
                                         token=False)
            self.assertEqual(status, 401)
        finally:
            other.close()


class Browser(unittest.TestCase):
    def test_the_browser_gets_no_token_on_its_command_line(self):
        bin_dir = tempfile.mkdtemp()
        seen = os.path.join(bin_dir, "seen")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\necho "$@" > %s.args\nstat -c %%a "${1#file://}" > %s.mode\n'
                    'cat "${1#file://}" > %s.page\n' % (seen, seen, seen))
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        env = dict(os.environ, DISPLAY=":99", PATH=bin_dir + os.pathsep + os.environ["PATH"])
        s = Server(browser=True, env=env)
        try:
            for _ in range(100):
                if os.path.exists(seen + ".page") and os.path.getsize(seen + ".page"):
                    break
                time.sleep(0.05)
            with open(seen + ".args") as f:
                args = f.read().strip()
            self.assertTrue(args.startswith("file://"), args)
            self.assertNotIn(s.token, args)
            with open(seen + ".mode") as f:
                self.assertEqual(f.read().strip(), "600")
            with open(seen + ".page") as f:
                self.assertIn("http://127.0.0.1:%d/?token=%s" % (s.port, s.token), f.read())
            self.assertEqual(s.stop(signal.SIGINT), 130)
            self.assertFalse(os.path.exists(args[len("file://"):]))
        finally:
            s.close()
            shutil.rmtree(bin_dir, ignore_errors=True)


class Runs(unittest.TestCase):
    def setUp(self):
        self.s = Server(jobs=1)

    def tearDown(self):
        self.s.close()

    def test_check_answers_as_check_json(self):
        text = new_case(**{"B1 = -0.22": "B1 = 0.22"})
        got = self.s.json("POST", "/api/check", text)
        self.assertFalse(got["valid"])
        self.assertEqual(len(got["problems"]), 1)
        problem = got["problems"][0]
        self.assertTrue(problem["message"].startswith("case.toml:"), got["problems"])
        self.assertIn("[soil] B1 = 0.22", problem["message"])
        line = text.splitlines().index(next(l for l in text.splitlines() if l.startswith("B1 = 0.22"))) + 1
        self.assertEqual({k: problem[k] for k in ("table", "key", "index", "line")},
                         {"table": "soil", "key": "B1", "index": None, "line": line})
        # Each key read, with the bytes of its value in the text.
        raw = text.encode()
        b1 = next(k for k in got["keys"] if k["table"] == "soil" and k["key"] == "B1")
        self.assertEqual(raw[b1["value"][0]:b1["value"][1]], b"0.22")
        self.assertEqual(raw[b1["key_at"]:b1["value"][0]], b"B1 = ")
        with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
            plan = f.read()
        # A column with a steady state (the library's, computed by the
        # program started afresh) and a plan (its phases in the case).
        for name, text in (("fresh", new_case()), ("plan", plan)):
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "case.toml"), "w") as f:
                    f.write(text)
                cli = json.loads(subprocess.run([PROGRAM, "check", "--json", "case.toml"], cwd=d,
                                                capture_output=True, text=True).stdout)
                self.assertEqual(self.s.json("POST", "/api/check", text), cli)
                if name == "fresh":
                    self.assertIsInstance(cli["derived"]["steady_height"], float)
                else:
                    self.assertEqual([p["kind"] for p in cli["case"]["phase"]][:2], ["fill", "dry"])
                    self.assertEqual(cli["case"]["on_early_end"], "continue")
                    self.assertEqual(cli["case"]["pond"]["area"][0], [0.0, 1.0e5])
        # Checks at once, each in threads of the server, answer alike.
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "case.toml"), "w") as f:
                f.write(new_case())
            cli = json.loads(subprocess.run([PROGRAM, "check", "--json", "case.toml"], cwd=d, capture_output=True,
                                            text=True).stdout)
        answers = [None] * 12

        def ask(i):
            answers[i] = self.s.json("POST", "/api/check", new_case())

        threads = [threading.Thread(target=ask, args=(i,)) for i in range(len(answers))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(answers, [cli] * len(answers))

    def test_problems_and_spans_name_their_place(self):
        # A case with a comment in a non-ASCII letter before a value, a
        # value with its unit, an item of a list of tables.
        text = ("# pâte à boue, ³\nunits = \"kPa, m, day\"  # é\non_early_end = \"stop\"\n[soil]\n"
                "solids_content = 1.3\nC = \"1.6e-10 m/s\"  # ü\n\n[[phase]]\nkind = \"fill\"\nuntil = 5\n"
                "rate = \"4 mm/day\"\n[[phase]]\nkind = \"dry\"\nuntil = 9\nrate = 1\n")
        got = self.s.json("POST", "/api/check", text)
        raw = text.encode()
        spans = {(k["table"], k["key"], k["index"]): raw[k["value"][0]:k["value"][1]].decode() for k in got["keys"]}
        self.assertEqual(spans[("soil", "C", None)], '"1.6e-10 m/s"')
        self.assertEqual(spans[("phase", "rate", 1)], '"4 mm/day"')
        self.assertEqual(spans[("", "on_early_end", None)], '"stop"')
        headers = [(t["table"], t["index"], raw[t["header"][0]:t["header"][1]].decode()) for t in got["tables"]]
        self.assertEqual(headers, [("soil", None, "[soil]"), ("phase", 1, "[[phase]]"), ("phase", 2, "[[phase]]")])
        places = {(p["table"], p["key"], p["index"]) for p in got["problems"]}
        for place in (("soil", "solids_content", None), ("phase", "rate", 2), ("layer", None, None)):
            self.assertIn(place, places, got["problems"])
        for p in got["problems"]:
            self.assertTrue(p["message"].startswith("case.toml:"), p)

    def test_schema_is_the_readers(self):
        schema = self.s.json("GET", "/api/schema")
        cli = json.loads(subprocess.run([PROGRAM, "check", "--schema"], capture_output=True, text=True,
                                        check=True).stdout)
        self.assertEqual(schema, cli)
        tables = {t["table"]: t for t in schema["tables"]}
        soil = {k["key"]: k for k in tables["soil"]["keys"]}
        self.assertEqual([k for k, v in soil.items() if v.get("one_of") == "placed"],
                         ["A1", "e0", "solids_content", "dry_density"])
        self.assertEqual(soil["C"]["dimension"], "velocity")
        self.assertEqual(soil["solids_content"]["range"], "greater than 0 and less than 1")
        kinds = {k["key"]: k for k in tables["phase"]["keys"]}["kind"]["values"]
        self.assertEqual(kinds, ["fill", "consolidate", "dry"])
        self.assertTrue(tables["phase"]["list"])
        # Every key the schema names is one the reader takes: none is unknown.
        for t in schema["tables"]:
            for k in t["keys"]:
                text = ("%s = 1\n" % k["key"]) if not t["table"] else (
                    "[[%s]]\n%s = 1\n" % (t["table"], k["key"]) if t["list"] else "[%s]\n%s = 1\n" % (t["table"], k["key"]))
                got = self.s.json("POST", "/api/check", text)
                self.assertFalse(any("unknown" in p["message"] for p in got["problems"]), (t["table"], k["key"]))

    def test_a_bad_case_is_refused_with_its_problems(self):
        status, _, data = self.s.request("POST", "/api/runs", new_case(**{"H0 = 2.0": "H0 = -2"}))
        self.assertEqual(status, 400)
        got = json.loads(data)
        self.assertIn("nothing was run", got["error"])
        self.assertIn("[layer] H0 = -2", got["problems"][0]["message"])
        self.assertEqual(got["problems"][0]["table"], "layer")
        self.assertEqual(self.s.json("GET", "/api/runs")["runs"], [])
        self.assertEqual(os.listdir(self.s.root), [])
        # The case refused took no number.
        self.assertEqual(self.s.json("POST", "/api/runs", new_case(), expect=201)["id"], "run-0001")

    def test_a_run_leaves_the_folder_run_leaves(self):
        text = new_case("desiccation")
        run_id = self.s.json("POST", "/api/runs", text, expect=201)["id"]
        events = self.s.events(run_id)
        kinds = [k for k, _ in events]
        self.assertEqual(kinds[:2], ["state", "state"])
        self.assertIn("progress", kinds)
        self.assertEqual(kinds[-1], "end")
        self.assertEqual(events[-1][1]["state"], "done")
        self.assertEqual(events[-1][1]["exit_status"], 0)
        run = self.s.json("GET", "/api/runs/" + run_id)
        self.assertEqual(run["state"], "done")
        self.assertEqual(run["summary"]["end"], "a node reached the minimum void ratio")
        self.assertEqual(run["toml"], text)
        # The summary line, not the warning printed after it; the warning apart.
        self.assertTrue(run["message"].startswith("slurrysim: case: a node reached the minimum void ratio"),
                        run["message"])
        self.assertEqual(len(run["warnings"]), 1, run["warnings"])
        self.assertIn("before its last output time", run["warnings"][0])
        served = os.path.join(self.s.root, run_id)
        # The same case through the command line, from a file of the same name.
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "case.toml"), "w") as f:
                f.write(text)
            subprocess.run([PROGRAM, "run", "case.toml", "-o", "out", "-q"], cwd=d, check=True, capture_output=True)
            made = sorted(os.listdir(os.path.join(d, "out")))
            self.assertIn("case.toml", made)
            self.assertEqual(sorted(os.listdir(served)), sorted(made + ["run.log"]))
            match, mismatch, errors = filecmp.cmpfiles(os.path.join(d, "out"), served, made, shallow=False)
            self.assertEqual((mismatch, errors), ([], []))
            self.assertIn("cracks.csv", match)
        self.assertEqual([f["name"] for f in run["files"]], sorted(made + ["run.log"]))
        status, h, data = self.s.request("GET", "/api/runs/%s/files/timeseries.csv" % run_id)
        self.assertEqual(status, 200)
        self.assertTrue(h["content-type"].startswith("text/csv"))
        with open(os.path.join(served, "timeseries.csv"), "rb") as f:
            self.assertEqual(data, f.read())

    def test_open_event_streams_leave_the_server_answering(self):
        # Each open stream holds one of the server's threads: those beyond
        # 24 are refused, and the server still answers everything else.
        self.s.json("POST", "/api/runs", slow_case(), expect=201)
        waiting = self.s.json("POST", "/api/runs", slow_case(), expect=201)["id"]
        opened = []

        def open_stream():
            c = http.client.HTTPConnection("127.0.0.1", self.s.port, timeout=10)
            opened.append(c)
            c.request("GET", "/api/runs/%s/events" % waiting,
                      headers={"Host": self.s.host, "Authorization": "Bearer " + self.s.token})
            r = c.getresponse()
            return r.status, r.read() if r.status != 200 else b""

        try:
            for _ in range(24):
                self.assertEqual(open_stream()[0], 200)
            status, data = open_stream()
            self.assertEqual(status, 503)
            self.assertIn("GET /api/runs/" + waiting, json.loads(data)["error"])
            self.assertEqual(self.s.request("GET", "/api/version", timeout=10)[0], 200)
            # A stream closed frees its place once the server next writes to it.
            opened[0].close()
            end = time.time() + 60
            while open_stream()[0] != 200:
                self.assertLess(time.time(), end, "a closed stream kept its place")
                time.sleep(0.5)
        finally:
            for c in opened:
                c.close()

    def test_queue_stop_and_delete(self):
        first = self.s.json("POST", "/api/runs", slow_case(), expect=201)["id"]
        second = self.s.json("POST", "/api/runs", slow_case(), expect=201)["id"]
        self.s.events(first, until="progress")
        # One at a time (-j 1): the second waits its turn.
        self.assertEqual(self.s.json("GET", "/api/runs/" + second)["state"], "queued")
        status, _, data = self.s.request("DELETE", "/api/runs/" + first)
        self.assertEqual(status, 409, data)
        self.s.json("POST", "/api/runs/%s/stop" % second, expect=202)
        got = self.s.wait_state(second, ["stopped"])
        self.assertIn("not run", got["end"])
        self.s.json("POST", "/api/runs/%s/stop" % first, expect=202)
        end = self.s.events(first)[-1][1]
        self.assertEqual(end["state"], "stopped")
        self.assertEqual(end["exit_status"], 143)
        self.assertIn("stopped by SIGTERM", end["message"])
        folder = os.path.join(self.s.root, first)
        self.assertTrue(os.path.exists(os.path.join(folder, "results.json")))
        self.assertFalse(os.path.exists(os.path.join(folder, ".slurrysim.lock")))
        status, _, data = self.s.request("POST", "/api/runs/%s/stop" % first)
        self.assertEqual(status, 409, data)
        self.s.json("DELETE", "/api/runs/" + first)
        self.assertFalse(os.path.exists(folder))
        self.assertEqual([r["id"] for r in self.s.json("GET", "/api/runs")["runs"]], [second])

    def test_a_signal_stops_the_runs_then_the_server(self):
        running = self.s.json("POST", "/api/runs", slow_case(), expect=201)["id"]
        waiting = self.s.json("POST", "/api/runs", slow_case(), expect=201)["id"]
        self.s.events(running, until="progress")
        self.assertEqual(self.s.stop(signal.SIGTERM), 143)
        folder = os.path.join(self.s.root, running)
        with open(os.path.join(folder, "results.json")) as f:
            self.assertEqual(json.load(f)["summary"]["end"], "stopped")
        self.assertFalse(os.path.exists(os.path.join(folder, ".slurrysim.lock")))
        self.assertFalse(os.path.exists(os.path.join(self.s.root, waiting, "run.log")))
        # A new server on the same root lists them as they ended.
        again = Server(root=self.s.root)
        try:
            runs = {r["id"]: r for r in again.json("GET", "/api/runs")["runs"]}
            self.assertEqual(runs[running]["state"], "stopped")
            self.assertEqual(runs[waiting]["state"], "stopped")
            self.assertEqual(again.json("POST", "/api/runs", new_case(), expect=201)["id"], "run-0003")
        finally:
            again.close()

    def test_sweeps_in_the_root(self):
        with open(os.path.join(self.s.scratch, "case.toml"), "w") as f:
            f.write(new_case())
        subprocess.run([PROGRAM, "sweep", "case.toml", "--set", "soil.C=1e-7,2e-7", "-j", "2", "-o",
                        os.path.join(self.s.root, "c-sweep")], cwd=self.s.scratch, check=True, capture_output=True)
        sweeps = self.s.json("GET", "/api/sweeps")["sweeps"]
        self.assertEqual([x["name"] for x in sweeps], ["c-sweep"])
        self.assertIn("summary.csv", sweeps[0]["files"])
        status, _, data = self.s.request("GET", "/api/sweeps/c-sweep/files/summary.csv")
        self.assertEqual(status, 200)
        with open(os.path.join(self.s.root, "c-sweep", "summary.csv"), "rb") as f:
            self.assertEqual(data, f.read())
        for path in ("/api/sweeps/c-sweep/files/..%2F..%2Fcase.toml", "/api/sweeps/..%2F/files/case.toml",
                     "/api/sweeps/c-sweep/files/soil.C=1e-07%2Fcase.toml", "/api/sweeps/nothing/files/summary.csv"):
            with self.subTest(path):
                self.assertEqual(self.s.request("GET", path)[0], 404)
        # A sweep is no run of the server.
        self.assertEqual(self.s.json("GET", "/api/runs")["runs"], [])

    def test_report(self):
        run_id = self.s.json("POST", "/api/runs", new_case(**{'# name = "my-case"': 'name = "pond-7"'}),
                             expect=201)["id"]
        self.s.events(run_id)
        # Opened in a tab of its own, the report is shown inline and links
        # to its download, which is the file the command line writes.
        status, h, shown = self.s.request("GET", "/api/runs/%s/report" % run_id)
        self.assertEqual(status, 200)
        self.assertTrue(h["content-disposition"].startswith("inline"), h["content-disposition"])
        link = ('<p class="meta download"><a href="report?download=1" download="%s-report.html">'
                'Download this report</a></p>\n' % run_id).encode()
        self.assertEqual(shown.count(link), 1, shown[:2000])
        status, h, page = self.s.request("GET", "/api/runs/%s/report?download=1" % run_id)
        self.assertEqual(status, 200)
        self.assertEqual(h["content-disposition"], 'attachment; filename="%s-report.html"' % run_id)
        self.assertEqual(shown.replace(link, b""), page)
        folder = os.path.join(self.s.root, run_id)
        out = os.path.join(self.s.scratch, "report.html")
        r = subprocess.run([PROGRAM, "report", folder, "-o", out], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), page)
        html = page.decode()
        self.assertIn("@page{size:A4;margin:15mm}", html)
        version = subprocess.run([PROGRAM, "--version"], capture_output=True, text=True).stdout.strip()
        self.assertIn(version, html)
        self.assertIn("<h1>pond-7</h1>", html)
        self.assertEqual(html.count("<figure>"), 3)  # height, height in log time, profiles
        self.assertIn("the last output time was reached", html)
        self.assertIn("<h2>Water balance</h2>", html)
        # The derived values as check tells them, with their units, and no
        # field of check --json written as JSON.
        told = subprocess.run([PROGRAM, "check", os.path.join(folder, "case.toml")], capture_output=True, text=True,
                              check=True).stdout
        told = told[told.index("\n") + 1:]
        self.assertIn('<div class="derived">' + html_module.escape(told, quote=False).replace('"', "&quot;") +
                      "</div>", html)
        self.assertNotIn("{&quot;", html)
        # A quoted header cell holds its commas.
        self.assertIn("<th>water made by regridding, node insertion and rounding [m]</th>", html)
        self.assertNotIn("src=\"http", html)
        self.assertNotIn("href=\"http", html)
        # Without Chromium on PATH, --pdf says so and writes no PDF.
        empty = tempfile.mkdtemp(dir=self.s.scratch)
        r = subprocess.run([os.path.abspath(PROGRAM) if os.sep in PROGRAM else shutil.which(PROGRAM), "report",
                            folder, "-o", out, "--pdf"], capture_output=True, text=True, env={"PATH": empty})
        self.assertEqual(r.returncode, 4)
        self.assertIn("--pdf needs Chromium", r.stderr)
        self.assertFalse(os.path.exists(out[:-5] + ".pdf"))
        # A run of the command line keeps its case as written, comments and
        # all, and the report shows that text.
        cli = os.path.join(self.s.scratch, "filling")
        os.makedirs(cli)
        written = new_case("filling").replace("[soil]", "# the soil of the pond, as sampled\n[soil]", 1)
        with open(os.path.join(cli, "filling.toml"), "w") as f:
            f.write(written)
        subprocess.run([PROGRAM, "run", "filling.toml", "-q"], cwd=cli, check=True, capture_output=True)
        r = subprocess.run([PROGRAM, "report", "filling.out", "--paper", "letter"], cwd=cli, capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(cli, "filling.out", "report.html")) as f:
            page = f.read()
        self.assertIn("@page{size:letter;margin:15mm}", page)
        self.assertIn("case.toml of the folder, as written", page)
        self.assertEqual(html_module.unescape(page[page.index("<pre>") + 5:page.index("</pre>")]), written)
        # A folder that keeps no case.toml (an older run's): the report writes
        # the case of results.json as a case file that reads back.
        os.remove(os.path.join(cli, "filling.out", "case.toml"))
        r = subprocess.run([PROGRAM, "report", "filling.out"], cwd=cli, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(cli, "filling.out", "report.html")) as f:
            page = f.read()
        self.assertIn("The folder keeps no case.toml", page)
        toml = html_module.unescape(page[page.index("<pre>") + 5:page.index("</pre>")])
        self.assertEqual(toml.count("[[filling.stage]]"), 3)
        self.assertNotIn("slots", toml)
        r = subprocess.run([PROGRAM, "check", "-"], input=toml, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr + toml)
        r = subprocess.run([PROGRAM, "report", self.s.scratch], capture_output=True, text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("holds no results.json", r.stderr)

    def test_a_plan_streams_its_phases_and_its_output_lines(self):
        # The progress comes from the run's --events, its output times in the
        # words of the run's own lines (run.log keeps those).
        with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
            run_id = self.s.json("POST", "/api/runs", f.read(), expect=201)["id"]
        events = self.s.events(run_id)
        phases = [d for k, d in events if k == "phase"]
        self.assertEqual([(d["phase"], d["of"], d["kind"]) for d in phases],
                         [(1, 6, "fill"), (2, 6, "dry"), (3, 6, "fill"), (4, 6, "dry"), (5, 6, "fill"),
                          (6, 6, "consolidate")])
        self.assertEqual(phases[0]["plan_fraction"], 0)
        progress = [d for k, d in events if k == "progress"]
        fractions = [d["plan_fraction"] for d in progress]
        self.assertEqual(fractions, sorted(fractions))
        self.assertEqual(fractions[-1], 1)
        self.assertEqual({d["phase"] for d in progress}, set(range(1, 7)))
        with open(os.path.join(self.s.root, run_id, "run.log")) as f:
            printed = [l[len("slurrysim: "):].rstrip("\n") for l in f if l.startswith("slurrysim: output ")]
        lines = []
        for d in progress:
            if not lines or lines[-1] != d["line"]:
                lines.append(d["line"])
        self.assertEqual([l for l in lines if l], printed)
        self.assertEqual(self.s.json("GET", "/api/runs/" + run_id)["progress"]["kind"], "consolidate")

    def test_a_plans_phase_files_and_steps(self):
        with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
            run_id = self.s.json("POST", "/api/runs", f.read(), expect=201)["id"]
        self.s.events(run_id)
        folder = os.path.join(self.s.root, run_id)
        phases = self.s.json("GET", "/api/runs/%s/phases" % run_id)["phases"]
        self.assertEqual([p["folder"] for p in phases][:2], ["phase-01-fill", "phase-02-dry"])
        self.assertIn("results.json", [f["name"] for f in phases[0]["files"]])
        status, _, data = self.s.request("GET", "/api/runs/%s/phases/phase-01-fill/files/results.json" % run_id)
        self.assertEqual(status, 200)
        with open(os.path.join(folder, "phase-01-fill", "results.json"), "rb") as f:
            self.assertEqual(data, f.read())
        # A link in a phase folder, a phase folder that is a link, a name
        # that leaves the folder, the lock: none is served.
        os.symlink(os.path.join(folder, "case.toml"), os.path.join(folder, "phase-01-fill", "linked.toml"))
        os.symlink(os.path.join(folder, "phase-01-fill"), os.path.join(folder, "phase-99-fill"))
        for path in ("phase-01-fill/files/linked.toml", "phase-99-fill/files/case.toml",
                     "phase-01-fill/files/..%2F..%2Fcase.toml", "..%2F%2E%2E/files/case.toml",
                     "phase-01-fill/files/.slurrysim.lock", "results.json/files/x"):
            with self.subTest(path):
                self.assertEqual(self.s.request("GET", "/api/runs/%s/phases/%s" % (run_id, path))[0], 404)
        self.assertNotIn("phase-99-fill", [p["folder"] for p in self.s.json("GET", "/api/runs/%s/phases" % run_id)["phases"]])
        # The steps of every phase in turn, from a cursor, each with its phase.
        rows, cursor, header = [], "", None
        for _ in range(20):
            got = self.s.json("GET", "/api/runs/%s/steps?cursor=%s" % (run_id, cursor))
            header = header or got["header"]
            if not got["rows"]:
                break
            rows += got["rows"]
            cursor = got["cursor"]
        self.assertTrue(header.startswith("time [day],height [m]"), header)
        self.assertEqual(sorted({r[-1] for r in rows}), [1, 2, 3, 4, 5, 6])
        times = [r[0] for r in rows]
        self.assertEqual(times, sorted(times))
        self.assertEqual(times[-1], 4370)
        # Each row is the plan's, counted from the plan's start as its
        # steps.csv is, from wherever a cursor left off: within a phase, at
        # a phase's first byte, within the phase after a dry one.
        with open(os.path.join(folder, "steps.csv"), newline="") as f:
            table = list(csv.reader(f))
        as_row = lambda r: [float(x) if x else None for x in r[:-1]] + [int(r[-1])]
        as_plan = {tuple(as_row(r)) for r in table[1:]}
        for r in rows:
            self.assertIn(tuple(r), as_plan)
        height = table[0].index("height [m]")
        for phase, skip in ((1, 40), (2, 0), (2, 25), (5, 7)):
            with self.subTest(phase=phase, skip=skip):
                with open(os.path.join(folder, phases[phase]["folder"], "steps.csv"), "rb") as f:
                    own = f.read().split(b"\n")
                at = sum(len(line) + 1 for line in own[:1 + skip]) if skip else 0
                # The highest height of the plan's rows before that point.
                this = [r for r in table[1:] if int(r[-1]) == phase + 1]
                before = [r for r in table[1:] if int(r[-1]) <= phase] + this[:skip]
                highest = max(float(r[height]) for r in before)
                got = self.s.json("GET", "/api/runs/%s/steps?cursor=%d:%d:%r" % (run_id, phase, at, highest))
                self.assertEqual(got["rows"][0], as_row(this[skip]))
                for r in got["rows"]:
                    self.assertIn(tuple(r), as_plan)

    def test_a_plans_sweep_gives_each_consolidation_phase_its_t90(self):
        with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
            plan = f.read()
        with open(os.path.join(self.s.scratch, "plan.toml"), "w") as f:
            f.write(plan)
        subprocess.run([PROGRAM, "sweep", "plan.toml", "--set", "soil.C=1e-7,2e-7", "-j", "2", "-o",
                        os.path.join(self.s.root, "plan-sweep")], cwd=self.s.scratch, check=True, capture_output=True)
        got = self.s.json("GET", "/api/sweeps/plan-sweep/t90")["phases"]
        self.assertEqual([(p["phase"], p["of"], p["samples"]) for p in got], [(6, 6, 2)])
        self.assertEqual(len(got[0]["t90_after_start"]), 2)
        self.assertEqual(got[0]["start"], 720)
        self.assertEqual(self.s.request("GET", "/api/sweeps/..%2F/t90")[0], 404)

    def test_report_of_a_plan(self):
        # A plan's results.json keeps no time series: its summary gives the end.
        with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
            run_id = self.s.json("POST", "/api/runs", f.read(), expect=201)["id"]
        self.s.events(run_id)
        summary = self.s.json("GET", "/api/runs/" + run_id)["summary"]
        status, _, page = self.s.request("GET", "/api/runs/%s/report" % run_id)
        self.assertEqual(status, 200)
        html = page.decode()
        for what, key in (("Final height", "final_height"), ("Highest height", "hmax"),
                          ("Settlement from the highest", "settlement"), ("Solids placed", "solids_placed"),
                          ("Water released", "water_released")):
            with self.subTest(what):
                self.assertIn("<tr><td>%s</td><td>%.6g m</td></tr>" % (what, summary[key]), html)
        # The phases, one row each, with the volume of water over the pond's
        # area and the cracks of the dry phases from their folders.
        self.assertIn("<h2>Phases</h2>", html)
        table = html[html.index('<table class="grid phases">'):]
        table = table[:table.index("</table>")]
        head = ["phase", "kind", "start [day]", "until [day]", "end [day]", "height at start [m]", "highest [m]",
                "height at end [m]", "solids placed [m]", "water released [m]", "water released [m³]",
                "crack depth [m]", "crack volume [m]", "how it ended"]
        self.assertIn("<thead><tr>" + "".join("<th>%s</th>" % h for h in head) + "</tr>\n</thead>", table)
        folder = os.path.join(self.s.root, run_id)
        with open(os.path.join(folder, "results.json")) as f:
            phases = json.load(f)["phases"]
        rows = table.split("<tbody>")[1].split("</tbody>")[0].strip().split("\n")
        self.assertEqual(len(rows), len(phases))
        area = [[0.0, 1.0e5], [4.0, 1.3e5], [8.0, 1.7e5]]

        def area_at(z):
            for (z0, a0), (z1, a1) in zip(area, area[1:]):
                if z <= z1:
                    return a0 + (a1 - a0) * (z - z0) / (z1 - z0)
            return area[-1][1]

        for k, (p, tr) in enumerate(zip(phases, rows)):
            with self.subTest(phase=k + 1):
                cells = [html_module.unescape(c.split("</td>")[0]) for c in tr.split("<td>")[1:]]
                self.assertEqual(len(cells), len(head))
                self.assertEqual(cells[:2], [str(k + 1), p["kind"]])
                self.assertEqual(cells[4], "%.6g" % p["end"])
                self.assertEqual(cells[9], "%.6g" % p["water_released"])
                mid = 0.5 * (p["start_height"] + p["final_height"])
                self.assertEqual(cells[10], "%.6g" % (p["water_released"] * area_at(mid)))
                self.assertEqual(cells[13], p["end_reason"])
                if p["kind"] == "dry":
                    with open(os.path.join(folder, p["folder"], "cracks.csv")) as f:
                        last = f.read().strip().split("\n")[-1].split(",")
                    self.assertEqual(cells[11:13], ["%.6g" % float(last[1]), "%.6g" % float(last[4])])
                else:
                    self.assertEqual(cells[11:13], ["", ""])
        # The plan as a whole below: its summary, and the volume of every phase.
        whole = table.split("<tfoot>")[1].split("</tfoot>")[0]
        cells = [html_module.unescape(c.split("</td>")[0]) for c in whole.split("<td>")[1:]]
        volume = sum(p["water_released"] * area_at(0.5 * (p["start_height"] + p["final_height"])) for p in phases)
        self.assertEqual(cells, ["plan", "", "", "", "%.6g" % summary["end_time"], "0", "%.6g" % summary["hmax"],
                                 "%.6g" % summary["final_height"], "%.6g" % summary["solids_placed"],
                                 "%.6g" % summary["water_released"], "%.6g" % volume, "", "", summary["end"]])
        # The plots of the plan, then the cracks and volumes of its dry phases.
        self.assertEqual(re.findall(r"<figcaption>([^<]*)</figcaption>", html),
                         ["height.svg", "height_logtime.svg", "profiles.svg", "phase-02-dry/cracks.svg",
                          "phase-02-dry/volumes.svg", "phase-04-dry/cracks.svg", "phase-04-dry/volumes.svg"])
        # The plan's own text, as it was sent.
        with open(os.path.join(SOURCE, "examples", "plans", "pond_three_seasons.toml")) as f:
            self.assertIn("<pre>" + html_module.escape(f.read(), quote=True).replace("&#x27;", "'") + "</pre>", html)

    def test_report_of_a_drying_run(self):
        cli = tempfile.mkdtemp(dir=self.s.scratch)
        subprocess.run([PROGRAM, "run", os.path.join(SOURCE, "examples", "desiccation_deep_cracks.toml"), "-q",
                        "-o", "dry.out", "--no-warnings"], cwd=cli, check=True, capture_output=True)
        r = subprocess.run([PROGRAM, "report", "dry.out"], cwd=cli, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(cli, "dry.out", "report.html")) as f:
            html = f.read()
        with open(os.path.join(cli, "dry.out", "cracks.csv")) as f:
            last = [float(x) for x in f.read().strip().split("\n")[-1].split(",")]
        self.assertIn("<h2>Cracks</h2>", html)
        for what, k in (("Crack depth", 1), ("Total volume", 3), ("Crack volume", 4), ("Fluid volume", 5),
                        ("Side-wall loss", 6)):
            with self.subTest(what):
                self.assertIn("<tr><td>%s</td><td>%.6g m</td></tr>" % (what, last[k]), html)
        self.assertNotIn("<h2>Phases</h2>", html)
        # Each inlined plot clips to its own area: in one document the first
        # of a name would clip them all.
        self.assertEqual(html.count("<figure>"), 5)
        ids = re.findall(r' id="([^"]*)"', html)
        self.assertEqual(len(ids), len(set(ids)), ids)
        for used in re.findall(r"url\(#([^)]*)\)", html):
            self.assertIn(used, ids)


if __name__ == "__main__":
    unittest.main()
