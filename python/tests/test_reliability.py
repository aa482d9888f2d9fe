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


def python_running(script, env_extra=None, **kwargs):
    """A Python of its own running script with this package on its path."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([support.SOURCE_DIR + "/python", support.HERE]),
               **(env_extra or {}))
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
            # The worker is the slurrysim program, which holds the folder.
            workers = children_of(holder.pid)
            self.assertEqual(len(workers), 1)
            self.assertFalse(os.path.exists(os.path.join(self.out, "results.json")))
            # Refused at once, with or without force, from here and from
            # the command line.
            for force in (False, True):
                with self.subTest(force=force):
                    with self.assertRaises(slurrysim.FolderInUse) as caught:
                        slurrysim.run_arguments(SHORT, self.out, force=force)
                    self.assertIn("%s is in use by another run (process %d)" % (self.out, workers[0]),
                                  str(caught.exception))
            if have_command():
                case = self.folder.join("short.toml")
                with open(case, "w") as fh:
                    fh.write(SHORT_CASE)
                done = subprocess.run([case_module.find_command(), "run", case, "-o", self.out, "--force"],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 4, done.stderr)
                self.assertIn("is in use by another run (process %d)" % workers[0], done.stderr)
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

    @unittest.skipUnless(os.path.exists("/proc/self/task/%d/children" % os.getpid()),
                         "/proc does not list the children of a process")
    def test_an_interrupt_stops_the_run_and_reaps_the_worker(self):
        # Ctrl-C in the caller stops the run as it stops the program: after
        # its current step, every file complete, the program waited for.
        def interrupt(signum, frame):
            if running(self.out):
                raise KeyboardInterrupt

        previous = signal.signal(signal.SIGALRM, interrupt)
        signal.setitimer(signal.ITIMER_REAL, 0.05, 0.05)
        try:
            with self.assertRaises(KeyboardInterrupt):
                slurrysim.run_arguments(LONG, self.out)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        self.assertEqual(children_of(os.getpid()), [])
        with open(os.path.join(self.out, "results.json")) as fh:
            summary = json.load(fh)["summary"]
        self.assertEqual((summary["end"], summary["stopped_by"]), ("stopped", "SIGINT"))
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


class ForeignLockFile(unittest.TestCase):
    """A name at the lock that leads to a user's file: the file stays as it was, the run is refused."""

    def setUp(self):
        self.folder = support.TemporaryFolder()
        self.precious = self.folder.join("precious.txt")
        self.text = "survey of 12 May\n"

    def tearDown(self):
        self.folder.remove()

    def write_text(self, path):
        with open(path, "w") as fh:
            fh.write(self.text)

    def test_a_link_or_a_file_of_a_user_at_the_lock_is_left_alone(self):
        rows = [
            ("hard link", lambda lock: os.link(self.precious, lock), "it is a hard link: the file has 2 names"),
            ("symbolic link", lambda lock: os.symlink(self.precious, lock), "it is a symbolic link"),
            ("fifo", lambda lock: os.mkfifo(lock), "it is not a regular file"),
            ("a user's file", self.write_text, "it holds more than a process number"),
        ]
        case = self.folder.join("short.toml")
        with open(case, "w") as fh:
            fh.write(SHORT_CASE)
        runs = [("run_arguments", lambda out: slurrysim.run_arguments(SHORT, out, force=True))]
        if have_command():
            runs.append(("run", lambda out: slurrysim.run(case, out, force=True)))
        for what, make, reason in rows:
            for how, run in runs:
                with self.subTest(lock=what, run=how):
                    out = self.folder.join("out-%s-%s" % (how, what.replace(" ", "-")))
                    os.makedirs(out)
                    # A file of its own for each: the links of one do not count for another.
                    self.precious = out + ".precious.txt"
                    with open(self.precious, "w") as fh:
                        fh.write(self.text)
                    lock = os.path.join(out, ".slurrysim.lock")
                    make(lock)
                    with self.assertRaises(FileExistsError) as caught:
                        run(out)
                    self.assertIn("%s is not a lock file of slurrysim: %s; it is left as it is"
                                  % (lock, reason) if how == "run_arguments" else
                                  "is not a lock file of slurrysim: %s; it is left as it is" % reason,
                                  str(caught.exception))
                    with open(self.precious) as fh:
                        self.assertEqual(fh.read(), self.text)
                    self.assertEqual(os.stat(self.precious).st_nlink, 2 if "hard" in what else 1)
                    self.assertTrue(os.path.lexists(lock))
                    self.assertFalse(os.path.exists(os.path.join(out, "console.txt")))
        # A lock left by a run that was killed is the program's: taken again.
        out = self.folder.join("stale")
        os.makedirs(out)
        with open(os.path.join(out, ".slurrysim.lock"), "w") as fh:
            fh.write("999999\n")
        self.assertEqual(slurrysim.run_arguments(SHORT, out).end_reason, "last_output")


