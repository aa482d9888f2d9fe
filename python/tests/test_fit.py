"""Fitting the soil laws and calibrating case values through the binding."""

import copy
import json
import math
import os
import unittest

import slurrysim
import support

LAB = os.path.join(support.SOURCE_DIR, "examples", "lab")

# A short settling column: a calibration of one value takes a fraction of a second.
COLUMN = {
    "units": "kPa, m, day",
    "soil": {"A1": 7.72, "B1": -0.22, "Z1": 0.022, "C": 1e-7, "D": 4.65, "GS": 2.82,
             "GW": 9.81, "ME": 1.5},
    "layer": {"H0": 1.0},
    "top": {"type": "surcharge", "LT": 0.0},
    "bottom": {"type": "impervious"},
    "time": {"outputs": [2.0, 5.0, 10.0, 20.0, 40.0, 80.0], "max_step": 1.0},
}


class FitSoil(unittest.TestCase):
    def test_points_sampled_from_the_laws_give_back_their_constants(self):
        A1, B1, Z1, C, D = 7.72, -0.22, 0.022, 1e-7, 4.65
        stresses = [0.01 * 2.0 ** i for i in range(16)]
        compression = [(s, A1 * (s + Z1) ** B1) for s in stresses]
        permeability = [(e, C * e ** D) for _, e in compression[::3]]
        fit = slurrysim.fit_soil(compression, permeability, units="kPa, m, day")
        for name, want in (("A1", A1), ("B1", B1), ("Z1", Z1), ("C", C), ("D", D)):
            self.assertTrue(support.close(fit["constants"][name], want, 1e-6), name)
        self.assertIn("[soil]", fit["soil_table"])
        self.assertEqual(fit["statistics"]["compression"]["points"], len(stresses))

    def test_a_given_e0_is_held_and_files_give_what_their_numbers_give(self):
        from_files = slurrysim.fit_soil(os.path.join(LAB, "compression.csv"), e0=17.5, on="ln-e")
        c = from_files["constants"]
        self.assertEqual(c["A1"] * math.pow(c["Z1"], c["B1"]), 17.5)
        self.assertTrue(from_files["E0_fixed"])
        with open(os.path.join(LAB, "compression.csv")) as fh:
            pairs = [tuple(float(x) for x in line.split(",")) for line in fh.read().splitlines()[1:]]
        self.assertEqual(slurrysim.fit_soil(pairs, e0=17.5, on="ln-e")["constants"], c)

    def test_bad_data_raise_with_file_line_and_reason(self):
        # Pairs given as numbers are named as such, by their place in the
        # sequence: the scratch file they went through is gone.
        with self.assertRaises(ValueError) as caught:
            slurrysim.fit_soil([(1.0, 5.0), (10.0, 4.0), (100.0, 4.5)])
        self.assertEqual(str(caught.exception),
                         "the compression pairs, pair 3: void ratio 4.5 at stress 100 is above 4 at the "
                         "lower stress 10 (pair 2): the void ratio must fall as the stress rises "
                         "(leave out unloading and reloading)")
        folder = support.TemporaryFolder()
        self.addCleanup(folder.remove)
        path = folder.join("oedometer.csv")
        with open(path, "w") as fh:
            fh.write("stress,e\n1,5\n10,4\n100,4.5\n")
        with self.assertRaises(ValueError) as caught:
            slurrysim.fit_soil(path)
        self.assertTrue(str(caught.exception).startswith(path + ":4: void ratio 4.5"), str(caught.exception))
        fit = slurrysim.fit_soil([(0.02, 15.2), (0.1, 12.3), (1, 7.5), (10, 4.6), (100, 2.8)])
        self.assertIn("# the compression pairs: 5 points", fit["soil_table"])
        self.assertNotIn(os.sep + "slurrysim-fit-", fit["soil_table"])
        self.assertEqual(fit["statistics"]["compression"]["file"], "the compression pairs")

    def test_messages_name_the_python_arguments(self):
        pairs = [(1.0, 5.0), (10.0, 4.0), (100.0, 3.0)]
        for data, options, said in (
                (pairs, {"e0": -3}, "e0=-3: must be a void ratio greater than 0"),
                (pairs, {"e0": 4.5},
                 "the compression pairs, pair 1: void ratio 5 at stress 1: must be below E0 = 4.5 given with e0="),
                ([(1.0, 5.0), (0.0, 9.0), (10.0, 4.0)], {},
                 "the compression pairs, pair 2: effective stress 0: must be greater than 0 (the void ratio at "
                 "zero stress is E0: give it with e0=)"),
                (pairs, {"units": "kPa"}, 'units="kPa": must name the stress, length and time units')):
            with self.subTest(said=said):
                with self.assertRaises(ValueError) as caught:
                    slurrysim.fit_soil(data, **options)
                self.assertTrue(str(caught.exception).startswith(said), str(caught.exception))


    def test_the_drying_constants_alone_or_with_the_soil_laws(self):
        A2, B2, a, b, c, d = 10.0, -0.3, 0.1, 0.05, 1.0, 1.0 / 6.0
        shrinkage = [(0.5 * 2.0 ** i, A2 * (0.5 * 2.0 ** i) ** B2) for i in range(12)]
        cracking = [(s, 1.0 / (s * b + a) ** c + 1.0 / d) for s in (0, 0.5, 1, 2, 3, 5, 8, 12, 20, 30, 50, 80)]
        fit = slurrysim.fit_soil(shrinkage=shrinkage, cracking=cracking, units="kPa, m, day")
        for name, want in (("A2", A2), ("B2", B2), ("a", a), ("b", b), ("c", c), ("d", d)):
            self.assertTrue(support.close(fit["constants"][name], want, 1e-6), name)
        self.assertIn("[desiccation]", fit["soil_table"])
        self.assertNotIn("[soil]", fit["soil_table"])
        self.assertIn("# the cracking pairs: 12 points", fit["soil_table"])
        both = slurrysim.fit_soil(os.path.join(LAB, "compression.csv"), shrinkage=os.path.join(LAB, "shrinkage.csv"))
        self.assertEqual(sorted(both["constants"]), ["A1", "A2", "B1", "B2", "Z1"])
        with self.assertRaises(ValueError) as caught:
            slurrysim.fit_soil(cracking=[(0, 16), (-1, 12), (2, 11), (5, 9)])
        self.assertEqual(str(caught.exception),
                         "the cracking pairs, pair 2: total vertical stress -1: must be 0 or more (0 at a free surface)")
        with self.assertRaises(ValueError) as caught:
            slurrysim.fit_soil()
        self.assertTrue(str(caught.exception).startswith("nothing to fit: give at least one of compression=, "
                                                         "permeability=, shrinkage= and cracking="),
                        str(caught.exception))


