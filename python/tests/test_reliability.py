"""A run as a process among others: its folder held, its worker ended with it, no stale results, refused values."""

import json
import math
import os
import signal
import subprocess
import sys
import textwrap
import time
import unittest
from unittest import mock

import slurrysim
from slurrysim import case as case_module
import support

SOIL = {"A1": 7.72, "B1": -0.22, "C": 1e-7, "D": 4.65, "Z1": 0.022, "GS": 2.82, "GW": 9.81,
        "KDES": 2, "KFILL": 2, "KTOP": 2, "KBOT": 1, "ME": 1.5, "KINIT": 2, "H0": 2.0}
# Ends in a fraction of a second.
SHORT = dict(SOIL, NO=2, OPT=[10.0, 100.0], MAXDT=5.0)
# Reaches its first output time at once and would need hours for its last:
# it runs until the test ends it.
LONG = dict(SOIL, NO=2, OPT=[10.0, 1e6], MAXDT=1e-3)

SHORT_CASE = ('[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = 1e-7\nD = 4.65\nGS = 2.82\n'
              'GW = 9.81\nME = 1.5\n[layer]\nH0 = 2.0\n[top]\ntype = "surcharge"\n'
              '[bottom]\ntype = "impervious"\n[time]\noutputs = [10, 100]\nmax_step = 5.0\n')

PATIENCE = 120.0  # seconds; the waits poll, a loaded machine only slows them


def wait_until(done):
    until = time.monotonic() + PATIENCE
    while not done():
        if time.monotonic() > until:
            return False
        time.sleep(0.02)
    return True


def running(folder):
    """True once the run in folder has written its first console lines."""
    try:
        return os.path.getsize(os.path.join(folder, "console.txt")) > 0
    except OSError:
        return False


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as fh:
            stat = fh.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as fh:
            return [int(x) for x in fh.read().split()]
    except OSError:
        return []


