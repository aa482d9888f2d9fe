"""Runs through the binding: values handed back, the ends of a run, the library's location, plots."""

import os
import subprocess
import sys
import unittest
from unittest import mock

import slurrysim
from slurrysim import library, plot
import support


class ReferenceRuns(unittest.TestCase):
    """A fresh run hands back what the reference run handed back."""

    # No output time, one output time, staged filling (stage arrays
    # rewritten), a continuation (a given column), desiccation (the series).
    CASES = ("c12_no0", "c13_no1", "c07_staged_filling", "c09_continuation",
             "c10_desiccation_crack")

    @classmethod
    def setUpClass(cls):
        cls.folder = support.TemporaryFolder()
        cls.cwd = os.getcwd()
        cls.results = {}
        for name in cls.CASES:
            args, written, console = support.reference(name)
            cls.results[name] = (slurrysim.run_arguments(args, cls.folder.join(name)), written)

    @classmethod
    def tearDownClass(cls):
        cls.folder.remove()

    def test_written_back_values_equal_the_reference(self):
        for name, (result, want) in self.results.items():
            for key in library.WRITTEN_BACK:
                got = getattr(result, key)
                if key in ("RNODE", "RELEV", "RVOID"):
                    self.assertTrue(all(len(p) == library.PROFILE_ROWS for p in got), (name, key))
                    got = [x for profile in got for x in profile]
                expected = want[key]
                if key in ("TDES", "TSWE") and expected == library.UNWRITTEN:
                    expected = None
                with self.subTest(case=name, argument=key):
                    if expected is None:
                        self.assertIsNone(got)
                    else:
                        self.assertIsNone(support.first_difference(got, expected))

    def test_summary_and_files(self):
        for name, (result, want) in self.results.items():
            with self.subTest(case=name):
                self.assertEqual(len(result.VOID), result.final_nnode)
                self.assertEqual(len(result.RNODE), len(result.RTIME))
                self.assertEqual(result.message, "")
                self.assertIn(result.end_reason, [r["name"] for r in slurrysim.case.folder_facts()["end_reasons"]])
                self.assertEqual(result.directory, self.folder.join(name))
                for file in ("console.txt", "input", "vd.out", "ts.out"):
                    self.assertTrue(os.path.isfile(os.path.join(result.directory, file)), file)
        self.assertEqual(self.results["c12_no0"][0].end_reason, "no_output_times")
        self.assertEqual(self.results["c13_no1"][0].end_reason, "last_output")
        # The run happened in a child: the caller stays where it was.
        self.assertEqual(os.getcwd(), self.cwd)

    def test_console_transcript_is_the_runs(self):
        for name, (result, _) in self.results.items():
            _, _, want = support.reference(name)
            with open(result.console_path, errors="replace") as fh:
                got = fh.read()
            with self.subTest(case=name):
                self.assertEqual(got.splitlines()[:5], want.splitlines()[:5])
                self.assertEqual(len(got.splitlines()), len(want.splitlines()))


class AbnormalEnds(unittest.TestCase):
    def setUp(self):
        self.folder = support.TemporaryFolder()

    def tearDown(self):
        self.folder.remove()

    def test_fatal_stop_and_write_failure_raise_with_the_message(self):
        cases = []
        # Refusals of the echo and the set-up, material instability in the
        # steady state and in the boundary rows.
        for name in ("c14_fatal_evap_filling", "c15_fatal_surcharge_filling",
                     "c16_fatal_instant_first", "c17_fatal_bottom_instab_ssc",
                     "c18_fatal_bottom_instab_bouncon"):
            args, _, console = support.reference(name)
            cases.append((args, self.folder.join(name), slurrysim.FatalStop,
                          console.splitlines()[-1].strip()))
        # A folder where the library meets a result file it cannot open.
        blocked = self.folder.join("blocked")
        os.makedirs(os.path.join(blocked, "vd.out"))
        fresh_args, _, _ = support.reference("c12_no0")
        cases.append((fresh_args, blocked, slurrysim.WriteFailed,
                      'RESULTS COULD NOT BE WRITTEN TO "vd.out"'))
        for args, out_dir, error, message in cases:
            with self.subTest(folder=os.path.basename(out_dir)):
                with self.assertRaises(error) as caught:
                    slurrysim.run_arguments(args, out_dir, force=True)
                self.assertEqual(caught.exception.message, message)
                self.assertEqual(str(caught.exception), message)
                with open(caught.exception.console_path) as fh:
                    self.assertIn(message, fh.read())

    def test_non_empty_folder_is_refused_unless_forced(self):
        out_dir = self.folder.join("earlier")
        os.makedirs(out_dir)
        with open(os.path.join(out_dir, "keep.txt"), "w") as fh:
            fh.write("an earlier result")
        args = {"A1": 7.72, "B1": -0.22, "C": 1e-7, "D": 4.65, "Z1": 0.022, "GS": 2.82,
                "GW": 9.81, "KDES": 2, "H0": 5.0, "KFILL": 2, "KTOP": 2, "KBOT": 1, "ME": 1.5,
                "NO": 0, "MAXDT": 5.0, "KINIT": 2}
        with self.assertRaises(FileExistsError) as caught:
            slurrysim.run_arguments(args, out_dir)
        self.assertIn(out_dir, str(caught.exception))
        self.assertIn("force=True", str(caught.exception))
        self.assertEqual(os.listdir(out_dir), ["keep.txt"])
        result = slurrysim.run_arguments(args, out_dir, force=True)
        self.assertEqual(result.end_reason, "no_output_times")
        self.assertIn("keep.txt", os.listdir(out_dir))

    def test_unknown_argument_is_refused(self):
        with self.assertRaises(ValueError) as caught:
            slurrysim.run_arguments({"A1": 7.72, "HEIGHT": 5.0}, self.folder.join("x"))
        self.assertIn("HEIGHT", str(caught.exception))
        self.assertFalse(os.path.exists(self.folder.join("x")))


