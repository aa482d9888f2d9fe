"""How slurrysim serve tells a run: one held by another process (a second
server on the root, a command-line run into its folder), one that failed
with the reason, and a continuation's [initial] from as the run reads it."""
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


class HeldElsewhere(unittest.TestCase):
    def setUp(self):
        self.s = Server(jobs=1)

    def tearDown(self):
        self.s.close()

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


if __name__ == "__main__":
    unittest.main()
