"""slurrysim.sweep: paths and case tables, any executor, results in order, plain data."""

import concurrent.futures
import copy
import json
import os
import pickle
import unittest

import slurrysim
import support

# A 2 m layer settling under its own weight: a few hundredths of a second.
CASE = {
    "units": "kPa, m, day",
    "soil": {"A1": 7.72, "B1": -0.22, "Z1": 0.022, "C": 1e-7, "D": 4.65, "GS": 2.82,
             "GW": 9.81, "ME": 1.5},
    "layer": {"H0": 2.0},
    "top": {"type": "surcharge", "LT": 0.0},
    "bottom": {"type": "pressure-head", "HB": 0.0},
    "time": {"outputs": [10.0, 100.0, 1000.0], "max_step": 5.0},
}


def with_values(**soil_and_bottom):
    case = copy.deepcopy(CASE)
    for key, value in soil_and_bottom.items():
        table = "bottom" if key == "HB" else "soil"
        case[table][key] = value
    return case


class Sweep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = support.TemporaryFolder()
        cls.path = cls.folder.join("pond.toml")
        with open(cls.path, "w") as fh:
            fh.write('name = "pond"\nunits = "kPa, m, day"\n'
                     "[soil]\nA1 = 7.72\nB1 = -0.22\nZ1 = 0.022\nC = 2e-7\nD = 4.65\nGS = 2.82\n"
                     "GW = 9.81\nME = 1.5\n[layer]\nH0 = 2.0\n[top]\ntype = \"surcharge\"\nLT = 0.0\n"
                     "[bottom]\ntype = \"pressure-head\"\nHB = 0.0\n"
                     "[time]\noutputs = [10, 100, 1000]\nmax_step = 5.0\n")
        # A file, tables, and a head that leaves the bottom no effective
        # stress (a fatal stop of the library) in the middle.
        cls.cases = [cls.path, with_values(C=1e-7), with_values(HB=8.0), with_values(C=4e-7)]
        cls.results = slurrysim.sweep(cls.cases)

    @classmethod
    def tearDownClass(cls):
        cls.folder.remove()

    def test_one_result_per_case_in_order_equal_to_a_single_run(self):
        self.assertEqual(len(self.results), 4)
        self.assertEqual([r["ok"] for r in self.results], [True, True, False, True])
        for k in (0, 1, 3):
            with self.subTest(case=k):
                single = slurrysim.run(self.cases[k], self.folder.join("single-%d" % k))
                r = self.results[k]
                self.assertIsNone(r["error"])
                self.assertEqual(r["final"]["ELEV"], single.ELEV)
                self.assertEqual(r["final"]["VOID"], single.VOID)
                self.assertEqual(r["outputs"]["RHGT"], single.RHGT)
                self.assertEqual(r["outputs"]["RVOID"], single.RVOID)
                self.assertEqual(r["summary"]["steps"], single.steps)
                # The summary is that of results.json, as the command line writes it.
                with open(os.path.join(single.directory, "results.json")) as fh:
                    self.assertEqual(r["summary"], json.load(fh)["summary"])
                # The last step is the end of the run; the steps rise in time.
                self.assertEqual(r["steps"][-1], [single.end_time, single.ELEV[-1]])
                self.assertEqual(len(r["steps"]), single.steps)
                times = [t for t, _ in r["steps"]]
                self.assertEqual(times, sorted(times))
        self.assertEqual(self.results[0]["name"], "pond")
        # A more permeable soil settles further in the same time.
        heights = [self.results[k]["final"]["ELEV"][-1] for k in (1, 0, 3)]
        self.assertEqual(heights, sorted(heights, reverse=True))

    def test_a_fatal_stop_is_a_result_with_its_message(self):
        r = self.results[2]
        self.assertFalse(r["ok"])
        self.assertIn("MATERIAL INSTABILITY", r["error"])
        self.assertEqual(r["summary"]["end"], "fatal stop")

    def test_results_are_plain_data_and_leave_no_folder(self):
        for r in self.results:
            self.assertEqual(json.loads(json.dumps(r)), r)
            self.assertIsNone(r["folder"])

    def test_any_executor_gives_the_same_results(self):
        seen = []
        with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
            self.assertEqual(slurrysim.sweep(self.cases, executor=pool,
                                             progress=lambda done, total: seen.append((done, total))),
                             self.results)
        self.assertEqual(seen, [(1, 4), (2, 4), (3, 4), (4, 4)])
        # The task itself travels to other processes or machines as plain data.
        pickle.dumps(slurrysim.sweeps.run_task)

    def test_out_dir_keeps_a_folder_per_case(self):
        out = self.folder.join("kept")
        results = slurrysim.sweep(self.cases[:2], out_dir=out)
        self.assertEqual(sorted(os.listdir(out)), ["case-001", "case-002"])
        with self.assertRaises(FileExistsError):
            slurrysim.sweep(self.cases[:1], out_dir=out)
        self.assertEqual(slurrysim.sweep(self.cases[:1], out_dir=out, force=True)[0]["final"],
                         results[0]["final"])
        for r in results:
            with open(os.path.join(r["folder"], "results.json")) as fh:
                saved = json.load(fh)
            self.assertEqual(saved["args"]["ELEV"], r["final"]["ELEV"])
            self.assertTrue(os.path.isfile(os.path.join(r["folder"], "vd.out")))

    def test_a_bad_case_is_refused_before_anything_runs(self):
        out = self.folder.join("never")
        with self.assertRaises(ValueError) as caught:
            slurrysim.sweep([with_values(C=1e-7), with_values(C=-1.0)], out_dir=out)
        self.assertIn("case 2", str(caught.exception))
        self.assertIn("[soil] C = -1", str(caught.exception))
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