class LibraryLocation(unittest.TestCase):
    def test_missing_library_names_every_place_searched(self):
        folder = support.TemporaryFolder()
        self.addCleanup(folder.remove)
        missing = folder.join("nowhere", "libslurrysim.so")
        places = [folder.join("a", "libslurrysim.so"), folder.join("b", "libslurrysim.so")]
        cases = [
            ({"SLURRYSIM_LIB": missing}, None, [missing, "SLURRYSIM_LIB"]),
            ({}, places, places + ["SLURRYSIM_LIB", "is not set"]),
        ]
        for env, searched, words in cases:
            with self.subTest(env=env):
                environ = {k: v for k, v in os.environ.items() if k != "SLURRYSIM_LIB"}
                environ.update(env)
                with mock.patch.dict(os.environ, environ, clear=True), \
                        mock.patch.object(library, "candidate_paths", lambda: searched or []):
                    with self.assertRaises(slurrysim.LibraryNotFound) as caught:
                        slurrysim.find_library()
                for word in words:
                    self.assertIn(word, str(caught.exception))

    def test_library_beside_the_package_is_found(self):
        environ = {k: v for k, v in os.environ.items() if k != "SLURRYSIM_LIB"}
        here = os.path.abspath(__file__)
        with mock.patch.dict(os.environ, environ, clear=True), \
                mock.patch.object(library, "candidate_paths", lambda: ["/no/such.so", here]):
            self.assertEqual(library.find_library(), here)


class Plots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = support.TemporaryFolder()
        args, _, _ = support.reference("c13_no1")
        cls.result = slurrysim.run_arguments(args, cls.folder.join("run"))

    @classmethod
    def tearDownClass(cls):
        cls.folder.remove()

    def check_unavailable(self, caught):
        text = str(caught.exception)
        self.assertIn("matplotlib is not available", text)
        self.assertIn("apt-get install python3-matplotlib", text)

    def test_plots_are_png_files_or_a_clear_error(self):
        for draw in (plot.plot_heights, plot.plot_profiles):
            path = self.folder.join(draw.__name__ + ".png")
            with self.subTest(plot=draw.__name__):
                try:
                    draw(self.result, path)
                except plot.PlottingUnavailable as err:
                    self.assertIn("apt-get install python3-matplotlib", str(err))
                    continue
                with open(path, "rb") as fh:
                    self.assertEqual(fh.read(8), b"\x89PNG\r\n\x1a\n")

    def test_without_matplotlib_the_error_says_how_to_get_it(self):
        hidden = {name: None for name in ("matplotlib", "matplotlib.figure",
                                          "matplotlib.backends.backend_agg")}
        for draw in (plot.plot_heights, plot.plot_profiles):
            with self.subTest(plot=draw.__name__), mock.patch.dict(sys.modules, hidden):
                with self.assertRaises(plot.PlottingUnavailable) as caught:
                    draw(self.result, self.folder.join("never.png"))
                self.check_unavailable(caught)
                self.assertFalse(os.path.exists(self.folder.join("never.png")))

    def test_importing_the_package_does_not_import_matplotlib(self):
        code = "import sys, slurrysim, slurrysim.plot; print('matplotlib' in sys.modules)"
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             env=dict(os.environ, PYTHONPATH=support.SOURCE_DIR + "/python"))
        self.assertEqual(out.stdout.strip(), "False", out.stderr)


if __name__ == "__main__":
    unittest.main()
