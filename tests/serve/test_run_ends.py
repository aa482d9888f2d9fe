"""How slurrysim serve tells a run: one held by another process (a second
server on the root, a command-line run into its folder), one that failed
with the reason, and a continuation's [initial] from as the run reads it."""
import json
import os
import signal
import subprocess
import time
import unittest

from serving import PROGRAM, Server, new_case, slow_case


def wait_for(test, what, timeout=60):
    end = time.time() + timeout
    while not test():
        if time.time() > end:
            raise AssertionError("waited in vain for " + what)
        time.sleep(0.1)


class OneAtATime(unittest.TestCase):
    """A server on a scratch root that runs one case at a time."""

    def setUp(self):
        self.s = Server(jobs=1)

    def tearDown(self):
        self.s.close()


class HeldElsewhere(OneAtATime):
    def runs(self, server):
        return {r["id"]: r for r in server.json("GET", "/api/runs")["runs"]}

    def test_a_second_server_lists_a_run_it_did_not_start_as_running_and_keeps_it(self):
        running = self.s.json("POST", "/api/runs", slow_case(), expect=201)["id"]
        self.s.events(running, until="progress")
        folder = os.path.join(self.s.root, running)
        second = Server(root=self.s.root)
        try:
            got = self.runs(second)[running]
            self.assertEqual(got["state"], "running", got)
            self.assertIn("run by another process", got["message"])
            for method, path in (("DELETE", "/api/runs/" + running), ("POST", "/api/runs/%s/stop" % running)):
                with self.subTest(method):
                    status, _, data = second.request(method, path)
                    self.assertEqual(status, 409, data)
            self.assertTrue(os.path.exists(os.path.join(folder, ".slurrysim.lock")))
            self.assertEqual(self.s.json("GET", "/api/runs/" + running)["state"], "running")
            # Once its own server has stopped it, the second tells how it
            # ended and may delete it.
            self.s.json("POST", "/api/runs/%s/stop" % running, expect=202)
            self.s.wait_state(running, ["stopped"])
            wait_for(lambda: self.runs(second)[running]["state"] == "stopped", "the second server to see the end")
            self.assertEqual(self.runs(second)[running]["end"], "stopped")
            second.json("DELETE", "/api/runs/" + running)
            self.assertFalse(os.path.exists(folder))
        finally:
            second.close()

    def test_a_command_line_run_into_a_run_folder_is_running_and_not_deleted(self):
        done = self.s.json("POST", "/api/runs", new_case(), expect=201)["id"]
        self.s.wait_state(done, ["done"])
        folder = os.path.join(self.s.root, done)
        with open(os.path.join(self.s.scratch, "slow.toml"), "w") as f:
            f.write(slow_case())
        cli = subprocess.Popen([PROGRAM, "run", "slow.toml", "-o", folder, "--force", "-q"], cwd=self.s.scratch,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: os.path.exists(os.path.join(folder, "steps.csv")), "the command-line run to start")
            wait_for(lambda: self.runs(self.s)[done]["state"] == "running", "the run to be listed running")
            status, _, data = self.s.request("DELETE", "/api/runs/" + done)
            self.assertEqual(status, 409, data)
            self.assertIn("run by another process (process %d)" % cli.pid, data.decode())
            self.assertTrue(os.path.exists(os.path.join(folder, "steps.csv")))
        finally:
            cli.send_signal(signal.SIGTERM)
            self.assertEqual(cli.wait(60), 143)
        wait_for(lambda: self.runs(self.s)[done]["state"] == "stopped", "the end of the command-line run")
        self.s.json("DELETE", "/api/runs/" + done)
        self.assertFalse(os.path.exists(folder))


class FailedWithWhy(OneAtATime):
    def test_a_run_whose_files_and_log_cannot_be_written_is_listed_with_its_error(self):
        # A folder where nothing can be written, as on a full disk: run.log
        # and vd.out are folders. The message comes from what the server
        # read of the run's output, not from run.log.
        first = self.s.json("POST", "/api/runs", slow_case(), expect=201)["id"]
        waiting = self.s.json("POST", "/api/runs", new_case(), expect=201)["id"]
        self.s.events(first, until="progress")
        for name in ("run.log", "vd.out"):
            os.makedirs(os.path.join(self.s.root, waiting, name, "taken"))
        self.s.json("POST", "/api/runs/%s/stop" % first, expect=202)
        got = self.s.wait_state(waiting, ["done", "failed", "stopped"])
        self.assertEqual(got["state"], "failed", got)
        self.assertEqual(got["exit_status"], 4)
        self.assertTrue(got["message"].startswith("slurrysim: error: results could not be written"), got)
        self.assertIn("vd.out", got["message"])
        self.assertEqual(got["end"], "a result file could not be written")

    def test_a_run_killed_without_a_word_is_listed_with_its_signal(self):
        run_id = self.s.json("POST", "/api/runs", slow_case(), expect=201)["id"]
        self.s.events(run_id, until="progress")
        with open(os.path.join(self.s.root, run_id, ".slurrysim.lock")) as f:
            os.kill(int(f.read()), signal.SIGKILL)
        got = self.s.wait_state(run_id, ["done", "failed", "stopped"])
        self.assertEqual(got["state"], "failed", got)
        self.assertEqual(got["exit_status"], 137)
        self.assertEqual(got["message"], "the run was ended by signal 9 (Killed) and said nothing of why")
        self.assertEqual(got["end"], got["message"])


class EarlierRun(OneAtATime):
    def test_initial_from_is_read_alike_by_check_and_by_the_run(self):
        # A relative folder is taken from the case file's folder, and the
        # case of a run is ROOT/run-NNNN/case.toml: another run of the root
        # is "../run-0001" for the check as for the run.
        earlier = self.s.json("POST", "/api/runs", new_case(), expect=201)["id"]
        self.assertEqual(self.s.wait_state(earlier, ["done", "failed"])["state"], "done")
        text = new_case("continuation")
        text = text.replace(text[text.index("[layer]"):text.index("[top]")], "")
        text = text.replace("start = 1000.0\n", "")
        profile = text[text.index("profile = "):text.index("\n", text.index("profile = "))]
        for name, valid in (("../" + earlier, True), (earlier, False)):
            with self.subTest(name):
                case = text.replace(profile, 'from = "%s"' % name)
                checked = self.s.json("POST", "/api/check", case)
                self.assertEqual(checked["valid"], valid, checked)
                status, _, data = self.s.request("POST", "/api/runs", case)
                self.assertEqual(status, 201 if valid else 400, data)
                if valid:
                    self.assertEqual(checked["case"]["initial"]["from"], os.path.abspath(os.path.join(self.s.root, earlier)))
                    run = self.s.wait_state(json.loads(data)["id"], ["done", "failed"])
                    self.assertEqual(run["state"], "done", run)
                else:
                    self.assertEqual(checked["problems"], json.loads(data)["problems"])


if __name__ == "__main__":
    unittest.main()