class Calibrate(unittest.TestCase):
    def test_heights_of_a_known_run_give_back_its_constant(self):
        folder = support.TemporaryFolder()
        self.addCleanup(folder.remove)
        known = slurrysim.run(COLUMN, folder.join("known"))
        observed = [(t, h) for t, h in zip(known.RTIME[1:], known.RHGT[1:])][:6]
        start = copy.deepcopy(COLUMN)
        start["soil"]["C"] = 3e-7
        lines = []
        cal = slurrysim.calibrate(start, observed, ["soil.C"], jobs=2, progress=lines.append)
        self.assertTrue(support.close(cal["values"]["soil.C"], 1e-7, 1e-4))
        self.assertLess(cal["rms_residual"], 1e-6)
        self.assertTrue(any(line.startswith("slurrysim: calibrate: iteration ") for line in lines))
        self.assertIn("C = ", cal["calibrated_case"])

    def test_kept_files_name_given_data_as_the_result_does(self):
        # The scratch files the pairs and the table went through are gone:
        # the files kept in output= name them as the returned dict does.
        folder = support.TemporaryFolder()
        self.addCleanup(folder.remove)
        fit = slurrysim.fit_soil([(0.02, 15.2), (0.1, 12.3), (1, 7.5), (10, 4.6), (100, 2.8)],
                                 output=folder.join("fit"))
        cal = slurrysim.calibrate(COLUMN, [(2.0, 0.95), (5.0, 0.9), (10.0, 0.85)], "soil.C", max_iterations=1,
                                  output=folder.join("cal"))
        for sub, result, prefix in (("fit", fit, "slurrysim-fit-"), ("cal", cal, "slurrysim-calibrate-")):
            for name in os.listdir(folder.join(sub)):
                path = folder.join(sub, name)
                if os.path.isfile(path):
                    with open(path) as fh:
                        self.assertNotIn(prefix, fh.read(), path)
        with open(folder.join("fit", "soil.toml")) as fh:
            self.assertEqual(fh.read(), fit["soil_table"])
        with open(folder.join("fit", "fit.json")) as fh:
            self.assertEqual(json.load(fh)["statistics"]["compression"]["file"], "the compression pairs")
        with open(folder.join("cal", "calibration.json")) as fh:
            kept = json.load(fh)
        self.assertEqual((kept["case"], kept["observed"]), ("the case table", "the observed pairs"))
        self.assertEqual(kept["observed"], cal["observed"])

    def test_a_key_the_case_has_not_is_refused(self):
        with self.assertRaises(ValueError) as caught:
            slurrysim.calibrate(COLUMN, [(1.0, 0.9)], "soil.X")
        self.assertIn("--free soil.X: the case has no such value", str(caught.exception))

    def test_a_bad_table_or_pair_is_named_as_given(self):
        bad = copy.deepcopy(COLUMN)
        bad["soil"]["C"] = -1
        for case, observed, said in ((bad, [(1.0, 0.9)], "the case table: [soil] C = -1: must be greater than 0"),
                                     (COLUMN, [(1.0, 0.9), (2.0, -0.8)],
                                      "the observed pairs, pair 2: height -0.8: must be greater than 0")):
            with self.subTest(said=said):
                with self.assertRaises(ValueError) as caught:
                    slurrysim.calibrate(case, observed, "soil.C")
                self.assertEqual(str(caught.exception), said)


if __name__ == "__main__":
    unittest.main()