def python_running(script, **kwargs):
    """A Python of its own running script with this package on its path."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([support.SOURCE_DIR + "/python", support.HERE]))
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)], env=env, **kwargs)


def have_command():
    try:
        case_module.find_command()
        return True
    except case_module.CommandNotFound:
        return False


class HeldFolders(unittest.TestCase):
    def setUp(self):
        self.folder = support.TemporaryFolder()
        self.out = self.folder.join("out")

    def tearDown(self):
        self.folder.remove()

    @unittest.skipUnless(os.path.exists("/proc/self/task/%d/children" % os.getpid()),
                         "/proc does not list the children of a process")
    def test_a_run_holds_its_folder_and_its_worker_dies_with_it(self):
        # An earlier run's results, which the new run must not leave behind.
        slurrysim.run_arguments(SHORT, self.out)
        with open(os.path.join(self.out, "results.json"), "w") as fh:
            fh.write("{}")
        holder = python_running("""
            import slurrysim
            slurrysim.run_arguments(%r, %r, force=True)
        """ % (LONG, self.out))
        try:
            # The earlier results go before the run's worker starts.
            self.assertTrue(wait_until(lambda: not os.path.exists(os.path.join(self.out, "results.json"))
                                       and children_of(holder.pid) and running(self.out)))
            workers = children_of(holder.pid)
            self.assertEqual(len(workers), 1)
            self.assertFalse(os.path.exists(os.path.join(self.out, "results.json")))
            # Refused at once, with or without force, from here and from
            # the command line.
            for force in (False, True):
                with self.subTest(force=force):
                    with self.assertRaises(slurrysim.FolderInUse) as caught:
                        slurrysim.run_arguments(SHORT, self.out, force=force)
                    self.assertIn("%s is in use by another run (process %d)" % (self.out, holder.pid),
                                  str(caught.exception))
            if have_command():
                case = self.folder.join("short.toml")
                with open(case, "w") as fh:
                    fh.write(SHORT_CASE)
                done = subprocess.run([case_module.find_command(), "run", case, "-o", self.out, "--force"],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 4, done.stderr)
                self.assertIn("is in use by another run (process %d)" % holder.pid, done.stderr)
            # Killed as subprocess.run(timeout=...) kills: only the caller.
            holder.kill()
            holder.wait()
            self.assertTrue(wait_until(lambda: not alive(workers[0])), "the worker lives on")
            self.assertFalse(os.path.exists(os.path.join(self.out, "results.json")))
            # The folder is free again.
            self.assertEqual(slurrysim.run_arguments(SHORT, self.out, force=True).end_reason,
                             "last_output")
        finally:
            if holder.poll() is None:
                holder.kill()
                holder.wait()

    @unittest.skipUnless(have_command(), "the slurrysim program is not built")
    def test_a_folder_held_by_the_command_line_is_refused(self):
        case = self.folder.join("long.toml")
        with open(case, "w") as fh:
            fh.write('units = "kPa, m, day"\n[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = 1e-7\n'
                     'D = 4.65\nGS = 2.82\nGW = 9.81\nME = 1.5\n[layer]\nH0 = 2.0\n[top]\n'
                     'type = "surcharge"\n[bottom]\ntype = "impervious"\n[time]\n'
                     'outputs = [10, 1e6]\nmax_step = 1e-3\n')
        cli = subprocess.Popen([case_module.find_command(), "run", case, "-o", self.out],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(cli.stderr.readline().startswith("slurrysim: output 1 of 2"))
            with self.assertRaises(slurrysim.FolderInUse) as caught:
                slurrysim.run_arguments(SHORT, self.out, force=True)
            self.assertIn("(process %d)" % cli.pid, str(caught.exception))
        finally:
            cli.kill()
            cli.wait()
            cli.stderr.close()

    def test_an_interrupt_ends_and_reaps_the_worker(self):
        forked = []
        real_fork = os.fork

        def fork():
            pid = real_fork()
            if pid:
                forked.append(pid)
            return pid

        def interrupt(signum, frame):
            if running(self.out):
                raise KeyboardInterrupt

        previous = signal.signal(signal.SIGALRM, interrupt)
        signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
        try:
            with mock.patch("os.fork", fork):
                with self.assertRaises(KeyboardInterrupt):
                    slurrysim.run_arguments(LONG, self.out)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        self.assertEqual(len(forked), 1)
        with self.assertRaises(ChildProcessError):
            os.waitpid(forked[0], os.WNOHANG)  # already waited for
        self.assertFalse(os.path.exists(os.path.join(self.out, "results.json")))
        self.assertEqual(slurrysim.run_arguments(SHORT, self.out, force=True).end_reason, "last_output")

    @unittest.skipUnless(have_command(), "the slurrysim program is not built")
    def test_a_fatal_stop_under_force_leaves_no_earlier_results(self):
        good = self.folder.join("good.toml")
        bad = self.folder.join("bad.toml")
        text = ('units = "kPa, m, day"\n[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = 1e-7\nD = 4.65\nGS = 2.82\n'
                'GW = 9.81\nME = 1.5\n[layer]\nH0 = 2.0\n[top]\ntype = "surcharge"\n'
                '[time]\noutputs = [10]\nmax_step = 5.0\n')
        with open(good, "w") as fh:
            fh.write(text + '[bottom]\ntype = "impervious"\n')
        with open(bad, "w") as fh:
            fh.write(text + '[bottom]\ntype = "pressure-head"\nHB = 8.0\n')
        slurrysim.run(good, self.out)
        self.assertTrue(os.path.exists(os.path.join(self.out, "results.json")))
        with self.assertRaises(slurrysim.FatalStop):
            slurrysim.run(bad, self.out, force=True)
        # The results of the fatal stop, or none: never the earlier run's.
        self.assertEqual(sorted(f for f in os.listdir(self.out) if f.startswith("results")), ["results.json"])
        with open(os.path.join(self.out, "results.json")) as fh:
            self.assertEqual(json.load(fh)["summary"]["end"], "fatal stop")

    def test_a_run_started_without_standard_output_writes_its_console(self):
        done = subprocess.run(["sh", "-c", 'exec "$0" -c "$1" >&-', sys.executable, textwrap.dedent("""
            import slurrysim
            slurrysim.run_arguments(%r, %r)
        """ % (SHORT, self.out))], env=dict(os.environ, PYTHONPATH=support.SOURCE_DIR + "/python"),
            capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.out, "console.txt")) as fh:
            self.assertIn("TIME =", fh.read())


class RefusedValues(unittest.TestCase):
    def setUp(self):
        self.folder = support.TemporaryFolder()

    def tearDown(self):
        self.folder.remove()

    def test_values_the_library_would_get_cut_or_wrapped_are_refused(self):
        cases = [
            ("KDES", 2 ** 32 + 2, ValueError, "KDES = 4294967298: must be an integer from -2147483648 to 2147483647"),
            ("NO", -2 ** 31 - 1, ValueError, "NO = -2147483649: must be an integer from"),
            ("KDES", 2.9, ValueError, "KDES = 2.9: must be a whole number"),
            ("KDES", "2", TypeError, "KDES = '2': must be an integer"),
            ("KDES", True, TypeError, "KDES = True: must be an integer"),
            ("H0", math.nan, ValueError, "H0 = nan: must be a finite number"),
            ("C", -math.inf, ValueError, "C = -inf: must be a finite number"),
            ("A1", "7.72", TypeError, "A1 = '7.72': must be a number"),
            ("OPT", [10.0, math.inf], ValueError, "OPT[2] = inf: must be a finite number"),
            ("VOID", [1.0] * 20001, ValueError, "VOID has 20001 values; room for 20000"),
        ]
        for name, value, error, message in cases:
            with self.subTest(argument=name, value=value if not isinstance(value, list) else "list"):
                out = self.folder.join("x")
                with self.assertRaises(error) as caught:
                    slurrysim.run_arguments(dict(SHORT, **{name: value}), out)
                self.assertIn(message, str(caught.exception))
                self.assertFalse(os.path.exists(out))
        # A whole number written as a float is that number.
        result = slurrysim.run_arguments(dict(SHORT, KDES=2.0), self.folder.join("whole"))
        self.assertEqual(result.end_reason, "last_output")


if __name__ == "__main__":
    unittest.main()