def descendants(pid):
    found = []
    for child in children_of(pid):
        found += [child] + descendants(child)
    return found


def kill_if_running(caller):
    """A caller that a failed test left running is killed with all beneath it."""
    if caller.poll() is None:
        for pid in descendants(caller.pid):
            os.kill(pid, signal.SIGKILL)
        caller.kill()
        caller.wait()


@unittest.skipUnless(os.path.exists("/proc/self/task/%d/children" % os.getpid()),
                     "/proc does not list the children of a process")
class InterruptedInTheCaller(unittest.TestCase):
    """What a notebook's interrupt does: a KeyboardInterrupt in the Python process only."""

    def setUp(self):
        self.folder = support.TemporaryFolder()

    def tearDown(self):
        self.folder.remove()

    def test_calibrate_ends_and_waits_for_its_program(self):
        if not have_command():
            self.skipTest("the slurrysim program is not built")
        done = subprocess.run([case_module.find_command(), "calibrate", "--help"], capture_output=True)
        if done.returncode != 0:
            self.skipTest("the slurrysim program is built without calibrate")
        case = self.folder.join("long.toml")
        with open(case, "w") as fh:
            fh.write(SHORT_CASE.replace("outputs = [10, 100]\nmax_step = 5.0",
                                        "outputs = [10, 1e6]\nmax_step = 1e-3"))
        caller = python_running("""
            import os, sys, slurrysim
            try:
                slurrysim.calibrate(%r, [(10.0, 1.9), (1e6, 1.0)], ["soil.C"], jobs=2)
            except KeyboardInterrupt:
                with open("/proc/%%d/task/%%d/children" %% (os.getpid(), os.getpid())) as fh:
                    print("interrupted; children:", fh.read().split())
        """ % case, stdout=subprocess.PIPE, text=True)
        try:
            # The program and its runs are going.
            self.assertTrue(wait_until(lambda: len(descendants(caller.pid)) >= 2))
            started = descendants(caller.pid)
            os.kill(caller.pid, signal.SIGINT)
            out, _ = caller.communicate(timeout=PATIENCE)
        finally:
            kill_if_running(caller)
        # Ended and waited for before the interrupt went on: no child, not
        # even one that is done but unwaited.
        self.assertEqual(out.strip(), "interrupted; children: []")
        for pid in started:
            self.assertTrue(wait_until(lambda: not alive(pid)), "process %d lives on" % pid)

    def test_a_sweep_whose_worker_is_killed_leaves_no_scratch_folders(self):
        scratch = self.folder.join("tmp")
        os.makedirs(scratch)
        caller = python_running("""
            import concurrent.futures, slurrysim
            case = %r
            with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
                try:
                    slurrysim.sweep([case, case, case, case], executor=pool)
                except concurrent.futures.process.BrokenProcessPool:
                    print("broken")
        """ % {"units": "kPa, m, day",
               "soil": {"A1": 7.72, "B1": -0.22, "Z1": 0.022, "C": 1e-7, "D": 4.65, "GS": 2.82,
                        "GW": 9.81, "ME": 1.5},
               "layer": {"H0": 2.0}, "top": {"type": "surcharge"}, "bottom": {"type": "impervious"},
               "time": {"outputs": [10.0, 1e6], "max_step": 1e-3}},
            stdout=subprocess.PIPE, text=True, env_extra={"TMPDIR": scratch})

        def consoles():
            # The runs' transcripts; the program's check of each case keeps one
            # of its own for a moment in a slurrysim-check-* folder of the same
            # TMPDIR, which is not a worker's run.
            found = []
            for root, _, files in os.walk(scratch):
                if "slurrysim-check-" in root:
                    continue
                found += [os.path.join(root, f) for f in files if f == "console.txt"
                          and os.path.getsize(os.path.join(root, f)) > 0]
            return found

        def busy_workers():
            # A worker running a case has the run's process beneath it.
            return [pid for pid in children_of(caller.pid) if children_of(pid)]

        try:
            # Both workers run a case.
            self.assertTrue(wait_until(lambda: len(consoles()) >= 2 and len(busy_workers()) >= 2))
            workers = busy_workers()
            self.assertTrue(workers)
            runs = descendants(caller.pid)
            os.kill(workers[0], signal.SIGKILL)
            out, _ = caller.communicate(timeout=PATIENCE)
        finally:
            kill_if_running(caller)
        self.assertEqual(out.strip(), "broken")
        for pid in runs:
            self.assertTrue(wait_until(lambda: not alive(pid)), "process %d lives on" % pid)
        # Neither the killed task's folder nor its siblings' are left.
        self.assertEqual(os.listdir(scratch), [])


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
