"""run(..., files=True): the files of the command line, and the tables as columns."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import unittest

import slurrysim
import support

CASE = ('units = "kPa, m, day"\n[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = 1e-7\nD = 4.65\n'
        'GS = 2.82\nGW = 9.81\nME = 1.5\n[layer]\nH0 = 2.0\n[top]\ntype = "surcharge"\n'
        '[bottom]\ntype = "impervious"\n[time]\noutputs = [10, 100, 1000]\nmax_step = 5.0\n')


def command():
    try:
        return slurrysim.case.find_command()
    except slurrysim.CommandNotFound:
        return None


@unittest.skipIf(command() is None, "the slurrysim program is not built")
class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = support.TemporaryFolder()
        cls.path = cls.folder.join("pond.toml")
        with open(cls.path, "w") as fh:
            fh.write(CASE)
        cls.result = slurrysim.run(cls.path, cls.folder.join("py"), files=True)
        subprocess.run([command(), "run", cls.path, "-o", cls.folder.join("cli"), "-q"], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.folder.remove()

    def test_the_files_are_those_of_the_command_line(self):
        py, cli = self.folder.join("py"), self.folder.join("cli")
        self.assertEqual(sorted(os.listdir(py)), sorted(os.listdir(cli)))
        for name in ("timeseries.csv", "profiles.csv", "steps.csv", "profiles.svg", "vd.out"):
            with open(os.path.join(py, name)) as a, open(os.path.join(cli, name)) as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_the_tables_come_as_columns(self):
        r = self.result
        with open(self.folder.join("py", "results.json")) as fh:
            results = json.load(fh)
        self.assertEqual(r.end_reason, "last_output")
        self.assertEqual(list(r.timeseries["time"]), [0, 10, 100, 1000])
        self.assertEqual(list(r.timeseries["height"]), r.RHGT)
        self.assertEqual(list(r.profiles["pore_pressure"]), results["profiles"]["pore_pressure"])
        # The start, then each accepted step.
        self.assertEqual(len(r.step_series["time"]), results["summary"]["steps"] + 1)
        self.assertTrue(r.consolidation["defined"])
        self.assertLess(r.consolidation["t50"], r.consolidation["t90"])
        # The void ratio itself beside the argument relative to E0.
        E0 = slurrysim.zero_stress_void_ratio(7.72, -0.22, 0.022)
        self.assertEqual(r.void_ratio, [E0 * v for v in r.VOID])
        self.assertEqual(len(r.RVOID), len(r.RTIME))

    def test_the_library_run_gives_the_same_arguments(self):
        arguments = slurrysim.case_to_arguments(slurrysim.load_case(self.path))
        r = slurrysim.run_arguments(arguments, self.folder.join("in-process"))
        self.assertEqual(r.VOID, self.result.VOID)
        self.assertEqual(r.RVOID, self.result.RVOID)
        self.assertEqual(r.end_reason, self.result.end_reason)
        self.assertIsNone(r.step_series)

    def test_python_and_the_command_line_leave_one_folder_contract(self):
        # A desiccation run of the command line leaves cracks.csv and its
        # steps; runs of another case into its folder leave none of them.
        drying = self.folder.join("drying.toml")
        with open(drying, "w") as fh:
            fh.write(CASE.replace('type = "surcharge"', 'type = "evaporation"\nVT = -0.002')
                     .replace("[time]", "[desiccation]\nA2 = 7.0\nB2 = -0.15\na = 1.2\nb = 0.5\n"
                              "c = 0.5\nd = 0.6\nETA = 0.8\n[crust]\nCV = 3.0\n[time]")
                     .replace("outputs = [10, 100, 1000]", "outputs = [10, 100]"))
        fresh = self.folder.join("fresh-cli")
        subprocess.run([command(), "run", self.path, "-o", fresh, "-q"], check=True, stdout=subprocess.DEVNULL)
        for how in ("run", "run_arguments"):
            with self.subTest(how=how):
                used = self.folder.join("used-" + how)
                subprocess.run([command(), "run", drying, "-o", used, "-q"], check=True,
                               stdout=subprocess.DEVNULL)
                self.assertTrue(os.path.exists(os.path.join(used, "cracks.csv")))
                if how == "run":
                    slurrysim.run(self.path, used, force=True)
                    # The files and tables of a run of this case alone.
                    self.assertEqual(sorted(os.listdir(used)), sorted(os.listdir(fresh)))
                    for name in ("steps.csv", "timeseries.csv", "input"):
                        with open(os.path.join(used, name)) as a, open(os.path.join(fresh, name)) as b:
                            self.assertEqual(a.read(), b.read(), name)
                else:
                    arguments = slurrysim.case_to_arguments(slurrysim.load_case(self.path))
                    slurrysim.run_arguments(arguments, used, force=True)
                    # The library's files, its console and results.json:
                    # nothing of the command line's earlier run is taken for
                    # this one's.
                    self.assertEqual(sorted(os.listdir(used)),
                                     ["console.txt", "heights.out", "input", "results.json", "tc.out", "ts.out",
                                      "vd.out", "voids.out"])
        # The summary of results.json reads the same made from Python.
        with open(os.path.join(self.folder.join("py"), "results.json")) as a, \
                open(os.path.join(self.folder.join("cli"), "results.json")) as b:
            py, cli = json.load(a)["summary"], json.load(b)["summary"]
        self.assertEqual(py["end"], "the last output time was reached")
        self.assertEqual(py, cli)

    def test_a_refused_case_or_folder_reads_as_in_process(self):
        # The same refusals with files=True as without, in the caller's terms.
        used = self.folder.join("py")
        bad = slurrysim.load_case(self.path)
        bad["soil"]["C"] = -1
        for files in (False, True):
            with self.subTest(files=files):
                with self.assertRaises(FileExistsError) as caught:
                    slurrysim.run(self.path, used, files=files)
                self.assertIn("is not empty: choose another folder or pass force=True", str(caught.exception))
                with self.assertRaises(ValueError) as caught:
                    slurrysim.run(bad, self.folder.join("bad"), force=True, files=files)
                self.assertEqual(str(caught.exception), "[soil] C = -1: must be greater than 0")

    def test_implausible_values_are_python_warnings(self):
        path = self.folder.join("gs.toml")
        with open(path, "w") as fh:
            fh.write(CASE.replace("GS = 2.82", "GS = 26.5").replace("[10, 100, 1000]", "[1]"))
        with self.assertWarns(UserWarning) as caught:
            slurrysim.run(path, self.folder.join("gs"), files=True)
        self.assertIn("soil.GS = 26.5 is outside 1.0 to 5.0", str(caught.warning))

    def test_a_keyboard_interrupt_stops_the_run_with_its_files_complete(self):
        long_case = self.folder.join("long.toml")
        with open(long_case, "w") as fh:
            fh.write(CASE.replace("outputs = [10, 100, 1000]\nmax_step = 5.0",
                                  "outputs = [10, 1e6]\nmax_step = 1e-3"))
        out = self.folder.join("long")
        script = textwrap.dedent("""
            import slurrysim
            try:
                slurrysim.run(%r, %r, files=True)
            except KeyboardInterrupt:
                print("interrupted")
        """ % (long_case, out))
        proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
        steps = os.path.join(out, "steps.csv")
        until = time.monotonic() + 120
        while not (os.path.exists(steps) and os.path.getsize(steps) > 4096):
            self.assertLess(time.monotonic(), until)
            time.sleep(0.02)
        proc.send_signal(signal.SIGINT)
        stdout, _ = proc.communicate(timeout=120)
        self.assertEqual(stdout.strip(), "interrupted")
        with open(os.path.join(out, "results.json")) as fh:
            summary = json.load(fh)["summary"]
        self.assertEqual(summary["end"], "stopped")
        self.assertEqual(summary["stopped_by"], "SIGINT")
        with open(os.path.join(out, "input")) as fh:
            self.assertIn("STOPPING TIME", fh.read())


if __name__ == "__main__":
    unittest.main()
