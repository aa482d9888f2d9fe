"""slurrysim.sweep through a Dask LocalCluster of several worker processes.

Run by Debian's Python, which sees python3-distributed; without it the test
is skipped (exit status 77) with a message saying why.
"""

import glob
import json
import logging
import os
import subprocess
import sys
import unittest
import warnings

# Debian's tornado warns of its own event-loop calls inside distributed.
warnings.filterwarnings("ignore", category=DeprecationWarning, module="tornado")
try:
    from distributed import Client, LocalCluster
except ImportError as err:
    print("skipped: Dask's distributed package cannot be imported by %s (%s); "
          "install python3-distributed" % (sys.executable, err))
    sys.exit(77)

import slurrysim
from slurrysim.case import find_command
import support

# A 2 m layer settling under its own weight, with the permeability and the
# compressibility exponent drawn: a few hundredths of a second a case.
CASE = support.settling_case("2.0", 'type = "impervious"', "[10, 100, 1000, 5000]", "5.0")
SAMPLING = ["--sample", "soil.C=lognormal(1e-7,2)", "--sample", "soil.D=normal(4.65,0.3)",
            "--correlate", "soil.C,soil.D=-0.5", "--samples", "40", "--seed", "17"]


class DaskSweep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = support.TemporaryFolder()
        case = cls.folder.join("pond.toml")
        with open(case, "w") as fh:
            fh.write(CASE)
        cli = find_command()
        cls.prepared = cls.folder.join("prepared")
        subprocess.run([cli, "sweep", case, *SAMPLING, "--prepare", "-o", cls.prepared],
                       check=True, capture_output=True)
        cls.paths = sorted(glob.glob(os.path.join(cls.prepared, "sample-*", "case.toml")))
        cls.default = slurrysim.sweep(cls.paths)

    @classmethod
    def tearDownClass(cls):
        cls.folder.remove()

    def test_a_local_cluster_gives_the_results_of_the_default_executor(self):
        self.assertEqual(len(self.paths), 40)
        with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                Client(cluster) as client:
            results = slurrysim.sweep(self.paths, executor=client.get_executor())
            workers = client.run(os.getpid)
        self.assertGreaterEqual(len(set(workers.values())), 2)
        self.assertTrue(all(r["ok"] for r in results))
        self.assertEqual(results, self.default)
        # The samples differ: the cases really were the sampled ones.
        self.assertEqual(len({r["final"]["ELEV"][-1] for r in results}), 40)

    def test_the_command_line_with_several_jobs_gives_the_same_runs(self):
        out = self.folder.join("cli")
        subprocess.run([find_command(), "sweep", self.folder.join("pond.toml"), *SAMPLING,
                        "-j", "4", "-o", out], check=True, capture_output=True)
        for k, r in enumerate(self.default):
            with self.subTest(sample=k + 1):
                with open(os.path.join(out, "sample-%03d" % (k + 1), "results.json")) as fh:
                    saved = json.load(fh)
                self.assertEqual(saved["args"]["ELEV"], r["final"]["ELEV"])
                self.assertEqual(saved["args"]["RHGT"], r["outputs"]["RHGT"])
                for key in ("steps", "passes", "end_time", "hmax", "steady_height"):
                    self.assertEqual(saved["summary"][key], r["summary"][key], key)


if __name__ == "__main__":
    unittest.main()
